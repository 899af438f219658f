#pragma once
// The window of a dialog object, created and destroyed on demand. Its own
// buttons may close it: a close asked for while one of its handlers runs is
// finished by the event loop; any other close destroys it at once, so a closed
// window is gone before the next message box opens.
#include <QDialog>
#include <functional>
#include <memory>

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

private:
    std::unique_ptr<QDialog> m_window;
    int m_busy = 0;
};
