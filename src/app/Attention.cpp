// Attention requests and desktop notifications.
#include "app/Attention.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#ifdef VESTREL_HAVE_XCB
#include <xcb/xcb.h>
#endif

std::function<void(QWidget*)> g_requestAttention = RequestAttentionFromDesktop;
std::function<void(const QString&, const QString&)> g_desktopNotifier = NotifyDesktop;

namespace {
#ifdef VESTREL_HAVE_XCB
// ICCCM: bit 8 of the WM_HINTS flags is the urgency hint; the property is
// nine 32-bit values.
constexpr std::uint32_t kUrgencyHint = 1u << 8;
constexpr std::uint32_t kWmHintsValues = 9;

void SetUrgencyHint(QWidget* window, bool on) {
    // Other platforms (offscreen among them) may answer for X11 without
    // being connected to an X server.
    if (!qApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window || !window->windowHandle())
        return;
    xcb_connection_t* c = x11->connection();
    if (!c)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    std::uint32_t hints[kWmHintsValues] = {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, kWmHintsValues),
        nullptr);
    if (reply) {
        if (reply->format == 32) {
            const int n = xcb_get_property_value_length(reply) / 4;
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            for (int i = 0; i < n && i < static_cast<int>(kWmHintsValues); ++i)
                hints[i] = values[i];
        }
        free(reply);
    }
    const std::uint32_t flags = on ? hints[0] | kUrgencyHint : hints[0] & ~kUrgencyHint;
    if (flags == hints[0])
        return;
    hints[0] = flags;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        kWmHintsValues, hints);
    xcb_flush(c);
}
#else
void SetUrgencyHint(QWidget*, bool) {}
#endif

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A synchronous question to the bus daemon waits at most this long.
constexpr int kBusCallMs = 1000;

// Without an address and without the standard socket, libdbus would try to
// autolaunch a bus of its own: not wanted for a notification.
bool SessionBusConfigured() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

// Talks to the notification service. It asks once for the server's
// capabilities (whether the body is read as markup) and replaces its own
// previous notification, so a burst of lines leaves one bubble.
class CDesktopNotifier : public QObject {
public:
    explicit CDesktopNotifier(QObject* parent) : QObject(parent) {}

    void Notify(const QString& summary, const QString& body) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !ServiceAvailable(bus))
            return;
        m_pending = {summary, body};
        m_hasPending = true;
        if (m_capabilitiesKnown) {
            SendPending(bus);
            return;
        }
        if (m_askingCapabilities)
            return;
        m_askingCapabilities = true;
        QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kService,
                                                          QStringLiteral("GetCapabilities"));
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w) {
                    QDBusPendingReply<QStringList> reply = *w;
                    w->deleteLater();
                    m_askingCapabilities = false;
                    if (reply.isError())
                        return; // no service after all: stay quiet
                    m_capabilitiesKnown = true;
                    m_markup = reply.value().contains(QStringLiteral("body-markup"));
                    QDBusConnection bus2 = QDBusConnection::sessionBus();
                    SendPending(bus2);
                });
    }

private:
    // A running service, or one the bus starts on demand (asked once). Both
    // questions go to the bus daemon with a short limit, never Qt's 25 s.
    bool ServiceAvailable(QDBusConnection& bus) {
        const QDBusMessage owner = AskBus(bus, QStringLiteral("NameHasOwner"), {kService});
        if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() &&
            owner.arguments().front().toBool())
            return true;
        if (m_activatableAsked)
            return m_activatable;
        m_activatableAsked = true;
        const QDBusMessage names = AskBus(bus, QStringLiteral("ListActivatableNames"), {});
        m_activatable = names.type() == QDBusMessage::ReplyMessage &&
                        !names.arguments().isEmpty() &&
                        names.arguments().front().toStringList().contains(kService);
        return m_activatable;
    }

    static QDBusMessage AskBus(QDBusConnection& bus, const QString& method,
                               const QVariantList& args) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), method);
        ask.setArguments(args);
        return bus.call(ask, QDBus::Block, kBusCallMs);
    }

    void SendPending(QDBusConnection& bus) {
        if (!m_hasPending)
            return;
        m_hasPending = false;
        // A server that reads markup must not see the chat text as markup.
        const QString body = m_markup ? m_pending.second.toHtmlEscaped() : m_pending.second;
        QDBusMessage msg =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
        msg << QStringLiteral("vestrel") << m_lastId << QStringLiteral("vestrel") << m_pending.first
            << body << QStringList() << QVariantMap() << qint32(-1);
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(msg), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* w) {
                    QDBusPendingReply<uint> reply = *w;
                    w->deleteLater();
                    if (!reply.isError())
                        m_lastId = reply.value();
                });
    }

    std::pair<QString, QString> m_pending;
    bool m_hasPending = false;
    bool m_capabilitiesKnown = false;
    bool m_askingCapabilities = false;
    bool m_markup = false;
    bool m_activatableAsked = false;
    bool m_activatable = false;
    uint m_lastId = 0;
};
} // namespace

void RequestAttentionFromDesktop(QWidget* window) {
    if (!window)
        return;
    QApplication::alert(window, 0);
    SetUrgencyHint(window, true);
}

void ClearAttention(QWidget* window) {
    SetUrgencyHint(window, false);
}

void NotifyDesktop(const QString& summary, const QString& body) {
    if (!qApp || !SessionBusConfigured())
        return;
    // Owned by the application object, so it goes before the bus connection.
    static QPointer<CDesktopNotifier> notifier;
    if (!notifier)
        notifier = new CDesktopNotifier(qApp);
    notifier->Notify(summary, body);
}

bool InBackground(const QWidget* mainWindow) {
    const QWidget* active = QApplication::activeWindow();
    for (const QWidget* w = active; w; w = w->parentWidget())
        if (w == mainWindow)
            return false;
    return true;
}
