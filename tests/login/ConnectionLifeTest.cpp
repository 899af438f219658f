// The connection's life as a user meets it: two clients of one process that
// connect at the same moment, a class server with only an IPv6 address, a
// server that goes silent, a storm of drops, a server restart in a group chat
// whose save question stays open, and frames that arrive when the connection
// does not expect them. Driven through the real windows against fake servers.
#include "app/Dialogs.h"
#include "collab/ChatPage.h"
#include "login/LoginFixture.h"
#include "login/ReconnectDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace {
using State = CConnection::State;
using Clock = std::chrono::steady_clock;

// A look-up that takes a while, so two clients' attempts overlap.
bool SlowLoopback(const std::string&, std::vector<NetAddress>& out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    out = {NetAddressV4(INADDR_LOOPBACK)};
    return true;
}

// The class-list conversation, served on the latest connection of `server`.
void ServeClassList(FakeServer& server, const std::string& host, int port) {
    server.SendFrame(OP_CLASS_LIST, "1\n");
    server.SendFrame(OP_CLASS_ENTRY,
                     "Physics\nIntro course\n" + host + "\n" + std::to_string(port) + "\n5\n");
    server.SendFrame(OP_LOGGED_OUT, "");
}

void ServeSnapshot(FakeServer& server) {
    server.SendFrame(OP_URL_LIST, "0\n");
    server.SendFrame(OP_URL_LIST_END, "");
    server.SendFrame(OP_MEMBER_LIST, "1\n");
    server.SendFrame(OP_MEMBER_ENTRY, "1\nkim\n");
    server.SendFrame(OP_LOGIN_DONE, "");
}

bool WaitForOpcode(FakeServer& server, int connections, std::uint8_t opcode, int ms = 10000) {
    return waitFor(
        [&] {
            return server.Accepted() == connections && !server.Frames().empty() &&
                   server.Frames()[0].opcode == opcode;
        },
        ms);
}

void TypeLogin(CApp& app, const char* name) {
    auto* page = app.MainWindow()->LoginPage();
    page->ClassList()->setCurrentRow(0);
    page->NameEdit()->setText(QString::fromLatin1(name));
    page->PasswordEdit()->setText(QStringLiteral("secret"));
    findControlAs<QPushButton>(page, 1008)->click();
}
} // namespace

class ConnectionLife : public LoginTest {
protected:
    ~ConnectionLife() override {
        if (bob)
            WaitForWorker(*bob);
        bob.reset();
    }
    CReconnectDlg& Window() { return m_app->ReconnectDialog(); }
    void ServeClasses() { ServeClassList(m_server, "127.0.0.1", m_server.Port()); }

    // Logged in through the Login page; the reconnection waits are `baseMs`.
    void LoggedIn(int baseMs) {
        m_seams.reconnectBaseMs = baseMs;
        LogIn();
        m_prompter.shown.clear();
    }

    // One reconnection: the class list on connection n, the login on n + 1.
    void ServeReconnection(int n) {
        ASSERT_TRUE(WaitForOpcode(m_server, n, OP_CLASS_LIST)) << "connection " << n;
        ServeClasses();
        ASSERT_TRUE(WaitForOpcode(m_server, n + 1, OP_LOGIN)) << "connection " << n + 1;
        SendSnapshot();
        ASSERT_TRUE(
            waitFor([&] { return Session().m_state == STATE_LOGGED_IN && !Window().Exists(); }));
    }

    ScriptedPrompter bobAsks;
    FakeServer bobServer;
    std::unique_ptr<CApp> bob;
};

