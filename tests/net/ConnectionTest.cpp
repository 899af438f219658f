// The real client against the fake server: start-up, the first request,
// keepalive, unlisted opcodes, the frame size limit, segmenting, bodies that
// must be drained, closes and resets, and every connect failure.
#include "collab/ChatPage.h"
#include "login/UsersPage.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "store/TempStore.h"
#include "support/ClientFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
const QString kRefused = QStringLiteral("A server on machine '%1' is not running on port %2.");

// Connects to this port go to g_redirectTo instead (0: none). The default
// port may be in use on the machine (a demo server left running), so a test
// of what happens at the default address sends the client to a port that
// refuses for certain.
std::atomic<int> g_redirectFrom{0};
std::atomic<int> g_redirectTo{0};
} // namespace

// The client's connect calls pass through here in this test program.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
    using Connect = int (*)(int, const sockaddr*, socklen_t);
    static const auto real = reinterpret_cast<Connect>(::dlsym(RTLD_NEXT, "connect"));
    sockaddr_in to{};
    if (addr && addr->sa_family == AF_INET && len >= sizeof to && g_redirectFrom != 0) {
        std::memcpy(&to, addr, sizeof to);
        if (ntohs(to.sin_port) == g_redirectFrom) {
            to.sin_port = htons(static_cast<std::uint16_t>(g_redirectTo.load()));
            return real(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    return real(fd, addr, len);
}

namespace {
// A loopback port bound and never listened on: every connect to it is
// refused, and no other program can take it while this lives.
class RefusingPort {
public:
    RefusingPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    std::uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

int CountFrames(const std::vector<WireMessage>& frames, std::uint8_t op, const std::string& text) {
    int n = 0;
    for (const auto& f : frames)
        n += f.opcode == op && f.text == text ? 1 : 0;
    return n;
}
} // namespace

class Connection : public ClientTest {
protected:
    // Sends a ping the client must answer and waits for the answer: proof that
    // everything before it was handled and the stream is in step.
    bool PingAnswered(int expectedAnswers = 1) {
        m_server.SendFrame(OP_PING, "\n");
        return waitFor([&] { return CountFrames(Frames(), OP_PING, "\n") >= expectedAnswers; });
    }
};

TEST_F(Connection, RefusingTheNoticeLeavesNothingBehind) {
    m_prompter.yesNo = {false};
    EXPECT_FALSE(StartClient());
    EXPECT_TRUE(Session().QuitRequested());
    ASSERT_EQ(m_prompter.shown.size(), 1);
    EXPECT_TRUE(m_prompter.shown[0].startsWith(
        "yesno: Attention: All actions, conversations and "
        "documents created using Vestrel are stored and monitored."));
    settle(100);
    EXPECT_FALSE(std::filesystem::exists("qln.ini"));
    EXPECT_TRUE(g_tempStoreDir.empty()) << "no temporary store";
    EXPECT_EQ(Session().Connection().CurrentAttempt(), nullptr) << "no connection attempt";
    EXPECT_FALSE(Main()->isVisible());
}

TEST_F(Connection, FirstStartWritesDefaultsAndReportsTheMissingServer) {
    // Whatever listens on the default port on this machine, the client's
    // connect to it is refused.
    RefusingPort refusing;
    g_redirectTo = refusing.Port();
    g_redirectFrom = 2240;
    struct Restore {
        ~Restore() { g_redirectFrom = 0; }
    } restore;
    m_seams.resolve = [](const std::string& host, std::vector<NetAddress>& out) {
        EXPECT_EQ(host, "localhost");
        out = {NetAddressV4(INADDR_LOOPBACK)};
        return true;
    };
    ASSERT_TRUE(StartClient());
    EXPECT_EQ(ReadFileBytes("qln.ini"), "localhost:2240");
    ASSERT_NE(m_app->ProgressDialog().Window(), nullptr);
    EXPECT_EQ(findControlAs<QLabel>(m_app->ProgressDialog().Window(), 1001)->text(),
              "Connecting to server localhost:2240 ...");
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{kRefused.arg("localhost").arg(2240)});
    EXPECT_FALSE(Session().m_progressDlgOpen);
    EXPECT_FALSE(g_tempStoreDir.empty());
    EXPECT_TRUE(std::filesystem::is_directory(g_tempStoreDir));
}

TEST_F(Connection, FirstBytesAreTheClassListRequest) {
    StartConnected();
    EXPECT_EQ(m_server.Received(), std::string("\x01\x00", 2));
    EXPECT_EQ(findControlAs<QLabel>(m_app->ProgressDialog().Window(), 1001)->text(),
              "Downloading class list...");
}

TEST_F(Connection, PingIsAnsweredOnlyForTheOwnName) {
    StartConnected();
    for (const char* other : {"pat\n", "\n\n", "x", ""})
        m_server.SendFrame(OP_PING, other);
    ASSERT_TRUE(PingAnswered());
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u) << "only the request and one answer";
    EXPECT_EQ(frames[1].opcode, OP_PING);

    Session().m_userName = "pat";
    m_server.SendFrame(OP_PING, "Pat\n");
    m_server.SendFrame(OP_PING, "pat");
    m_server.SendFrame(OP_PING, "pat\n");
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_PING, "pat\n") == 1; }));
    settle(50);
    EXPECT_EQ(Frames().size(), 3u);
}

