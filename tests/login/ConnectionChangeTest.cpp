// A logged-in client whose connection changes under it: a reload or a new
// login during a chat, a reconnect while a handler's question is open, and
// a class server that closes the connection. Driven through the pages.
#include "collab/ChatPage.h"
#include "login/LoginFixture.h"
#include "sound/Sound.h"
#include "store/TempStore.h"

#include <QAction>
#include <QDate>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <filesystem>

namespace {
const QString kChatQuestion =
    "yesno: kim wishes to connect to you. Do you want to allow him or her?";
const QString kSaveQuestion = "yesno: The connection is closing. Would you like to save the chat?";
const QString kClosed = "warning: The connection to the class server was closed.";

QString TodaysLogName(const QString& user) {
    const QDate d = QDate::currentDate();
    return "save: Chat_" + user + "_" + QString::number(d.month()) + "-" +
           QString::number(d.day()) + "-" + QString::number(d.year() % 100) + ".txt";
}
} // namespace

class ConnectionChange : public LoginTest {
protected:
    CChatPage* Chat() { return Main()->ChatPage(); }
    QString Transcript() { return Chat()->Transcript()->toPlainText(); }

    // Logged in, kim asks for a chat and the user accepts; kim says hello and
    // one recorded sound of the chat lies in the store.
    void InChatWithKim() {
        LogIn();
        m_server.SendFrame(OP_CHAT_REQUEST, "kim\n");
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_IN_CHAT; }));
        m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello\n");
        Sync();
        ASSERT_EQ(Transcript(), "kim: hello\n");
        WriteFileBytes(*StorePath("snd1.au.gsm"), "gsm");
        Session().m_tempFiles.PushFront("snd1.au.gsm");
        Session().Sound().m_chatSounds.PushFront("snd1");
        Chat()->Input()->setPlainText("half typed");
        m_prompter.shown.clear();
    }

    // The display after the chat has ended and the user is logged out.
    void ExpectChatGoneAndLoggedOutDisplay() {
        EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
        EXPECT_EQ(Main()->Tabs()->tabText(TAB_CHAT), "Chat");
        EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
        EXPECT_TRUE(Page()->NameEdit()->isEnabled());
        EXPECT_TRUE(Page()->ClassList()->isEnabled());
        EXPECT_FALSE(Chat()->Input()->isEnabled());
        for (int id : {1029, 1036, 1037, 1038, 1039, 1040})
            EXPECT_FALSE(findControlAs<QPushButton>(Chat(), id)->isEnabled()) << id;
        EXPECT_FALSE(Main()->SaveChatAction()->isEnabled());
        EXPECT_TRUE(Transcript().isEmpty());
        EXPECT_TRUE(Chat()->Input()->toPlainText().isEmpty());
        EXPECT_TRUE(Session().Sound().m_chatSounds.Empty());
        EXPECT_FALSE(Session().m_tempFiles.Contains("snd1.au.gsm"));
        EXPECT_FALSE(std::filesystem::exists(*StorePath("snd1.au.gsm")));
        EXPECT_EQ(Session().m_logoutPending, 0);
        EXPECT_FALSE(Session().QuitRequested());
    }
};

struct Leave {
    const char* what;
    bool reload; // Reload Class List, otherwise Login
};

class ChatAbandoned : public ConnectionChange, public ::testing::WithParamInterface<Leave> {};