// Each controller has its own connection: attempts that overlap (both
// clients resolving at once) do not give each other up.
TEST_F(ConnectionLife, TwoClientsInOneProcessLogInAtTheSameTime) {
    m_seams.resolve = SlowLoopback;
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
    ASSERT_TRUE(StartClient());
    bob = std::make_unique<CApp>(&bobAsks);
    bob->Session().Connection().Seams().resolve = SlowLoopback;
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(bobServer.Port()));
    ASSERT_TRUE(bob->Start());
    // Both look their server up at the same time.
    EXPECT_EQ(Session().Connection().CurrentState(), State::Resolving);
    EXPECT_EQ(bob->Session().Connection().CurrentState(), State::Resolving);
    ASSERT_TRUE(WaitForOpcode(m_server, 1, OP_CLASS_LIST));
    ASSERT_TRUE(WaitForOpcode(bobServer, 1, OP_CLASS_LIST));
    ServeClassList(m_server, "127.0.0.1", m_server.Port());
    ServeClassList(bobServer, "127.0.0.1", bobServer.Port());
    ASSERT_TRUE(waitFor([&] {
        return Session().m_state == STATE_LOGGED_OUT && bob->Session().m_state == STATE_LOGGED_OUT;
    }));

    // Both press Login one right after the other: the attempts overlap again.
    TypeLogin(*m_app, "pat");
    TypeLogin(*bob, "bob");
    EXPECT_EQ(Session().Connection().CurrentState(), State::Resolving);
    EXPECT_EQ(bob->Session().Connection().CurrentState(), State::Resolving);
    ASSERT_TRUE(WaitForOpcode(m_server, 2, OP_LOGIN));
    ASSERT_TRUE(WaitForOpcode(bobServer, 2, OP_LOGIN));
    EXPECT_EQ(m_server.Frames()[0].text, "Physics\npat\nsecret\n<no subject>\n");
    EXPECT_EQ(bobServer.Frames()[0].text, "Physics\nbob\nsecret\n<no subject>\n");
    ServeSnapshot(m_server);
    ServeSnapshot(bobServer);
    ASSERT_TRUE(waitFor([&] {
        return Session().m_state == STATE_LOGGED_IN && bob->Session().m_state == STATE_LOGGED_IN;
    }));
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
    EXPECT_EQ(bob->MainWindow()->windowTitle(), "Vestrel 3.0: bob Logged Into Physics");
    EXPECT_EQ(Session().Connection().CurrentState(), State::LoggedIn);
    EXPECT_EQ(bob->Session().Connection().CurrentState(), State::LoggedIn);
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.Warnings().isEmpty()) << bobAsks.shown.join("|").toStdString();
}

// A class server reachable over IPv6 only: as an IPv6 literal (the system's
// look-up), and as a name whose look-up gives nothing but an IPv6 address.
TEST_F(ConnectionLife, AClassServerWithOnlyAnIpv6AddressIsReached) {
    FakeServer v6(true);
    ASSERT_NE(v6.Port(), 0);
    m_seams.resolve = [](const std::string& host, std::vector<NetAddress>& out) {
        if (host != "v6only.test")
            return ResolveHostDefault(host, out);
        NetAddress a;
        EXPECT_TRUE(ParseNetAddress("::1", a));
        out = {a};
        return true;
    };
    StartConnected();
    for (const std::string host : {"::1", "v6only.test"}) {
        SCOPED_TRACE(host);
        const int before = v6.Accepted();
        ServeClassList(m_server, host, v6.Port());
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
        TypeLogin(*m_app, "pat");
        ASSERT_TRUE(WaitForOpcode(v6, before + 1, OP_LOGIN));
        EXPECT_EQ(v6.Frames()[0].text, "Physics\npat\nsecret\n<no subject>\n");
        EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
        // Back to the class list for the next case.
        const int accepted = m_server.Accepted();
        Session().ReloadClassList();
        ASSERT_TRUE(WaitForOpcode(m_server, accepted + 1, OP_CLASS_LIST));
    }
}