TEST_F(Connection, UnlistedOpcodesChangeNothing) {
    StartConnected();
    for (int op : {0, 4, 10, 14, 202, 255})
        m_server.SendFrame(static_cast<std::uint8_t>(op), "junk\n12\n");
    ASSERT_TRUE(PingAnswered());
    EXPECT_EQ(Frames().size(), 2u);
    EXPECT_TRUE(m_prompter.shown.empty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(Session().m_state, STATE_CLASS_LIST);
}

TEST_F(Connection, OversizedFrameGivesOneWarningAndTheStreamRecovers) {
    StartConnected();
    // Exactly 4096 bytes is a frame; 4096 bytes without a NUL are dropped.
    m_server.SendBytes(EncodeFrame(250, std::string(4094, 'a')));
    ASSERT_TRUE(PingAnswered(1));
    EXPECT_TRUE(m_prompter.Warnings().isEmpty());

    m_server.SendBytes(std::string(1, char(250)) + std::string(4095, 'b'));
    ASSERT_TRUE(PingAnswered(2));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{"Network Error"});

    // 4097 bytes: the trailing NUL becomes a frame of its own, then all is normal.
    m_server.SendBytes(EncodeFrame(250, std::string(4095, 'c')));
    ASSERT_TRUE(PingAnswered(3));
    EXPECT_EQ(m_prompter.Warnings().size(), 2);
}

TEST_F(Connection, FramesTogetherAndApart) {
    StartConnected();
    // Two frames in one segment, then one frame over many segments.
    m_server.SendBytes(EncodeFrame(OP_PING, "\n") + EncodeFrame(OP_PING, "\n"));
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_PING, "\n") == 2; }));
    m_server.SendInPieces(EncodeFrame(OP_CLASS_ENTRY, "Art\nDrawing\nhost\n1\n2\n") +
                              EncodeFrame(OP_PING, "\n"),
                          1, 1);
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_PING, "\n") == 3; }));
    EXPECT_TRUE(m_prompter.shown.empty());
}

TEST_F(Connection, AnnouncedBodiesAreTakenOffTheStream) {
    StartConnected();
    // Bodies full of NULs and ping opcodes: if any byte were read as a frame,
    // extra answers or warnings would show.
    std::string body = std::string(3000, '\0') + std::string(2000, char(OP_PING)) + "\n";
    body.push_back('\0');
    auto n = std::to_string(body.size());
    m_server.SendBytes(EncodeFrame(OP_FILE, n + "\n") + body);
    m_server.SendBytes(EncodeFrame(OP_SOUND, n + "\nsnd\n") + body);
    m_server.SendBytes(EncodeFrame(OP_WB_IMAGE, n + "\n") + body);
    m_server.SendBytes(EncodeFrame(OP_TP_CONTENTS, n + "\n") + body);
    // A stored message: the body length line and body, then one attachment of
    // each kind as the subject's counts say.
    std::string message =
        EncodeFrame(OP_READ_MESSAGE, "7\nkim\npat\nHello~1_1_1_\nx\ny\n0\n0\n3\n");
    message += "5\nhi!\n\0";
    for (const char* name : {"board", "voice", "notes.txt"})
        message += std::string(name) + "\n1\n" + n + "\n" + body;
    m_server.SendBytes(message);
    // Absent or non-positive sizes announce nothing.
    m_server.SendFrame(OP_FILE, "");
    m_server.SendFrame(OP_FILE, "-5\n");
    m_server.SendFrame(OP_SOUND, "0\nname\n");
    ASSERT_TRUE(PingAnswered());
    settle(50);
    EXPECT_EQ(CountFrames(Frames(), OP_PING, "\n"), 1);
    // A sound body without GSM frames and a picture that is not a bitmap are
    // refused by their own features; nothing else warns.
    EXPECT_EQ(m_prompter.Warnings(),
              (QStringList{"The sound could not be played.", "Can't read bitmap file."}))
        << m_prompter.shown.join("|").toStdString();
}

