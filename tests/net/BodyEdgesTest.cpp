// The connection around raw bodies, driven against the fake server: a close
// at every point of a read reply and of a chat whiteboard picture, keepalives
// while a handler's question is up after its body, and a body that trickles
// (it ends the connection, never the program).
#include "collab/ChatFixture.h"
#include "messages/ReadMsgDlg.h"
#include "net/ServerLink.h"
#include "store/TempStore.h"

#include <QElapsedTimer>
#include <functional>
#include <string>
#include <vector>

namespace {
const QString kClosed = QStringLiteral("The connection to the class server was closed.");
const QString kExiting = QStringLiteral("There has been a network error. Exiting.");

// The pieces of a stream, in order, each with a name for the table of cuts.
struct Piece {
    std::string name;
    std::string bytes;
};

// A read reply with one attachment of each kind, piece by piece.
std::vector<Piece> ReadReplyPieces() {
    const std::string picture(300, 'p');
    return {
        {"frame", EncodeFrame(OP_READ_MESSAGE, "1\namy\npat\nHi~1_1_1_\nx\ny\n0\n0\n1\n")},
        {"length line", "6\n"},
        {"body", std::string("hello\0", 6)},
        {"picture name", "pic.bmp\n"},
        {"picture kind", "1\n"},
        {"picture size", std::to_string(picture.size()) + "\n"},
        {"picture bytes", picture},
        {"sound name", "voice.au.gsm\n"},
        {"sound kind", "2\n"},
        {"sound size", "40\n"},
        {"sound bytes", std::string(40, 's')},
        {"file name", "notes.txt\n"},
        {"file kind", "3\n"},
        {"file size", "25\n"},
        {"file bytes", std::string(25, 'f')},
    };
}

std::vector<Piece> PicturePieces() {
    return {{"frame", EncodeFrame(OP_WB_IMAGE, "4000\n")}, {"bytes", std::string(4000, 'b')}};
}

// A cut: the bytes before it, and whether it falls inside the frame's own text.
struct Cut {
    std::string name;
    std::string bytes;
    bool insideFrame = false;
};

// Cuts inside every piece, and at the boundary in front of every piece but the
// first: the first piece is the announcing frame.
std::vector<Cut> CutsOf(const std::vector<Piece>& pieces) {
    std::vector<Cut> cuts;
    std::string before;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        if (i > 0)
            cuts.push_back({"before " + p.name, before, false});
        cuts.push_back(
            {"inside " + p.name, before + p.bytes.substr(0, p.bytes.size() / 2), i == 0});
        before += p.bytes;
    }
    return cuts;
}
} // namespace

class BodyEdges : public ChatTest {
protected:
    ~BodyEdges() override { g_bodyStallMs = kBodyStallMs; }

    // A fresh client, logged in as "pat" on a new connection of the server.
    void StartAgain() {
        m_app.reset();
        m_prompter.shown.clear();
        const int accepted = m_server.Accepted();
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(m_server.Port()));
        ASSERT_TRUE(StartClient());
        ASSERT_TRUE(waitFor([&] { return m_server.Accepted() > accepted && !Frames().empty(); }));
        m_prompter.shown.clear();
        Session().m_state = STATE_LOGGED_IN;
        Session().m_userName = "pat";
        Session().m_className = "cs101";
        Session().ApplyUiState(STATE_LOGGED_IN);
        m_start = m_server.Frames().size();
    }

    // What every cut must show: the closed connection noticed at once, the
    // logged-out display, and the first Quit ends the program.
    void ExpectClosedAndOneQuitEnds(const Cut& cut) {
        ASSERT_TRUE(waitFor([&] { return m_prompter.Warnings().contains(kClosed); }))
            << "the close was not noticed; shown: " << m_prompter.shown.join("|").toStdString();
        EXPECT_EQ(m_prompter.Warnings().last(), kClosed);
        EXPECT_EQ(m_prompter.Warnings().contains("Network Error"), cut.insideFrame);
        EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
        EXPECT_EQ(Main()->StatusText(), "Not logged in");
        EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: Not Logged In");
        EXPECT_FALSE(m_app->ReadDialog().Exists()) << "nothing partial is listed";
        EXPECT_FALSE(Session().QuitRequested());
        Session().Quit();
        EXPECT_TRUE(Session().QuitRequested()) << "one Quit ends the program";
        EXPECT_FALSE(m_prompter.shown.join("|").contains(kExiting));
    }
};