TEST_F(ConnectionLife, TheSocketBoundsADeadPath) {
    LoggedIn(50);
    const int fd = m_app->Link().Socket();
    int keepalive = 0;
    unsigned userTimeout = 0;
    socklen_t len = sizeof keepalive;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &len), 0);
    len = sizeof userTimeout;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, &len), 0);
    EXPECT_EQ(keepalive, 1);
    EXPECT_GT(userTimeout, 0u);
    EXPECT_LE(userTimeout, 60'000u) << "unsent data must not hang the socket for minutes";
}

// The watchdog's bound: the project's server pings every 30 s, so with its
// defaults a silent server is noticed 45 s after its last byte.
TEST_F(ConnectionLife, TheSilenceBoundFollowsTheKeepalivesTheServerShows) {
    CConnection c;
    EXPECT_EQ(c.SilenceBoundMs(), 45'000);
    EXPECT_LE(c.SilenceBoundMs(), 60'000);
    c.Seams().minSilenceMs = 100;
    c.ArmWatchdog([] { return Clock::now(); }, [] {});
    QElapsedTimer gap;
    gap.start();
    c.KeepaliveSeen(); // the first one, from the start of the conversation
    ASSERT_TRUE(waitFor([&] { return gap.elapsed() >= 300; }, 2000));
    c.KeepaliveSeen();
    EXPECT_GE(c.SilenceBoundMs(), 450) << "half as long again as the gap shown";
    c.DisarmWatchdog();
}

// A server that keeps the connection and stops talking is noticed once the
// bound has passed since its last byte (made short here), and taken as a
// loss: said, and the client logs itself back in.
TEST_F(ConnectionLife, ASilentServerIsNoticedAndReconnected) {
    m_seams.minSilenceMs = 400;
    LoggedIn(20);
    EXPECT_TRUE(Session().Connection().WatchdogArmed());
    // Bytes that keep coming keep the connection: keepalives every 100 ms
    // for well over the bound.
    Clock::time_point lastByte;
    for (int i = 0; i < 10; ++i) {
        m_server.SendFrame(OP_PING, "pat\n");
        m_server.Flush();
        lastByte = Clock::now();
        settle(100);
    }
    EXPECT_EQ(m_server.Accepted(), 2) << "a talking server is not dropped";
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    // Now nothing more comes.
    ASSERT_TRUE(waitFor([&] { return Window().Exists(); }, 5000)) << "the silence was not noticed";
    const auto noticed = Clock::now();
    EXPECT_GE(noticed - lastByte, std::chrono::milliseconds(400 - 20));
    EXPECT_EQ(Window().LostText(), "The connection to the class server was lost.\nNothing has come "
                                   "from the server for 0.4 s: the connection is taken as lost.");
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
    EXPECT_TRUE(waitFor([&] { return !m_server.ClientConnected() || m_server.Accepted() > 2; }))
        << "the silent connection is closed";
    ASSERT_NO_FATAL_FAILURE(ServeReconnection(3));
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// A server that takes each login and drops it at once: the waits before the
// attempts grow across the drops instead of starting over at every login.
TEST_F(ConnectionLife, TwelveDropsInARowAreSpreadOverGrowingWaits) {
    constexpr int kBase = 20;
    LoggedIn(kBase);
    std::vector<Clock::time_point> drops;
    std::vector<Clock::time_point> attempts;
    int connection = 3;
    for (int drop = 0; drop < 12; ++drop) {
        m_server.CloseClient();
        m_server.Flush();
        drops.push_back(Clock::now());
        ASSERT_NO_FATAL_FAILURE(ServeReconnection(connection));
        attempts.push_back(m_server.AcceptTimes()[static_cast<std::size_t>(connection - 1)]);
        connection += 2;
    }
    // The waits the back-off gives: at once after the login by hand, then
    // 1, 2, 4, ... times the base, at most 30 times.
    std::vector<int> wants;
    for (int level = 0; level < 12; ++level)
        wants.push_back(level == 0 ? 0 : kBase * std::min(30, 1 << std::min(level - 1, 5)));
    for (std::size_t i = 0; i < drops.size(); ++i) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i] - drops[i]).count();
        EXPECT_GE(waited, wants[i] - 2) << "drop " << i + 1;
    }
    EXPECT_GE(wants.back(), 30 * kBase);
    EXPECT_EQ(Session().Connection().BackoffLevel(), 12);
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
}

