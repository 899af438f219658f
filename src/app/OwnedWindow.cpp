// Satellite windows that their own buttons may close, and the rule that
// keeps every window inside the screen.
#include "app/OwnedWindow.h"

#include "app/Controls.h"

#include <QBoxLayout>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace {
// Room kept for a frame the window manager has not reported yet: a title
// bar above and a thin border around (device-independent pixels).
constexpr QMargins kFrameAllowance(4, 32, 4, 4);

// The frame the window manager put around the window, or none while it is
// not known. Between the manager taking the window and telling its frame,
// the platform can report margins of minus the window's size (a frame of no
// size at all): those are not a frame yet.
QMargins RealFrameOf(const QWidget* window) {
    const QMargins m =
        window->windowHandle() ? window->windowHandle()->frameMargins() : QMargins();
    if (m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0)
        return QMargins();
    return m;
}

QMargins FrameOf(const QWidget* window) {
    QMargins frame = RealFrameOf(window);
    if (frame.isNull())
        frame = kFrameAllowance;
    return frame;
}

class CScreenFitFilter : public QObject {
public:
    explicit CScreenFitFilter(QWidget* window) : QObject(window), m_window(window) {
        // A window manager tells its frame through a window property, which
        // reaches the window without an event of its own: while the frame is
        // awaited it is looked for at the window's events and on this timer.
        m_frameCheck.setInterval(kFrameCheckMs);
        connect(&m_frameCheck, &QTimer::timeout, this, [this] { CheckFrame(); });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            // Show arrives before the window is mapped, after its size is known.
            FitToScreen(m_window);
            if (QWindow* handle = m_window->windowHandle(); handle && handle != m_handle) {
                m_handle = handle;
                handle->installEventFilter(this);
            }
            if (RealFrameOf(m_window).isNull()) {
                m_checksLeft = kFrameChecks;
                m_frameCheck.start();
            }
        } else if (watched == m_window && event->type() == QEvent::Hide) {
            m_frameCheck.stop();
        } else if (watched == m_handle && m_frameCheck.isActive() &&
                   (event->type() == QEvent::Expose || event->type() == QEvent::Move ||
                    event->type() == QEvent::Resize)) {
            CheckFrame();
        }
        return false;
    }

private:
    // Once the real frame is known the fit is made once more with it, as it
    // may differ from the room kept for it. On a desktop without frames (or
    // with a manager that never tells) the checks end after a few seconds.
    void CheckFrame() {
        if (!RealFrameOf(m_window).isNull()) {
            m_frameCheck.stop();
            FitToScreen(m_window);
        } else if (--m_checksLeft <= 0) {
            m_frameCheck.stop();
        }
    }
    static constexpr int kFrameCheckMs = 50;
    static constexpr int kFrameChecks = 100;
    QWidget* m_window;
    QWindow* m_handle = nullptr;
    QTimer m_frameCheck;
    int m_checksLeft = 0;
};

// Where the window and its frame are, by the frame FrameOf gives (the
// widget's own frame geometry can lag behind the manager's).
QRect OuterRectOf(const QWidget* window) {
    return window->geometry().marginsAdded(FrameOf(window));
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
    const QPoint framePos = window->geometry().topLeft() - QPoint(frame.left(), frame.top());
    QPoint pos = framePos;
    // A dialog nobody placed is centred over its owner (or the screen).
    if (isDialog && !window->testAttribute(Qt::WA_Moved)) {
        const QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr;
        const QRect over = owner && owner->isVisible() ? OuterRectOf(owner) : avail;
        pos = over.center() - QPoint(outer.width() / 2, outer.height() / 2);
    }
    pos.setX(std::clamp(pos.x(), avail.left(),
                        std::max(avail.left(), avail.right() + 1 - outer.width())));
    pos.setY(std::clamp(pos.y(), avail.top(),
                        std::max(avail.top(), avail.bottom() + 1 - outer.height())));
    if (pos == framePos && window->testAttribute(Qt::WA_Moved))
        return;
    if (!RealFrameOf(window).isNull()) {
        window->move(pos); // a framed window moves by its frame
    } else {
        // Before it is mapped, the window is placed by its inside: window
        // managers put a window placed so beside the frame they add (a frame's
        // corner given instead may be taken as the inside's, which pushes the
        // title bar above the screen).
        window->setGeometry(QRect(pos + QPoint(frame.left(), frame.top()), window->size()));
    }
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

QPushButton* COwnedWindow::AddCancelButton(const QString& description,
                                           std::function<void()> cancelled) {
    auto* cancel =
        Tag(new QPushButton(QStringLiteral("Cancel"), m_window.get()), 2, QStringLiteral("Cancel"));
    if (!description.isEmpty())
        Describe(cancel, description);
    QObject::connect(cancel, &QPushButton::clicked, Handler(cancelled));
    QObject::connect(m_window.get(), &QDialog::rejected, Handler([this, cancelled] {
        if (m_window)
            cancelled();
    }));
    return cancel;
}

std::function<void()> COwnedWindow::Handler(std::function<void()> fn) {
    return [this, fn = std::move(fn)] {
        ++m_busy;
        fn();
        --m_busy;
    };
}
