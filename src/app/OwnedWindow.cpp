// Satellite windows that their own buttons may close.
#include "app/OwnedWindow.h"

COwnedWindow::~COwnedWindow() {
    m_window.reset();
}

QDialog* COwnedWindow::Create(QWidget* owner, Qt::WindowFlags flags) {
    Destroy();
    m_window = std::make_unique<QDialog>(owner, flags);
    return m_window.get();
}

void COwnedWindow::Destroy() {
    if (!m_window)
        return;
    m_window->hide();
    if (m_busy > 0)
        m_window.release()->deleteLater();
    else
        m_window.reset();
}

std::function<void()> COwnedWindow::Handler(std::function<void()> fn) {
    return [this, fn = std::move(fn)] {
        ++m_busy;
        fn();
        --m_busy;
    };
}
