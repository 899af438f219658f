// A logged-in client whose class server goes away logs itself back in: the
// Reconnecting window counts the attempts, the back-off grows, a refused login
// or Cancel stops with the Login page showing the name. Driven against the
// fake server, which also serves the class list.
#include "collab/ChatPage.h"
#include "collab/Transcript.h"
#include "login/LoginFixture.h"
#include "login/ReconnectDlg.h"
#include "net/ServerLink.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>

class Reconnect : public LoginTest {
protected:
    CReconnectDlg& Window() { return m_app->ReconnectDialog(); }

    // Logged in as pat through the Login page, then the server closes.
    void LoseTheConnection(int baseMs) {
        LogIn();
        Session().Connection().Seams().reconnectBaseMs = baseMs;
        m_prompter.shown.clear();
        m_server.CloseClient();
    }

    // Waits for connection `n` and its first frame.
    void WaitForConnection(int n, std::uint8_t opcode) {
        ASSERT_TRUE(waitFor([&] { return m_server.Accepted() == n && !Frames().empty(); }, 10000))
            << "connection " << n;
        EXPECT_EQ(Frames()[0].opcode, opcode) << "connection " << n;
    }

    // Serves the class list on the latest connection.
    void ServeClasses(int port) {
        m_server.SendFrame(OP_CLASS_LIST, "2\n");
        m_server.SendFrame(OP_CLASS_ENTRY, Entry("Art", "Drawing"));
        m_server.SendFrame(OP_CLASS_ENTRY, Entry("Physics", "Intro course", "127.0.0.1", port));
        m_server.SendFrame(OP_LOGGED_OUT, "");
    }

    void ExpectLoginPageWithTheName() {
        EXPECT_FALSE(Window().Exists());
        EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
        EXPECT_EQ(Page()->NameEdit()->text(), "pat");
        EXPECT_TRUE(Page()->PasswordEdit()->text().isEmpty());
        EXPECT_TRUE(Session().m_rememberedPassword.empty());
        EXPECT_FALSE(Session().Reconnecting());
    }
};

TEST_F(Reconnect, LogsBackIntoTheSameClassWithoutAQuestion) {
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection(50));
    // The class list comes from the class-list server, as for a login.
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(3, OP_CLASS_LIST));
    ASSERT_TRUE(Window().Exists());
    EXPECT_EQ(Window().LostText(), "The connection to the class server was lost.");
    EXPECT_EQ(Window().ProgressText(), "Reconnecting... (attempt 1)");
    ServeClasses(m_server.Port());
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(4, OP_LOGIN));
    EXPECT_EQ(Frames()[0].text, "Physics\npat\nsecret\n<no subject>\n");
    SendSnapshot();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN && !Window().Exists(); }));
    EXPECT_FALSE(Window().Exists());
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_USERS);
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
    EXPECT_EQ(Main()->StatusText(), "Ready");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();

    // A second loss is recovered the same way: the login is still known.
    m_server.CloseClient();
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(5, OP_CLASS_LIST));
    ServeClasses(m_server.Port());
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(6, OP_LOGIN));
    SendSnapshot();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN && !Window().Exists(); }));
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// A connection reset by the network is lost like a closed one.
TEST_F(Reconnect, AResetConnectionIsReconnectedToo) {
    LogIn();
    Session().Connection().Seams().reconnectBaseMs = 50;
    m_prompter.shown.clear();
    m_server.ResetClient();
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(3, OP_CLASS_LIST));
    EXPECT_TRUE(Window().Exists());
    ServeClasses(m_server.Port());
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(4, OP_LOGIN));
    SendSnapshot();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN && !Window().Exists(); }));
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(Reconnect, FailedAttemptsAreCountedAndSpacedFurtherApart) {
    constexpr int kBase = 150;
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection(kBase));
    const std::uint16_t dead = freeLocalPort();
    QElapsedTimer clock;
    std::vector<qint64> starts;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_NO_FATAL_FAILURE(WaitForConnection(2 + attempt, OP_CLASS_LIST));
        if (attempt == 1)
            clock.start();
        starts.push_back(clock.elapsed());
        EXPECT_EQ(Window().ProgressText(), QStringLiteral("Reconnecting... (attempt %1)").arg(attempt));
        // The class's server is not there (yet).
        ServeClasses(dead);
        ASSERT_TRUE(waitFor([&] { return Window().ProgressText().contains("failed"); }))
            << Window().ProgressText().toStdString();
    }
    EXPECT_EQ(Window().ProgressText(), "Reconnecting... (attempt 3 failed; next in 0.6 s)");
    // Seen by polling, so each start is seen a little late.
    EXPECT_GE(starts[1] - starts[0], kBase * 9 / 10);
    EXPECT_GE(starts[2] - starts[1], 2 * kBase * 9 / 10);
    EXPECT_GT(starts[2] - starts[1], starts[1] - starts[0]);
    // Now it is back.
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(6, OP_CLASS_LIST));
    ServeClasses(m_server.Port());
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(7, OP_LOGIN));
    SendSnapshot();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN && !Window().Exists(); }));
    EXPECT_FALSE(Window().Exists());
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

