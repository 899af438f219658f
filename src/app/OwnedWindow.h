#pragma once
// The window of a dialog object, created and destroyed on demand. Its own
// buttons may close it: a close asked for while one of its handlers runs is
// finished by the event loop; any other close destroys it at once, so a closed
// window is gone before the next message box opens. Every such window opens
// inside the screen's available area (InstallScreenFit).
#include <QDialog>
#include <functional>
#include <memory>

class QBoxLayout;
class QPushButton;
class QScreen;

// Screen fit: when the window is shown, its size is cut to the available
// area of its screen (less room for the window manager's frame) and it is
// moved inside that area; a dialog that was not placed is centred over its
// owner. FitToScreen applies the rule at once, e.g. after a later move.
void InstallScreenFit(QWidget* window);
void FitToScreen(QWidget* window);
// A part of a window that scrolls when the screen has no room for all of it:
// adds a frameless scroll area to `layout` (taking the room left) and returns
// the widget to lay the part's controls out in.
QWidget* ScrollingPart(QWidget* window, QBoxLayout* layout);
// The screen a window shows on: its own, its owner's, or the primary one.
QScreen* ScreenOf(const QWidget* window);

class COwnedWindow {
public:
    COwnedWindow() = default;
    ~COwnedWindow();
    COwnedWindow(const COwnedWindow&) = delete;
    COwnedWindow& operator=(const COwnedWindow&) = delete;

    // Destroys an earlier window, then makes a new one.
    QDialog* Create(QWidget* owner, Qt::WindowFlags flags = Qt::Dialog);
    void Destroy();
    QDialog* get() const { return m_window.get(); }
    QDialog* operator->() const { return m_window.get(); }
    bool operator==(std::nullptr_t) const { return m_window == nullptr; }
    // Wraps a handler of the window's own controls.
    std::function<void()> Handler(std::function<void()> fn);
    // A Cancel button (control 2) for the window, not yet laid out: it,
    // Escape and the close box run `cancelled`. `description`, when given,
    // tells assistive tools what it stops.
    QPushButton* AddCancelButton(const QString& description, std::function<void()> cancelled);

private:
    std::unique_ptr<QDialog> m_window;
    int m_busy = 0;
};
