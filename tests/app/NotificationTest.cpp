// Desktop notifications over D-Bus against a notification service of the
// test's own, on a private session bus (run under dbus-run-session): what
// reaches the service, the markup escaping, the replacement of the previous
// bubble, and silence when there is no service or no bus.
#include "app/Attention.h"
#include "support/TestHelpers.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QVariantMap>
#include <gtest/gtest.h>

namespace {
struct Shown {
    QString app;
    uint replaces;
    QString icon;
    QString summary;
    QString body;
    int timeout;
};

// The service's side of org.freedesktop.Notifications, as much as the client uses.
class CFakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Shown> shown;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int timeout) {
        shown.push_back({app, replaces, icon, summary, body, timeout});
        return replaces ? replaces : 41 + static_cast<uint>(shown.size());
    }
};

QStringList g_logged;
void Record(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_logged << text;
}
} // namespace

// First, before any service exists: nothing is sent and nothing is reported.
TEST(Notifications, WithoutAServiceNothingHappensAndNothingIsLogged) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    g_logged.clear();
    QtMessageHandler previous = qInstallMessageHandler(Record);
    NotifyDesktop("kim", "hello");
    settle(200);
    // And without any bus at all.
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", "/nonexistent");
    NotifyDesktop("kim", "hello");
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtime);
    settle(100);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_logged.isEmpty()) << g_logged.join('\n').toStdString();
}

TEST(Notifications, ALineReachesTheServiceEscapedAndReplacesTheLastBubble) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    CFakeNotifications service;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/Notifications", &service,
                                   QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.Notifications"));

    NotifyDesktop("kim", "<b>hi</b> & <img src=\"file:///etc/passwd\">");
    ASSERT_TRUE(waitFor([&] { return service.shown.size() == 1; }));
    NotifyDesktop("lee", "lee wishes to connect to you. Do you want to allow him or her?");
    ASSERT_TRUE(waitFor([&] { return service.shown.size() == 2; }));

    const Shown& first = service.shown[0];
    EXPECT_EQ(first.app, "vestrel");
    EXPECT_EQ(first.icon, "vestrel");
    EXPECT_EQ(first.replaces, 0u);
    EXPECT_EQ(first.summary, "kim");
    EXPECT_EQ(first.body,
              "&lt;b&gt;hi&lt;/b&gt; &amp; &lt;img src=&quot;file:///etc/passwd&quot;&gt;")
        << "a server that reads markup shows the text as typed";
    EXPECT_EQ(first.timeout, -1);
    const Shown& second = service.shown[1];
    EXPECT_EQ(second.replaces, 42u) << "the new bubble takes the place of the last one";
    EXPECT_EQ(second.summary, "lee");
    EXPECT_EQ(second.body, "lee wishes to connect to you. Do you want to allow him or her?");

    bus.unregisterService("org.freedesktop.Notifications");
    bus.unregisterObject("/org/freedesktop/Notifications");
}

#include "NotificationTest.moc"