TEST_F(Reconnect, ARefusedLoginStopsAndShowsTheLoginPageWithTheName) {
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection(50));
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(3, OP_CLASS_LIST));
    ServeClasses(m_server.Port());
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(4, OP_LOGIN));
    m_server.SendFrame(OP_LOGIN_FAILED, "account disabled\n");
    ASSERT_TRUE(waitFor([&] { return !m_prompter.shown.isEmpty(); }));
    EXPECT_EQ(m_prompter.shown,
              QStringList{"warning: While logging you back in, the server refused the password "
                          "you logged in with (account disabled). Please enter your password "
                          "again."});
    ExpectLoginPageWithTheName();
    EXPECT_EQ(Main()->focusWidget(), Page()->PasswordEdit()) << "the password is asked for again";
    settle(300);
    EXPECT_EQ(m_server.Accepted(), 4) << "no further attempt";
}

TEST_F(Reconnect, CancelStopsAndShowsTheLoginPageWithTheName) {
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection(5000));
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(3, OP_CLASS_LIST));
    ServeClasses(freeLocalPort());
    ASSERT_TRUE(waitFor([&] { return Window().ProgressText().contains("failed"); }));
    auto* cancel = findControlAs<QPushButton>(Window().Window(), 2);
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ExpectLoginPageWithTheName();
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    EXPECT_EQ(Main()->StatusText(), "Not logged in");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    // The user logs in by hand from here (Physics's server is not there).
    LoginConnects(QStringLiteral("Art[Drawing]"));
    EXPECT_EQ(Frames()[0].opcode, OP_LOGIN);
}

// A chat file whose upload stalls is told as not sent (never as sent), the
// connection ends instead of the program, the client logs itself back in,
// and the next chat line the user types arrives intact, as a frame of its own.
TEST_F(Reconnect, AStalledUploadIsReportedAndTheNextChatLineArrivesIntact) {
    LogIn();
    Session().Connection().Seams().reconnectBaseMs = 50;
    Session().EnterChat("kim");
    CChatPage* chat = Main()->ChatPage();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nsend me the file\n");
    ASSERT_TRUE(waitFor([&] { return chat->Transcript()->toPlainText().contains("send me"); }));
    const std::string source = m_dir.Path() + "/big.bin";
    WriteFileBytes(source, std::string(8 << 20, 'b'));
    StallUploads(300);
    QString atQuestion;
    m_prompter.defaultYesNo = false;
    m_prompter.onShow = [&](const QString& entry) {
        if (entry.contains("save the chat"))
            atQuestion = chat->Transcript()->toPlainText();
    };
    m_prompter.shown.clear();
    m_prompter.openFiles = {QString::fromStdString(source)};
    findControlAs<QPushButton>(chat, 1038)->click();
    ASSERT_TRUE(waitFor([&] { return !atQuestion.isEmpty(); }));
    g_bodyStallMs = kBodyStallMs;
    m_server.SetReading(true);
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(3, OP_CLASS_LIST));
    m_prompter.onShow = nullptr;
    EXPECT_TRUE(atQuestion.contains("kim: send me the file"));
    EXPECT_TRUE(atQuestion.contains(
        "The file could not be sent: big.bin (the connection failed before its last byte)."))
        << atQuestion.toStdString();
    EXPECT_FALSE(atQuestion.contains("You sent a file"));
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();

    ServeClasses(m_server.Port());
    ASSERT_NO_FATAL_FAILURE(WaitForConnection(4, OP_LOGIN));
    SendSnapshot();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_IN && !Window().Exists(); }));
    Session().EnterChat("kim");
    chat->Input()->insertPlainText("after the reconnect");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(chat->Input(), &press);
    ASSERT_TRUE(waitFor([&] {
        for (const WireMessage& f : Frames())
            if (f.opcode == OP_CHAT_TEXT)
                return true;
        return false;
    }));
    std::vector<std::string> lines;
    for (const WireMessage& f : Frames())
        if (f.opcode == OP_CHAT_TEXT)
            lines.push_back(f.text);
    EXPECT_EQ(lines, std::vector<std::string>{"pat\nafter the reconnect\n"});
}
