#pragma once
// Every control carries its numeric ID (property "controlId") and an
// accessible name, so tests, screen readers and UI automation find it.
#include <QString>

class QObject;
class QWidget;
class QAction;

inline constexpr const char* kControlIdProperty = "controlId";

// Tags a widget with its ID and accessible name; returns the widget.
template <typename W> W* Tag(W* widget, int id, const QString& accessibleName);
void TagWidget(QWidget* widget, int id, const QString& accessibleName);
void TagAction(QAction* action, int id);
// The control with this ID among root's descendants (root included), or nullptr.
QObject* FindControl(const QObject* root, int id);

template <typename W> W* Tag(W* widget, int id, const QString& accessibleName) {
    TagWidget(widget, id, accessibleName);
    return widget;
}