// A login that lasted starts the back-off afresh at its loss.
TEST_F(ConnectionLife, TheBackoffStartsAfreshOnlyAfterALoginThatLasted) {
    m_seams.stableMs = 300;
    LoggedIn(200);
    for (int drop = 0; drop < 3; ++drop) {
        m_server.CloseClient();
        ASSERT_NO_FATAL_FAILURE(ServeReconnection(3 + 2 * drop));
    }
    EXPECT_EQ(Session().Connection().BackoffLevel(), 3);
    settle(350);
    m_server.CloseClient();
    m_server.Flush();
    const auto dropped = Clock::now();
    ASSERT_NO_FATAL_FAILURE(ServeReconnection(9));
    EXPECT_LT(m_server.AcceptTimes()[8] - dropped, std::chrono::milliseconds(200))
        << "the first attempt after a lasting login is made at once, not after 4 x 200 ms";
    EXPECT_EQ(Session().Connection().BackoffLevel(), 1);
}

// The server goes away in the middle of a group chat: the chat's save
// question is up, and the client is back in the class meanwhile.
TEST_F(ConnectionLife, AServerRestartInAGroupChatReconnectsWithTheSaveQuestionStillOpen) {
    LoggedIn(20);
    m_prompter.texts.push_back(QStringLiteral("Optics"));
    findControlAs<QPushButton>(Main()->Tabs()->widget(TAB_USERS), 1039)->click(); // Create
    ASSERT_EQ(Session().m_state, STATE_IN_CHAT);
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello group\n");
    Sync();
    m_prompter.holdLater = true;
    m_prompter.shown.clear();
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return m_prompter.HeldCount() == 1; }));
    EXPECT_EQ(m_prompter.HeldText(), "The connection is closing. Would you like to save the chat?");
    EXPECT_TRUE(Session().Reconnecting()) << "the reconnection runs while the question is up";
    EXPECT_NE(Session().Connection().CurrentState(), State::LoggedIn);
    // Back in the class while the question is still up.
    ASSERT_NO_FATAL_FAILURE(ServeReconnection(3));
    EXPECT_EQ(m_prompter.HeldCount(), 1u);
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_USERS);
    // The answer still saves the chat's lines.
    const std::string path = (std::filesystem::current_path() / "group.txt").string();
    m_prompter.saveFiles.push_back(QString::fromStdString(path));
    ASSERT_TRUE(m_prompter.AnswerHeld(true));
    EXPECT_EQ(ReadFileBytes("group.txt"), "kim: hello group\n");
    EXPECT_EQ(m_prompter.HeldCount(), 0u);
}

// A class server that closes after OP_LOGIN without an answer: said at once,
// the Login page back with the name and password as typed.
TEST_F(ConnectionLife, ACloseBeforeTheLoginIsCompleteIsSaidAtOnce) {
    StartWithClasses();
    LoginConnects();
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return !m_prompter.shown.isEmpty(); }, 2000));
    EXPECT_EQ(m_prompter.shown,
              QStringList{"warning: The class server closed the connection before the login was "
                          "complete."});
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    EXPECT_EQ(Main()->StatusText(), "Not logged in");
    EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
    EXPECT_EQ(Page()->NameEdit()->text(), "pat");
    EXPECT_EQ(Session().Connection().CurrentState(), State::Idle);
}