TEST_F(BodyEdges, ACloseAtAnyPointOfAReadReplyIsNoticedAtOnce) {
    for (const Cut& cut : CutsOf(ReadReplyPieces())) {
        SCOPED_TRACE(cut.name);
        StartAgain();
        m_server.SendBytes(cut.bytes);
        m_server.CloseClient();
        ExpectClosedAndOneQuitEnds(cut);
    }
}

TEST_F(BodyEdges, ACloseAtAnyPointOfAChatPictureIsNoticedAtOnce) {
    for (const Cut& cut : CutsOf(PicturePieces())) {
        SCOPED_TRACE(cut.name);
        StartAgain();
        Session().EnterChat("kim");
        m_server.SendBytes(cut.bytes);
        m_server.CloseClient();
        ExpectClosedAndOneQuitEnds(cut);
        EXPECT_EQ(ChatTabText(), "Chat");
    }
}

// ---- Keepalives while a handler's question is up ----

namespace {
// A handler of a frame with a body that asks a question after the body.
struct AskingHandler {
    const char* what;
    std::string bytes;
    QString question; // the entry the prompter records for it
};

// The server checks that the client is alive more often than once per its
// time-out; pings answered while the question stays up are what keep the
// user connected however long it stays.
constexpr int kPingsWhileAsked = 5;

// Counts the client's answers to "pat\n" keepalives so far.
int PingAnswers(const FakeServer& server) {
    const std::string answer = EncodeFrame(OP_PING, "pat\n");
    const std::string all = server.Received();
    int n = 0;
    for (std::size_t at = all.find(answer); at != std::string::npos; at = all.find(answer, at + 1))
        ++n;
    return n;
}

// Sends the keepalives one by one while a question is up, each after the
// previous one was answered (or a while passed); how many were answered.
int PingsAnsweredWhileAsked(FakeServer& server, int before) {
    for (int i = 0; i < kPingsWhileAsked; ++i) {
        server.SendFrame(OP_PING, "pat\n");
        waitFor([&] { return PingAnswers(server) > before + i; }, 2000);
    }
    return PingAnswers(server) - before;
}
} // namespace

class KeepalivesDuringQuestions : public BodyEdges,
                                  public ::testing::WithParamInterface<AskingHandler> {};

TEST_P(KeepalivesDuringQuestions, AreAnsweredWhileTheBoxIsUp) {
    const AskingHandler& c = GetParam();
    StartInChat();
    // The box a body's end raises is opened, and the turn goes on: it stays
    // up while every keepalive behind it is answered.
    m_prompter.holdLater = true;
    m_server.SendBytes(c.bytes);
    ASSERT_TRUE(waitFor([&] { return m_prompter.HeldCount() == 1; }, 20000))
        << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(m_prompter.shown.filter(c.question).size(), 1);
    const int before = PingAnswers(m_server);
    EXPECT_EQ(PingsAnsweredWhileAsked(m_server, before), kPingsWhileAsked);
    ASSERT_TRUE(m_prompter.AnswerHeld(true));
    m_pings = static_cast<std::size_t>(PingAnswers(m_server));
    Sync(); // and the stream is still in step afterwards
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, KeepalivesDuringQuestions,
    ::testing::Values(
        AskingHandler{"UnreadablePicture", EncodeFrame(OP_WB_IMAGE, "20\n") + std::string(20, 'x'),
                      "warning: Can't read bitmap file."},
        AskingHandler{"SoundTooLong",
                      EncodeFrame(OP_SOUND, std::to_string((1 << 20) + 1) + "\nkim_Sound0\n") +
                          std::string((1 << 20) + 1, 's'),
                      "warning: The sound is too long to be played."}),
    [](const ::testing::TestParamInfo<AskingHandler>& p) { return std::string(p.param.what); });