// A class-list server that closes before its OP_LOGGED_OUT: the class list
// cannot complete, and the user is told at once rather than left looking at
// "Downloading class list...".
TEST_F(Connection, ACloseWhileTheClassListDownloadsIsSaidAtOnce) {
    StartConnected();
    m_server.SendFrame(OP_CLASS_LIST, "2\n");
    m_server.SendFrame(OP_CLASS_ENTRY, "Physics\nIntro\n127.0.0.1\n1\n5\n");
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return !m_prompter.shown.empty(); }, 2000));
    EXPECT_EQ(m_prompter.shown,
              QStringList{"warning: The class-list server closed the connection before the class "
                          "list was complete."});
    EXPECT_FALSE(Session().m_progressDlgOpen);
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    EXPECT_EQ(Main()->StatusText(), "Not logged in");
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_EQ(Session().Connection().CurrentState(), CConnection::State::Idle);
}

TEST_F(Connection, CloseInTheMiddleOfAFrameEndsWithTheReadFailure) {
    StartConnected();
    m_server.SendBytes(std::string("\x02"
                                   "Physics\nIntro",
                                   14));
    m_server.CloseClient();
    ASSERT_TRUE(waitFor([&] { return m_prompter.Warnings().size() >= 2; }));
    settle(100);
    EXPECT_EQ(m_prompter.Warnings(),
              (QStringList{"Network Error", "The class-list server closed the connection before "
                                            "the class list was complete."}));
    EXPECT_FALSE(Session().QuitRequested());
}

TEST_F(Connection, CloseInTheMiddleOfABodyDoesNotHang) {
    StartConnected();
    m_server.SendBytes(EncodeFrame(OP_FILE, "5000\n") + std::string(100, 'z'));
    m_server.CloseClient();
    settle(300);
    // The body ends with the close, which is then said once.
    EXPECT_EQ(m_prompter.Warnings(),
              QStringList{"The class-list server closed the connection before the class list was "
                          "complete."});
    EXPECT_FALSE(Session().QuitRequested());
}

TEST_F(Connection, ResetByTheNetworkWarnsAndTheNextSendEndsTheConnection) {
    StartConnected();
    Session().m_state = STATE_LOGGED_IN; // as after a login
    m_server.ResetClient();
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{kRefused.arg("127.0.0.1").arg(m_server.Port())});
    EXPECT_EQ(Session().m_state, STATE_LOGGED_IN);
    EXPECT_FALSE(Session().QuitRequested());
    // The send that finds no connection takes the steps of a close; the
    // program goes on.
    Session().SendFrame(OP_LOGOUT, std::string_view());
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_EQ(m_prompter.Warnings().back(), "Network error. Please try again.");
}

TEST_F(Connection, RefusedConnectionClosesTheProgressDialog) {
    std::uint16_t port = freeLocalPort();
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(port) + "\r\n");
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    EXPECT_EQ(m_prompter.Warnings(), QStringList{kRefused.arg("127.0.0.1").arg(port)});
    EXPECT_FALSE(Session().m_progressDlgOpen);
    EXPECT_EQ(m_app->ProgressDialog().Window(), nullptr);
}

TEST_F(Connection, UnresolvedNameWarnsOnceWithoutATimeout) {
    m_seams.tickMs = 10;
    m_seams.resolve = [](const std::string&, std::vector<NetAddress>&) { return false; };
    WriteFileBytes("qln.ini", "nohost.invalid:2240");
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(waitFor([&] { return !m_prompter.Warnings().isEmpty(); }));
    settle(400); // well past 20 ticks
    EXPECT_EQ(
        m_prompter.Warnings(),
        QStringList{"Could not connect to server 'nohost.invalid'.Try changing the server name "
                    "in the options menu item."});
    EXPECT_FALSE(Session().m_progressDlgOpen);
}