// Frames that arrive when the connection does not expect them change
// nothing; the ends of a login and of a class list are said as they happen.
TEST_F(ConnectionLife, StateFaults) {
    struct Case {
        const char* name;
        bool inChat;
        std::function<void()> act;
        std::function<void()> check;
    };
    auto unchangedChat = [this] {
        EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
        EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_CHAT);
        EXPECT_EQ(Main()->ChatPage()->Transcript()->toPlainText(), "kim: hi\n");
        EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: pat Logged Into Physics");
        EXPECT_EQ(Session().Connection().CurrentState(), State::LoggedIn);
    };
    const std::vector<Case> cases = {
        {"OP_LOGIN_DONE during a chat", true, [this] { m_server.SendFrame(OP_LOGIN_DONE, ""); },
         unchangedChat},
        {"OP_URL_LIST during a chat", true, [this] { m_server.SendFrame(OP_URL_LIST, "1\n"); },
         unchangedChat},
        {"OP_LOGGED_OUT ends the login", false,
         [this] {
             m_server.SendFrame(OP_LOGGED_OUT, "");
             ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
         },
         [this] {
             EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
             EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
             EXPECT_EQ(Main()->Tabs()->currentIndex(), TAB_LOGIN);
         }},
        {"Options after login", false,
         [this] {
             Main()->ShowOptions();
             auto* dlg = Main()->findChild<COptionsDlg*>();
             ASSERT_NE(dlg, nullptr);
             // The class-list server of the settings, not the class's own.
             EXPECT_EQ(findControlAs<QLineEdit>(dlg, 1084)->text(), "127.0.0.1");
             EXPECT_EQ(Session().m_serverHost, "localhost") << "the class server's name";
             EXPECT_EQ(findControlAs<QLineEdit>(dlg, 1083)->text(),
                       QString::number(m_server.Port()));
             findControlAs<QPushButton>(dlg, 1)->click();
         },
         [this] {
             EXPECT_EQ(ReadFileBytes("qln.ini"), "127.0.0.1:" + std::to_string(m_server.Port()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_app.reset();
        m_prompter = ScriptedPrompter();
        // The class server is named differently from the class-list server
        // ("localhost" against "127.0.0.1"), so Options can tell them apart.
        const int before = m_server.Accepted();
        StartConnected();
        ASSERT_TRUE(WaitForOpcode(m_server, before + 1, OP_CLASS_LIST));
        const int first = m_server.Accepted();
        ServeClassList(m_server, "localhost", m_server.Port());
        ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
        TypeLogin(*m_app, "pat");
        ASSERT_TRUE(WaitForOpcode(m_server, first + 1, OP_LOGIN));
        ServeSnapshot(m_server);
        ASSERT_TRUE(waitFor([&] { return ::LoggedIn(Session()); }));
        if (c.inChat) {
            Session().RequestChat(QStringLiteral("kim"));
            m_server.SendFrame(OP_CHAT_ACCEPT, "pat\nkim\n");
            m_server.SendFrame(OP_CHAT_TEXT, "kim\nhi\n");
            ASSERT_TRUE(waitFor(
                [&] { return Main()->ChatPage()->Transcript()->toPlainText() == "kim: hi\n"; }));
        }
        m_prompter.shown.clear();
        c.act();
        if (Session().m_state != STATE_LOGGED_OUT)
            Sync();
        else
            settle(100);
        c.check();
        EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
        m_app.reset();
    }
}

// The program's own prompter asks without waiting: the box is up when the
// call returns, the event loop goes on, and the answer comes with the click.
TEST(ProgramPrompter, AQuestionAskedLaterReturnsAtOnceAndAnswersWithTheClick) {
    for (const bool yes : {true, false}) {
        CQtPrompter prompter;
        std::optional<bool> answer;
        prompter.YesNoLater(QStringLiteral("Save it?"), [&](bool a) { answer = a; });
        EXPECT_FALSE(answer) << "answered before the user did";
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    box = b;
            return box != nullptr;
        }));
        EXPECT_EQ(box->text(), "Save it?");
        bool ticked = false;
        QTimer::singleShot(0, [&] { ticked = true; });
        ASSERT_TRUE(waitFor([&] { return ticked; })) << "the event loop runs while it is up";
        EXPECT_FALSE(answer);
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, yes);
    }
}
