// Chat files moving while the window goes on, as a user meets them on a slow
// line: a large file arriving or leaving while the user types a chat line,
// the progress bar and the transcript's line moving, and Cancel on either
// side. The fake server paces the body from its own thread.
#include "collab/ChatFixture.h"

#include "net/ServerLink.h"
#include "store/TempStore.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <sys/socket.h>

namespace {
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 13 + i / 4096) & 0xff);
    return s;
}

void PressReturn(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w, &release);
}

// A transfer's line shows a percent strictly between the ends.
bool ShowsPartway(const QString& transcript, const QString& what) {
    static const QRegularExpression percent(QStringLiteral(": ([0-9]+)%"));
    for (const QString& line : transcript.split(u'\n')) {
        if (!line.contains(what))
            continue;
        const auto m = percent.match(line);
        if (m.hasMatch() && m.captured(1).toInt() > 0 && m.captured(1).toInt() < 100)
            return true;
    }
    return false;
}
} // namespace

class BodyFlow : public ChatTest {
protected:
    ~BodyFlow() override { g_bodyStallMs = kBodyStallMs; }

    void StartFlowChat() {
        StartInChat();
        m_startBytes = m_server.Received().size();
        // The event loop's own heartbeat: it counts only while the loop runs.
        m_ticks = 0;
        QObject::connect(&m_heartbeat, &QTimer::timeout, [this] { ++m_ticks; });
        m_heartbeat.start(1);
        QObject::connect(findControlAs<QProgressBar>(Main(), 1010), &QProgressBar::valueChanged,
                         [this](int) { ++m_barMoves; });
    }
    std::string Bytes() { return m_server.Received().substr(m_startBytes); }
    QPushButton* Cancel() { return Button(Main(), 1012); }
    // Types a line into the chat input and presses Enter, as the user does.
    void TypeLine(const QString& text) {
        Chat()->Input()->insertPlainText(text);
        PressReturn(Chat()->Input());
    }

    QTimer m_heartbeat;
    int m_ticks = 0;
    int m_barMoves = 0;
    std::size_t m_startBytes = 0;
};

// A 20 MiB file arriving slowly: the event loop keeps running, the bar and the
// transcript's line move, a line the user types meanwhile shows and goes out
// at once, and the frames behind the body are handled after it, in order.
TEST_F(BodyFlow, AFileArrivingSlowlyLeavesTheWindowWorking) {
    StartFlowChat();
    const std::string body = Pattern(20 << 20);
    m_server.SendFrame(OP_FILE, std::to_string(body.size()) + "\n");
    m_server.SendInPieces(body, 64 << 10, 3);
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nafter the file\n");

    ASSERT_TRUE(waitFor([&] { return ShowsPartway(TranscriptText(), "Receiving a file (20.0 MB)"); },
                        20000))
        << TranscriptText().toStdString();
    EXPECT_TRUE(Cancel()->isEnabled());
    EXPECT_EQ(Cancel()->accessibleName(), "Cancel Transfer");
    const int ticksBefore = m_ticks;
    TypeLine("typed meanwhile");
    EXPECT_TRUE(TranscriptText().contains("pat: typed meanwhile"));
    EXPECT_FALSE(TranscriptText().contains("A file from kim arrived"));
    EXPECT_TRUE(Session().ReceivingBody());
    EXPECT_FALSE(m_app->Link().Sending()) << "the line was handed to the socket at once";
    ASSERT_TRUE(waitFor([&] { return !SentTexts(OP_CHAT_TEXT).empty(); }));
    EXPECT_EQ(SentTexts(OP_CHAT_TEXT), std::vector<std::string>{"pat\ntyped meanwhile\n"});

    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("kim: after the file"); }, 30000));
    EXPECT_GT(m_ticks - ticksBefore, 20) << "the event loop ran all along";
    EXPECT_GT(m_barMoves, 20) << "the progress bar moved";
    const QString t = TranscriptText();
    EXPECT_LT(t.indexOf("A file from kim arrived: 20.0 MB"), t.indexOf("kim: after the file"))
        << "the frame behind the body came after it";
    EXPECT_FALSE(Cancel()->isEnabled());
    m_prompter.saveFiles = {QString::fromStdString(m_dir.Path() + "/got.bin")};
    ASSERT_TRUE(clickTranscriptLink(Chat()->Transcript(), "Save"));
    EXPECT_EQ(ReadFileBytes(m_dir.Path() + "/got.bin"), body);
}