TEST_F(Connection, SlowLookUpTimesOutAndTheNextAttemptHasItsFullTime) {
    m_seams.tickMs = 10;
    std::atomic<int> lookups{0};
    m_seams.resolve = [&](const std::string&, std::vector<NetAddress>& out) {
        ++lookups;
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        out = {NetAddressV4(INADDR_LOOPBACK)};
        return true;
    };
    WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
    ASSERT_TRUE(StartClient());
    const QString timeout = "Couldn't establish connection with server: Timeout.";
    ASSERT_TRUE(waitFor([&] { return m_prompter.Warnings().size() == 1; }));
    EXPECT_EQ(m_prompter.Warnings()[0], timeout);
    // Two thirds of the bar: 20 steps of 0..30.
    auto* bar = findControlAs<QProgressBar>(m_app->ProgressDialog().Window(), 1000);
    EXPECT_EQ(bar->value(), 20);
    // The abandoned worker finishes its look-up quietly and connects nothing.
    settle(800);
    EXPECT_EQ(m_prompter.Warnings().size(), 1);
    EXPECT_EQ(m_server.Accepted(), 0);

    Session().BeginConnect();
    EXPECT_EQ(Session().Connection().Ticks(), 0);
    ASSERT_TRUE(waitFor([&] { return m_prompter.Warnings().size() == 2; }));
    EXPECT_EQ(m_prompter.Warnings()[1], timeout);
    EXPECT_EQ(lookups, 2);
}

TEST_F(Connection, NewAttemptWhileResolvingReplacesTheFirst) {
    m_seams.resolve = [](const std::string& host, std::vector<NetAddress>& out) {
        if (host == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        out = {NetAddressV4(INADDR_LOOPBACK)};
        return true;
    };
    WriteFileBytes("qln.ini", "slow:" + std::to_string(m_server.Port()));
    ASSERT_TRUE(StartClient());
    Session().m_serverHost = "fast";
    Session().BeginConnect();
    ASSERT_TRUE(WaitForFrames(1));
    settle(700);
    EXPECT_EQ(m_server.Accepted(), 1) << "the first attempt must not connect as well";
    EXPECT_TRUE(m_prompter.Warnings().isEmpty());
}

// A question a frame raises is opened and the handler returns: while it is
// up, the frames behind it are handled in order and at once (a keepalive, a
// chat line, a directory change), and the answer, once given, goes out then.
struct FrameQuestion {
    const char* what;
    std::string bytes; // the frame that asks
    QString shown;     // what the prompter was shown
    bool yes;          // the answer given afterwards
    std::uint8_t answerOp = 0; // what goes out for it (0: nothing)
    std::string answerText;
    std::int32_t stateAfter = -1; // the state once answered (-1: unchanged)
};

class FrameQuestions : public Connection, public ::testing::WithParamInterface<FrameQuestion> {};

namespace {
QStringList ListTexts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}
} // namespace

