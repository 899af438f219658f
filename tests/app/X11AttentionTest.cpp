// Under a real X server (Xvfb, see run-under-xvfb.sh): a chat line arriving
// while another window has the focus sets the urgency hint on the main
// window, as xprop reads it, and marks the Chat tab; coming back to the
// window takes the hint off, and showing the Chat page clears the mark. The
// window's icon is the icon set the installation puts into the theme.
#include "collab/ChatFixture.h"

#include <QApplication>
#include <QProcess>
#include <QTabWidget>

namespace {
// A property of the window as xprop prints it.
QString Property(const QWidget* window, const QString& name) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window->winId()), name});
    if (!xprop.waitForFinished(10000))
        return QStringLiteral("(xprop did not finish)");
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}
QString WmHints(const QWidget* window) {
    return Property(window, QStringLiteral("WM_HINTS"));
}
bool Urgent(const QWidget* window) {
    return WmHints(window).contains(QStringLiteral("urgency hint bit is set"));
}
} // namespace

class X11Attention : public ChatTest {};

TEST_F(X11Attention, TheWindowIconIsTheInstalledIconSet) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under an X server";
    StartConnected();
    ASSERT_TRUE(waitFor([&] { return Main()->isVisible(); }));
    const QString icon = Property(Main(), QStringLiteral("_NET_WM_ICON"));
    // Qt leaves the 256-pixel picture out of _NET_WM_ICON (seen with Qt 6.4).
    for (int size : {16, 32, 48, 64, 128})
        EXPECT_TRUE(icon.contains(QStringLiteral("Icon (%1 x %1)").arg(size))) << size;
}

TEST_F(X11Attention, ALineInTheBackgroundSetsTheUrgencyHintAndMarksTheChatTab) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under an X server";
    StartInChat();
    Main()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return Main()->isActiveWindow(); }));
    Main()->SelectPage(TAB_USERS);
    EXPECT_FALSE(Urgent(Main())) << WmHints(Main()).toStdString();

    QWidget other;
    other.setWindowTitle("another program");
    other.resize(300, 200);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &other; }));
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nare you there?\n");
    Sync();
    EXPECT_TRUE(waitFor([&] { return Urgent(Main()); })) << WmHints(Main()).toStdString();
    EXPECT_TRUE(Main()->ChatTabMarked());

    Main()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return Main()->isActiveWindow(); }));
    EXPECT_TRUE(waitFor([&] { return !Urgent(Main()); })) << WmHints(Main()).toStdString();
    EXPECT_TRUE(Main()->ChatTabMarked()) << "the Chat page has not been shown yet";
    Main()->Tabs()->setCurrentIndex(TAB_CHAT);
    EXPECT_FALSE(Main()->ChatTabMarked());
    EXPECT_EQ(Main()->Tabs()->tabText(TAB_CHAT), "Chatting with kim");
}