TEST_P(ChatAbandoned, EndsTheChatHereBeforeTheNewConnection) {
    const Leave& c = GetParam();
    InChatWithKim();
    const std::string saved = m_dir.Path() + "/log.txt";
    m_prompter.saveFiles = {QString::fromStdString(saved)};
    // The server answers the client's leaving while the save question is up.
    bool answered = false;
    m_prompter.onShow = [&](const QString& entry) {
        if (answered || entry != kSaveQuestion)
            return;
        answered = true;
        m_server.SendFrame(OP_DISCONNECT, "");
        m_server.Flush();
        settle(100);
    };
    if (c.reload)
        Press(1015);
    else // the Login button is disabled during a chat; the operation is not
        Session().Login(QStringLiteral("Art[Drawing]"), QStringLiteral("pat"),
                        QStringLiteral("pw"));
    const QString leave =
        c.reload ? "yesno: This will log you out of your current class. Do you want to proceed?"
                 : "yesno: This will log you out of your current class. Do you want to continue?";
    m_prompter.onShow = nullptr;
    EXPECT_TRUE(answered);
    EXPECT_EQ(m_prompter.shown, (QStringList{leave, kSaveQuestion, TodaysLogName("pat")}));
    EXPECT_EQ(ReadFileBytes(saved), "kim: hello\n");
    ExpectChatGoneAndLoggedOutDisplay();
    EXPECT_EQ(Session().m_state, c.reload ? STATE_CLASS_LIST : STATE_LOGGED_OUT);

    // The old connection was told; the new one starts afresh.
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 3 && !Frames().empty(); }));
    auto old = m_server.Frames(1);
    ASSERT_GE(old.size(), 2u);
    EXPECT_EQ(old[old.size() - 2].opcode, OP_DISCONNECT);
    EXPECT_EQ(old.back().opcode, OP_LOGOUT);
    EXPECT_EQ(Frames()[0].opcode, c.reload ? OP_CLASS_LIST : OP_LOGIN);

    // The next chat starts empty and its end asks only about itself.
    if (c.reload)
        LoadClasses({Entry("Physics", "Intro course")});
    else
        SendSnapshot();
    if (c.reload) {
        LoginConnects();
        SendSnapshot();
    }
    ASSERT_TRUE(waitFor([&] { return LoggedIn(Session()); }));
    m_prompter.shown.clear();
    m_server.SendFrame(OP_CHAT_REQUEST, "kim\n");
    m_server.SendFrame(OP_DISCONNECT, "");
    Sync();
    EXPECT_EQ(m_prompter.shown, QStringList{kChatQuestion}) << "no transcript left to offer";
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
}

INSTANTIATE_TEST_SUITE_P(ReloadOrLogin, ChatAbandoned,
                         ::testing::Values(Leave{"Reload", true}, Leave{"Login", false}),
                         [](const ::testing::TestParamInfo<Leave>& p) {
                             return std::string(p.param.what);
                         });

TEST_F(ConnectionChange, ALeaderWhoKeepsTheGroupKeepsTheChat) {
    InChatWithKim();
    Session().m_isLeader = 1;
    Session().m_leaderGroup = 4;
    Session().m_groupNumber = 4; // as OP_LEADERSHIP sets it
    Session().m_groupRoster.PushFront("kim\n4\n");
    m_prompter.yesNo = {true, false}; // log out: yes; hand the group on: no
    Press(1015);
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    EXPECT_EQ(Transcript(), "kim: hello\n");
    EXPECT_EQ(Session().m_logoutPending, 0);
    Sync();
    EXPECT_EQ(m_server.Accepted(), 2) << "no new connection";
    EXPECT_EQ(CountFrames(Frames(), OP_LOGOUT), 0);
}

TEST_F(ConnectionChange, AClassListThatArrivesWhileAWarningIsUpIsShownAtOnce) {
    StartWithClasses();
    LoginConnects();
    m_prompter.holdLater = true;
    m_server.SendFrame(OP_LOGIN_FAILED, "wrong password\n");
    ASSERT_TRUE(waitFor([&] { return m_prompter.HeldCount() == 1; }));
    EXPECT_TRUE(m_prompter.HeldText().startsWith("Error logging in"));
    // While the box is up the user reloads, and the whole class-list
    // conversation is handled before the box is closed.
    Press(1015);
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 3 && !Frames().empty(); }));
    m_server.SendFrame(OP_CLASS_LIST, "1\n");
    m_server.SendFrame(OP_CLASS_ENTRY, Entry("Chemistry", "Lab"));
    m_server.SendFrame(OP_LOGGED_OUT, "");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }))
        << "the class list was never handled";
    EXPECT_EQ(ClassItems(), QStringList{"Chemistry[Lab]"});
    EXPECT_FALSE(Session().m_progressDlgOpen);
    EXPECT_EQ(Main()->StatusText(), "Not logged in");
    EXPECT_EQ(m_prompter.HeldCount(), 1u);
    ASSERT_TRUE(m_prompter.AnswerHeld(true));
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
}

