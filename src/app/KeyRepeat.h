#pragma once
// CKeyRepeat: tells a held space bar's repeats from real presses and releases
// for the whole program. The window system marks most repeats, but not always
// (a repeat's release and press may be read apart, or come unmarked from a
// driver), and an unmarked pair looks like letting go and pressing again: it
// would end a push-to-talk recording or click a button once per repeat. So
// every release of the key is held back for a moment; a press that follows
// within it, or any press while the key is down, is delivered as a repeat and
// the release is dropped. What settles is delivered to the widget the event
// was meant for.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class QKeyEvent;

class CKeyRepeat : public QObject {
public:
    // The filter of the running application, installed on first use.
    static CKeyRepeat& Instance();
    // True while a settled event of the key is being delivered: only those
    // say what the user's finger did.
    static bool Settled();
    // While a held-back release is delivered, how long ago the key went up.
    static qint64 ReleaseLateMs();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CKeyRepeat();
    void Deliver(QObject* target, const QKeyEvent& key, bool autoRepeat);
    void DeliverRelease();

    bool m_down = false;
    int m_delivering = 0;
    qint64 m_lateMs = 0;
    QPointer<QObject> m_releaseTarget;
    std::unique_ptr<QKeyEvent> m_release;
    QElapsedTimer m_releasedAt;
    QTimer m_grace;
};