// A received file waits in the transcript; its save dialog, opened from there
// and left up for longer than the server's time-out, keeps the user connected.
TEST_F(KeepalivesDuringQuestions, AreAnsweredWhileAReceivedFilesSaveDialogIsUp) {
    StartInChat();
    m_server.SendBytes(EncodeFrame(OP_FILE, "10\n") + "0123456789");
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("A file from kim arrived"); }));
    int answeredDuring = -1;
    m_prompter.saveFiles = {QString::fromStdString(m_dir.Path() + "/kept.bin")};
    m_prompter.onShow = [&](const QString& entry) {
        if (!entry.startsWith("save: incoming file") || answeredDuring >= 0)
            return;
        const int before = PingAnswers(m_server);
        for (int i = 0; i < kPingsWhileAsked; ++i) {
            m_server.SendFrame(OP_PING, "pat\n");
            waitFor([&] { return PingAnswers(m_server) > before + i; }, 2000);
        }
        answeredDuring = PingAnswers(m_server) - before;
    };
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
    ASSERT_TRUE(waitFor([&] { return answeredDuring >= 0; }, 20000))
        << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(answeredDuring, kPingsWhileAsked);
    m_prompter.onShow = nullptr;
    EXPECT_EQ(ReadFileBytes(m_dir.Path() + "/kept.bin"), "0123456789");
}

// ---- A body that trickles ----

// A body below the rate limit ends the connection, not the program: only that
// body is lost (the transcript says so while the chat's save question is up),
// and every chat line and offered file is still there to save.
TEST_F(BodyEdges, ATricklingBodyEndsTheConnectionNotTheProgram) {
    g_bodyStallMs = 400;
    StartInChat();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nhello there\n");
    m_server.SendFrame(OP_FILE, "3\n");
    m_server.SendBytes("abc");
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("A file from kim arrived"); }));
    QString atQuestion;
    QStringList asked;
    m_prompter.defaultYesNo = false;
    m_prompter.onShow = [&](const QString& entry) {
        if (entry.startsWith("yesno: "))
            asked << entry;
        if (entry.contains("save the chat"))
            atQuestion = TranscriptText();
    };
    // One byte every 100 ms: each comes well within the limit, but the body
    // as a whole moves far below the slowest useful rate.
    m_server.SendFrame(OP_FILE, "5000\n");
    m_server.SendInPieces(std::string(100, 'z'), 1, 100);
    ASSERT_TRUE(waitFor([&] { return m_prompter.Warnings().contains(kClosed); }, 30000))
        << m_prompter.shown.join("|").toStdString();
    EXPECT_FALSE(m_server.Flush(0)) << "the body was given up while the server still trickled";
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_FALSE(m_prompter.shown.join("|").contains(kExiting));
    EXPECT_FALSE(m_prompter.Warnings().contains("Network Error"));
    EXPECT_TRUE(atQuestion.contains("kim: hello there")) << atQuestion.toStdString();
    EXPECT_TRUE(atQuestion.contains("A file (4.9 KB) could not be received: the sender stopped "
                                    "sending it."))
        << atQuestion.toStdString();
    ASSERT_EQ(asked.size(), 2) << asked.join("|").toStdString();
    EXPECT_TRUE(asked[1].contains("A file that arrived in this chat (3 bytes")) << "the file offered before";
    EXPECT_EQ(Session().m_state, STATE_LOGGED_OUT);
    m_prompter.onShow = nullptr;
}