TEST_F(ConnectionChange, AnAnswerForAConnectionThatIsGoneIsNotSentOnTheNewOne) {
    LogIn();
    m_prompter.holdLater = true;
    m_prompter.yesNo = {true}; // the reload asks to log out first
    m_server.SendFrame(OP_CHAT_REQUEST, "kim\n");
    ASSERT_TRUE(waitFor([&] { return m_prompter.HeldCount() == 1; }));
    EXPECT_EQ(m_prompter.shown.filter(kChatQuestion).size(), 1);
    Press(1015);
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 3 && !Frames().empty(); }));
    ASSERT_TRUE(m_prompter.AnswerHeld(true)); // Yes, on a connection that is gone
    Sync(); // on the class-list connection
    auto frames = Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].opcode, OP_CLASS_LIST);
    EXPECT_EQ(CountFrames(frames, OP_CHAT_ACCEPT), 0);
    EXPECT_EQ(CountFrames(m_server.Frames(1), OP_CHAT_ACCEPT), 0);
    EXPECT_EQ(Session().m_state, STATE_CLASS_LIST);
    EXPECT_EQ(Main()->Tabs()->tabText(TAB_CHAT), "Chat");
}

// A close while the user is logged in says first that the connection was
// lost (the Reconnecting window), then asks the chat's questions, then logs
// the user back in without a box to dismiss (tests/login/ReconnectTest.cpp
// follows the reconnection itself).
TEST_F(ConnectionChange, ServerClosingDuringAChatSaysSoFirstThenEndsTheChat) {
    InChatWithKim();
    const std::string saved = m_dir.Path() + "/log.txt";
    m_prompter.saveFiles = {QString::fromStdString(saved)};
    QString lostWhenAsked;
    m_prompter.onShow = [&](const QString& entry) {
        if (entry == kSaveQuestion)
            lostWhenAsked = m_app->ReconnectDialog().LostText();
    };
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 3 && !Frames().empty(); }));
    m_prompter.onShow = nullptr;
    EXPECT_EQ(lostWhenAsked, "The connection to the class server was lost.\nThe chat with kim "
                             "has ended: a chat cannot go on over a new connection.");
    EXPECT_EQ(m_prompter.shown, (QStringList{kSaveQuestion, TodaysLogName("pat")}));
    EXPECT_EQ(ReadFileBytes(saved), "kim: hello\n");
    ExpectChatGoneAndLoggedOutDisplay();
    EXPECT_EQ(Frames()[0].opcode, OP_CLASS_LIST) << "the reconnection asks the class list first";
    EXPECT_TRUE(m_app->ReconnectDialog().Exists());
}

TEST_F(ConnectionChange, ServerClosingOutsideAChatAsksNothing) {
    LogIn();
    m_prompter.shown.clear();
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return m_app->ReconnectDialog().Exists(); }));
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
    EXPECT_FALSE(Session().QuitRequested());
}

// A login that never went through the Login page (no password kept) still
// logs out with the one warning.
TEST_F(ConnectionChange, ServerClosingWithoutAKnownLoginLogsOutWithOneWarning) {
    LogIn();
    Session().ForgetLogin();
    m_prompter.shown.clear();
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    EXPECT_EQ(m_prompter.shown, QStringList{kClosed});
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
    EXPECT_EQ(Main()->StatusText(), "Not logged in");
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_FALSE(m_app->ReconnectDialog().Exists());
    // The user can log in again at once.
    LoginConnects();
    EXPECT_EQ(Frames()[0].opcode, OP_LOGIN);
}

TEST_F(ConnectionChange, PercentSignsInTheUserNameStayInTheTitleAndTheLogName) {
    StartWithClasses();
    PressLogin(QStringLiteral("Physics[Intro course]"), QStringLiteral("a%2"),
               QStringLiteral("pw"));
    ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == 2 && !Frames().empty(); }));
    SendSnapshot();
    ASSERT_TRUE(waitFor([&] { return LoggedIn(Session()); }));
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: a%2 Logged Into Physics");
    m_server.SendFrame(OP_CHAT_REQUEST, "k%1m\n");
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_IN_CHAT; }));
    m_prompter.shown.clear();
    Main()->SaveChatAction()->trigger();
    EXPECT_EQ(m_prompter.shown, QStringList{TodaysLogName("a%2")});
}
