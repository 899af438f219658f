#pragma once
// Asking for the user's attention when something arrives while the main
// window is in the background: the window manager's attention request (and
// the X11 urgency hint), and a desktop notification over D-Bus where a
// notification service runs. Both are seams that tests replace.
#include <QString>
#include <functional>

class QWidget;

// Asks the desktop to draw the user to `window`. Tests set their own.
extern std::function<void(QWidget* window)> g_requestAttention;
// Raises a desktop notification. Tests set their own.
extern std::function<void(const QString& summary, const QString& body)> g_desktopNotifier;

// QApplication::alert, plus the urgency hint in WM_HINTS on X11 (Qt only
// sets _NET_WM_STATE_DEMANDS_ATTENTION, which needs a window manager).
void RequestAttentionFromDesktop(QWidget* window);
// Takes the urgency hint off again once the user has come to the window.
void ClearAttention(QWidget* window);
// Through org.freedesktop.Notifications when a session bus and the service
// exist; otherwise nothing, and nothing is reported.
void NotifyDesktop(const QString& summary, const QString& body);

// True when neither `mainWindow` nor a window it owns is the active one.
bool InBackground(const QWidget* mainWindow);