TEST_F(BodyEdges, ASlowButSteadyBodyArrivesWhole) {
    g_bodyStallMs = 400;
    StartInChat();
    const QString saved = QString::fromStdString(m_dir.Path() + "/got.bin");
    m_prompter.saveFiles = {saved};
    // 1 KiB every 10 ms (about 100 KiB/s): several limits long in all.
    const std::string body(96 * 1024, 'q');
    m_server.SendFrame(OP_FILE, std::to_string(body.size()) + "\n");
    m_server.SendInPieces(body, 1024, 10);
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("A file from kim arrived"); }, 10000));
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
    EXPECT_EQ(ReadFileBytes(saved.toStdString()), body);
    EXPECT_FALSE(Session().QuitRequested());
}

// ---- Frames with bodies held behind a handler's question ----

namespace {
const QString kRequest =
    QStringLiteral("yesno: kim wishes to connect to you. Do you want to allow him or her?");

} // namespace

// While a frame's question is up, frames with bodies behind it arrive as if
// nothing were asked: a file is offered, a read reply shown, keepalives
// answered; the answer goes out when it is given.
TEST_F(BodyEdges, BodiesBehindAnOpenQuestionArriveAtOnce) {
    StartLoggedIn();
    Session().m_className = "cs101";
    m_prompter.holdLater = true;
    m_server.SendFrame(OP_CHAT_REQUEST, "kim\n");
    ASSERT_TRUE(waitFor([&] { return m_prompter.HeldCount() == 1; }));
    EXPECT_EQ(m_prompter.shown.filter(kRequest).size(), 1);
    // A file, split so that its body comes in later reads, then a read reply
    // in pieces, then keepalives.
    const std::string file = "0123456789abcdef";
    m_server.SendFrame(OP_FILE, std::to_string(file.size()) + "\n");
    m_server.SendInPieces(file, 5);
    std::string reply;
    for (const Piece& p : ReadReplyPieces())
        reply += p.bytes;
    m_server.SendInPieces(reply, 64);
    const int before = PingAnswers(m_server);
    EXPECT_EQ(PingsAnsweredWhileAsked(m_server, before), kPingsWhileAsked);
    ASSERT_TRUE(waitFor([&] {
        return TranscriptText().contains("A file arrived") && m_app->ReadDialog().Exists();
    })) << m_prompter.shown.join("|").toStdString();
    EXPECT_EQ(m_prompter.HeldCount(), 1u) << "all of it while the question is up";
    EXPECT_TRUE(m_prompter.Warnings().isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(SentTexts(OP_CHAT_REFUSE).empty());
    // Each attachment is listed and its store file holds exactly its bytes.
    const std::pair<AttachmentKind, std::string> expected[] = {
        {ATTACH_WHITEBOARD, std::string(300, 'p')},
        {ATTACH_SOUND, std::string(40, 's')},
        {ATTACH_FILE, std::string(25, 'f')}};
    for (const auto& [kind, bytes] : expected) {
        const std::vector<std::string> names = m_app->ReadDialog().StoreNames(kind);
        ASSERT_EQ(names.size(), 1u) << kind;
        const std::string stored = kind == ATTACH_SOUND ? names[0] + ".au.gsm" : names[0];
        EXPECT_EQ(ReadFileBytes(*StorePath(stored)), bytes) << kind;
    }
    ASSERT_TRUE(m_prompter.AnswerHeld(false));
    ASSERT_TRUE(waitFor([&] { return !SentTexts(OP_CHAT_REFUSE).empty(); }));
    EXPECT_EQ(SentTexts(OP_CHAT_REFUSE), std::vector<std::string>{"kim\npat\n"});
    const QString saved = QString::fromStdString(m_dir.Path() + "/held.bin");
    m_prompter.saveFiles = {saved};
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
    EXPECT_EQ(ReadFileBytes(saved.toStdString()), file);
}
