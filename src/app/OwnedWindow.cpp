// Satellite windows that their own buttons may close, and the rule that
// keeps every window inside the screen.
#include "app/OwnedWindow.h"

#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>
#include <algorithm>

namespace {
// Room kept for a frame the window manager has not reported yet: a title
// bar above and a thin border around (device-independent pixels).
constexpr QMargins kFrameAllowance(4, 32, 4, 4);

class CScreenFitFilter : public QObject {
public:
    explicit CScreenFitFilter(QObject* parent) : QObject(parent) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Show arrives before the window is mapped, after its size is known.
        if (event->type() == QEvent::Show && watched->isWidgetType())
            FitToScreen(static_cast<QWidget*>(watched));
        return false;
    }
};

QMargins FrameOf(const QWidget* window) {
    QMargins frame = window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        frame = kFrameAllowance;
    return frame;
}
} // namespace

QScreen* ScreenOf(const QWidget* window) {
    if (const QWidget* owner = window->parentWidget(); owner && owner->window()->isVisible())
        return owner->window()->screen();
    if (QScreen* s = window->screen())
        return s;
    return QGuiApplication::primaryScreen();
}

QWidget* ScrollingPart(QWidget* window, QBoxLayout* layout) {
    auto* area = new QScrollArea(window);
    area->setFrameShape(QFrame::NoFrame);
    // The area is no stop of its own for the keyboard: Tab goes from control
    // to control, and the area follows the focus.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* part = new QWidget(area);
    area->setWidget(part);
    layout->addWidget(area, 1);
    return part;
}

void InstallScreenFit(QWidget* window) {
    if (window)
        window->installEventFilter(new CScreenFitFilter(window));
}

void FitToScreen(QWidget* window) {
    if (!window || !window->isWindow())
        return;
    QScreen* screen = ScreenOf(window);
    if (!screen)
        return;
    const QRect avail = screen->availableGeometry();
    const QMargins frame = FrameOf(window);
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = (avail.size() - extra).expandedTo(QSize(1, 1));
    if (window->width() > room.width() || window->height() > room.height())
        window->resize(window->size().boundedTo(room));
    // A main window nobody placed is left to the window manager, which keeps
    // a window that fits on the screen.
    const bool isDialog = qobject_cast<QDialog*>(window) != nullptr;
    if (!isDialog && !window->testAttribute(Qt::WA_Moved))
        return;
    // Positions are those of the frame's corner; sizes are those inside it.
    const QSize outer = window->size() + extra;
    QPoint pos = window->pos();
    // A dialog nobody placed is centred over its owner (or the screen).
    if (isDialog && !window->testAttribute(Qt::WA_Moved)) {
        const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        const QRect over = owner && owner->isVisible() ? owner->frameGeometry() : avail;
        pos = over.center() - QPoint(outer.width() / 2, outer.height() / 2);
    }
    pos.setX(std::clamp(pos.x(), avail.left(),
                        std::max(avail.left(), avail.right() + 1 - outer.width())));
    pos.setY(std::clamp(pos.y(), avail.top(),
                        std::max(avail.top(), avail.bottom() + 1 - outer.height())));
    if (pos != window->pos() || !window->testAttribute(Qt::WA_Moved))
        window->move(pos);
}

COwnedWindow::~COwnedWindow() {
    m_window.reset();
}

QDialog* COwnedWindow::Create(QWidget* owner, Qt::WindowFlags flags) {
    Destroy();
    m_window = std::make_unique<QDialog>(owner, flags);
    InstallScreenFit(m_window.get());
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
