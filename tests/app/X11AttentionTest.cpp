// Under a real X server (Xvfb, see run-under-xvfb.sh): a chat line arriving
// while another window has the focus sets the urgency hint on the main
// window, as xprop reads it, and marks the Chat tab; coming back to the
// window takes the hint off, and showing the Chat page clears the mark.
#include "collab/ChatFixture.h"

#include <QProcess>
#include <QTabWidget>

namespace {
// The WM_HINTS property as xprop prints it.
QString WmHints(const QWidget* window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                          QStringLiteral("WM_HINTS")});
    if (!xprop.waitForFinished(10000))
        return QStringLiteral("(xprop did not finish)");
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}
bool Urgent(const QWidget* window) {
    return WmHints(window).contains(QStringLiteral("urgency hint bit is set"));
}
} // namespace

class X11Attention : public ChatTest {};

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