TEST_P(FrameQuestions, FramesBehindAnOpenQuestionAreHandledAtOnceAndTheAnswerGoesOutLater) {
    const FrameQuestion& c = GetParam();
    StartConnected();
    Session().m_userName = "pat";
    Session().m_state = STATE_LOGGED_IN;
    Session().m_waitingForAnswer = 1; // for a refusal of this user's own request to kim
    Session().m_askedMember = "kim";
    m_prompter.holdLater = true;
    const std::int32_t stateBefore = Session().m_state;
    m_server.SendBytes(c.bytes + EncodeFrame(OP_PING, "pat\n") +
                       EncodeFrame(OP_CHAT_TEXT, "kim\nfirst\n") +
                       EncodeFrame(OP_DIRECTORY_ADD, "lee\nf2\nf3\nRoom\nsubj\nIn group\n0\nf8\n"));
    ASSERT_TRUE(waitFor([&] {
        return CountFrames(Frames(), OP_PING, "pat\n") == 1 &&
               Main()->ChatPage()->Transcript()->toPlainText() == "kim: first\n" &&
               !ListTexts(Main()->UsersPage()->Individuals()).filter("lee").isEmpty();
    })) << m_prompter.shown.join("|").toStdString();
    ASSERT_EQ(m_prompter.HeldCount(), 1u) << "the question is still open";
    EXPECT_EQ(m_prompter.shown.filter(c.shown).size(), 1) << m_prompter.shown.join("|").toStdString();
    // More while it stays up: handled as they come, in order.
    m_server.SendFrame(OP_PING, "pat\n");
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nsecond\n");
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_PING, "pat\n") == 2; }));
    ASSERT_TRUE(waitFor([&] {
        return Main()->ChatPage()->Transcript()->toPlainText() == "kim: first\nkim: second\n";
    }));
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 3u) << "nothing but the keepalives has gone out";
    EXPECT_EQ(Session().m_state, stateBefore);

    ASSERT_TRUE(m_prompter.AnswerHeld(c.yes));
    m_server.SendFrame(OP_PING, "pat\n");
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_PING, "pat\n") == 3; }));
    frames = Frames();
    if (c.answerOp) {
        ASSERT_EQ(frames.size(), 5u);
        EXPECT_EQ(frames[3].opcode, c.answerOp);
        EXPECT_EQ(frames[3].text, c.answerText);
    } else {
        EXPECT_EQ(frames.size(), 4u) << "a box that was only shown has no answer";
    }
    EXPECT_EQ(Session().m_state, c.stateAfter < 0 ? stateBefore : c.stateAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FrameQuestions,
    ::testing::Values(
        FrameQuestion{"ChatRequestRefused", EncodeFrame(OP_CHAT_REQUEST, "kim\n"),
                      "yesno: kim wishes to connect to you. Do you want to allow him or her?",
                      false, OP_CHAT_REFUSE, "kim\npat\n", -1},
        FrameQuestion{"ChatRequestAccepted", EncodeFrame(OP_CHAT_REQUEST, "kim\n"),
                      "yesno: kim wishes to connect to you. Do you want to allow him or her?",
                      true, OP_CHAT_ACCEPT, "kim\npat\n", STATE_IN_CHAT},
        FrameQuestion{"GroupRequest", EncodeFrame(OP_GROUP_REQUEST, "kim\n"),
                      "yesno: kim wishes to connect to this group. Do you want to allow him or her?",
                      true, OP_GROUP_ACCEPT, "kim\npat\n", -1},
        FrameQuestion{"Refusal", EncodeFrame(OP_CHAT_REFUSE, "pat\nkim\n"),
                      "info: Connection refused: kim", true, 0, {}, -1},
        FrameQuestion{"Leadership", EncodeFrame(OP_LEADERSHIP, "pat\n3\n"),
                      "info: You are now the leader of group 3.", true, 0, {}, -1},
        FrameQuestion{"OverlongFrame", std::string(4096, 'x'), "warning: Network Error", true, 0, {}, -1}),
    [](const ::testing::TestParamInfo<FrameQuestion>& p) { return std::string(p.param.what); });

// Requests that come while one is open are asked after it, one at a time, and
// each answer goes out in the order they were asked.
TEST_F(Connection, QuestionsFromFramesAreAskedOneAtATimeInOrder) {
    StartConnected();
    Session().m_userName = "pat";
    m_prompter.holdLater = true;
    m_server.SendFrame(OP_CHAT_REQUEST, "kim\n");
    m_server.SendFrame(OP_GROUP_REQUEST, "lee\n");
    m_server.SendFrame(OP_PING, "pat\n");
    ASSERT_TRUE(waitFor([&] { return CountFrames(Frames(), OP_PING, "pat\n") == 1; }));
    ASSERT_EQ(m_prompter.HeldCount(), 1u) << "the second waits for the first";
    EXPECT_EQ(m_prompter.Entries("yesno: ").size(), 1);
    ASSERT_TRUE(m_prompter.AnswerHeld(false));
    ASSERT_EQ(m_prompter.HeldCount(), 1u);
    EXPECT_TRUE(m_prompter.HeldText().startsWith("lee wishes to connect to this group"));
    ASSERT_TRUE(m_prompter.AnswerHeld(false));
    ASSERT_TRUE(waitFor([&] { return Frames().size() == 4; }));
    auto frames = Frames();
    EXPECT_EQ(frames[2].opcode, OP_CHAT_REFUSE);
    EXPECT_EQ(frames[2].text, "kim\npat\n");
    EXPECT_EQ(frames[3].opcode, OP_GROUP_REFUSE);
    EXPECT_EQ(frames[3].text, "lee\npat\n");
}
