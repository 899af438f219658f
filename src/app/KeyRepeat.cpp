// Settling the space bar's presses and releases against its auto-repeat.
#include "app/KeyRepeat.h"

#include <QApplication>
#include <QKeyEvent>

namespace {
// X sends a repeat's release and press together; this is ample for both to
// arrive, and short enough that a release still feels immediate.
constexpr int kRepeatGraceMs = 60;

bool IsTheKey(const QKeyEvent* key) {
    return key->key() == Qt::Key_Space;
}
} // namespace

CKeyRepeat& CKeyRepeat::Instance() {
    static QPointer<CKeyRepeat> instance;
    if (!instance) {
        instance = new CKeyRepeat;
        instance->setParent(qApp);
        qApp->installEventFilter(instance);
    }
    return *instance;
}

CKeyRepeat::CKeyRepeat() {
    m_grace.setSingleShot(true);
    m_grace.setInterval(kRepeatGraceMs);
    connect(&m_grace, &QTimer::timeout, this, [this] { DeliverRelease(); });
}

bool CKeyRepeat::Settled() {
    return Instance().m_delivering > 0;
}

qint64 CKeyRepeat::ReleaseLateMs() {
    return Instance().m_delivering > 0 ? Instance().m_lateMs : 0;
}

void CKeyRepeat::Deliver(QObject* target, const QKeyEvent& key, bool autoRepeat) {
    QKeyEvent copy(key.type(), key.key(), key.modifiers(), key.nativeScanCode(),
                   key.nativeVirtualKey(), key.nativeModifiers(), key.text(), autoRepeat,
                   static_cast<quint16>(key.count()));
    copy.setTimestamp(key.timestamp());
    ++m_delivering;
    QApplication::sendEvent(target, &copy);
    --m_delivering;
}

void CKeyRepeat::DeliverRelease() {
    m_grace.stop();
    m_down = false;
    std::unique_ptr<QKeyEvent> release = std::move(m_release);
    const QPointer<QObject> target = m_releaseTarget;
    m_releaseTarget = nullptr;
    if (!release || !target)
        return;
    m_lateMs = m_releasedAt.elapsed();
    Deliver(target, *release, false);
    m_lateMs = 0;
}

bool CKeyRepeat::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::ApplicationDeactivate) {
        // The key's release may go to another program: what was held back
        // is the last word, and the next press is a new one.
        DeliverRelease();
        m_down = false;
        return false;
    }
    // Key events reach the window first and then its focus widget; they are
    // settled once, on their way to the widget.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || m_delivering > 0 ||
        !watched->isWidgetType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!IsTheKey(key))
        return false;
    if (type == QEvent::KeyPress) {
        const bool repeat = key->isAutoRepeat() || m_down;
        // A release held back is answered by this press: it was a repeat's.
        m_grace.stop();
        m_release.reset();
        m_releaseTarget = nullptr;
        m_down = true;
        Deliver(watched, *key, repeat);
        return true;
    }
    if (m_release)
        DeliverRelease(); // two releases in a row: the first was real
    if (key->isAutoRepeat() || !m_down) {
        Deliver(watched, *key, key->isAutoRepeat());
        return true;
    }
    m_release.reset(static_cast<QKeyEvent*>(key->clone()));
    m_releaseTarget = watched;
    m_releasedAt.start();
    m_grace.start();
    return true;
}