// Sending over a slow line: the file's line moves, a chat line typed meanwhile
// shows at once and goes out right behind the body (never inside it), and the
// file is told as sent only once its last byte has left.
TEST_F(BodyFlow, AFileLeavingSlowlyLeavesTheWindowWorking) {
    StartFlowChat();
    const std::string body = Pattern(20 << 20);
    const std::string source = m_dir.Path() + "/big.bin";
    WriteFileBytes(source, body);
    m_server.SetReadPace(32 << 10, 2);
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Chat(), 1038)->click();
    EXPECT_EQ(Main()->StatusText(), "Uploading File...");
    ASSERT_TRUE(
        waitFor([&] { return ShowsPartway(TranscriptText(), "Sending big.bin (20.0 MB)"); }, 20000))
        << TranscriptText().toStdString();
    TypeLine("typed meanwhile");
    EXPECT_TRUE(TranscriptText().contains("pat: typed meanwhile"));
    EXPECT_FALSE(TranscriptText().contains("You sent a file"));
    const std::string expected = EncodeFrame(OP_FILE, std::to_string(body.size()) + "\n") + body +
                                 EncodeFrame(OP_CHAT_TEXT, "pat\ntyped meanwhile\n");
    ASSERT_TRUE(waitFor([&] { return Bytes().size() >= expected.size(); }, 60000));
    m_server.SetReadPace(0, 0);
    EXPECT_TRUE(Bytes() == expected) << "the chat line went out behind the body";
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("You sent a file: big.bin"); }));
    EXPECT_GT(m_ticks, 20);
    EXPECT_GT(m_barMoves, 20);
    EXPECT_EQ(Main()->StatusText(), "Ready");
}

// Cancel while a file arrives: the rest is taken off the connection and thrown
// away, nothing is kept or offered, and the stream stays in step.
TEST_F(BodyFlow, CancelOnReceiveDrainsTheRestAndSaysSo) {
    StartFlowChat();
    const std::string body = Pattern(4 << 20);
    m_server.SendFrame(OP_FILE, std::to_string(body.size()) + "\n");
    m_server.SendInPieces(body, 32 << 10, 3);
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nstill in step\n");
    ASSERT_TRUE(waitFor([&] { return ShowsPartway(TranscriptText(), "Receiving a file"); }, 20000));
    ASSERT_TRUE(Cancel()->isEnabled());
    Cancel()->click();
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("kim: still in step"); }, 30000));
    EXPECT_TRUE(TranscriptText().contains("You cancelled a file (4.0 MB); nothing of it was kept."))
        << TranscriptText().toStdString();
    EXPECT_FALSE(TranscriptText().contains("A file from kim arrived"));
    EXPECT_FALSE(std::filesystem::exists(*StorePath("incoming file 1")));
    EXPECT_EQ(Session().m_state, STATE_IN_CHAT);
    EXPECT_TRUE(m_prompter.Warnings().isEmpty());
    Sync();
}

// Cancel while a file leaves: the announced bytes must follow, so the
// connection ends; the transcript says the file was not sent, never that it was.
TEST_F(BodyFlow, CancelOnSendEndsTheConnectionAndSaysTheFileWasNotSent) {
    StartFlowChat();
    m_server.SendFrame(OP_CHAT_TEXT, "kim\nsend it\n");
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("kim: send it"); }));
    const std::string source = m_dir.Path() + "/big.bin";
    WriteFileBytes(source, Pattern(8 << 20));
    m_server.SetReading(false); // the body waits in the socket buffers
    QString atQuestion;
    m_prompter.defaultYesNo = false;
    m_prompter.onShow = [&](const QString& entry) {
        if (entry.contains("save the chat"))
            atQuestion = TranscriptText();
    };
    m_prompter.openFiles = {QString::fromStdString(source)};
    Button(Chat(), 1038)->click();
    ASSERT_TRUE(waitFor([&] { return TranscriptText().contains("Sending big.bin"); }));
    ASSERT_TRUE(Cancel()->isEnabled());
    Cancel()->click();
    ASSERT_TRUE(waitFor([&] { return Session().m_state == STATE_LOGGED_OUT; }));
    m_server.SetReading(true);
    EXPECT_TRUE(atQuestion.contains("The file could not be sent: big.bin (you cancelled it)."))
        << atQuestion.toStdString();
    EXPECT_FALSE(atQuestion.contains("You sent a file"));
    EXPECT_FALSE(m_app->Link().IsOpen());
    EXPECT_FALSE(Session().QuitRequested());
    EXPECT_FALSE(Cancel()->isEnabled());
    EXPECT_NE(Main()->StatusText(), "Ready");
    m_prompter.onShow = nullptr;
}
