// Bodies over a slow line against the real client: the real windows
// offscreen, the tests' fake server pacing what it sends (and what it reads)
// at about 1 MB/s from its own thread. For each transfer it prints the
// client's time beside the line's own time measured in the same run (aim:
// within 1.1x), and the longest time the window's event loop did not run
// meanwhile (aim: at most 50 ms).
//   chat_file_receive: OP_FILE with 20 MiB, until it is offered in the transcript.
//   chat_file_send: the File button with 20 MiB, until "You sent a file".
//   message_read: a read reply with one 20 MiB attachment, until the window shows it.
//   message_send: a message with one 20 MiB attachment, until the window closes.
#include "app/App.h"
#include "app/Encryption.h"
#include "app/MainDlg.h"
#include "collab/ChatPage.h"
#include "messages/MessageFormat.h"
#include "messages/ReadMsgDlg.h"
#include "messages/TempStore.h"
#include "session/CSession.h"
#include "support/FakeServer.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {
constexpr std::size_t kBody = 20 << 20;
// 16 KiB every 16 ms: about 1 MB/s.
constexpr std::size_t kPiece = 16 << 10;
constexpr int kPauseMs = 16;

double Seconds(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// The longest gap between two turns of the event loop while it runs.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer since;
    double longestMs = 0;
    LoopWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longestMs = std::max(longestMs, static_cast<double>(since.nsecsElapsed()) / 1e6);
            since.restart();
        });
        since.start();
        timer.start(1);
    }
};

bool Spin(const std::function<bool()>& cond, double limitSeconds = 300) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (Seconds(t) > limitSeconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Client {
    ScratchDir dir;
    FakeServer server;
    ScriptedPrompter prompter;
    std::unique_ptr<CApp> app;

    Client() {
        WriteFileBytes("qln.ini", "127.0.0.1:" + std::to_string(server.Port()));
        app = std::make_unique<CApp>(&prompter);
        app->Start();
        Spin([&] { return !server.Frames().empty(); }, 10);
        CSession& s = app->Session();
        s.m_state = STATE_LOGGED_IN;
        s.m_userName = "pat";
        s.m_className = "cs101";
        s.ApplyUiState(STATE_LOGGED_IN);
        s.EnterChat("kim");
    }
    CSession& Session() { return app->Session(); }
    QString Transcript() { return app->MainWindow()->ChatPage()->Transcript()->toPlainText(); }
};

void Report(const char* name, double client, double line, double longestMs) {
    std::printf("%s_client_s: %.2f\n", name, client);
    std::printf("%s_line_s: %.2f\n", name, line);
    std::printf("%s_longest_loop_gap_ms: %.1f (target <= 50)\n", name, longestMs);
    std::printf("%s_ratio: %.3f (client / line, target <= 1.1)\n", name,
                line > 0 ? client / line : 0.0);
}

// What the server sends, paced; the line's time is until its last byte left.
void Receive(const char* name, const std::string& head, const std::string& body,
             const std::function<bool(Client&)>& done) {
    Client c;
    LoopWatch watch;
    QElapsedTimer t;
    t.start();
    c.server.SendBytes(head);
    c.server.SendInPieces(body, kPiece, kPauseMs);
    double line = 0;
    const bool ok = Spin([&] {
        if (line == 0 && c.server.Flush(0))
            line = Seconds(t);
        return done(c);
    });
    const double client = Seconds(t);
    if (line == 0)
        line = client;
    if (!ok)
        std::printf("%s: did not finish\n", name);
    Report(name, client, line, watch.longestMs);
}

// What the client sends, read by the server at the pace; the line's time is
// until the server has read everything.
void Send(const char* name, std::size_t total, const std::function<void(Client&)>& start,
          const std::function<bool(Client&)>& done,
          const std::function<void(Client&)>& prepare = {}) {
    Client c;
    if (prepare)
        prepare(c);
    const std::size_t before = c.server.Received().size();
    c.server.SetReadPace(kPiece, kPauseMs);
    LoopWatch watch;
    QElapsedTimer t;
    t.start();
    QElapsedTimer startTime;
    startTime.start();
    start(c);
    // The action itself (a chat file is copied into the store first) is told apart.
    std::printf("%s_start_ms: %.1f\n", name, static_cast<double>(startTime.nsecsElapsed()) / 1e6);
    watch.longestMs = 0;
    watch.since.restart();
    double client = 0;
    const bool ok = Spin([&] {
        if (client == 0 && done(c))
            client = Seconds(t);
        return client > 0 && c.server.Received().size() >= before + total;
    });
    const double line = Seconds(t);
    if (!ok)
        std::printf("%s: did not finish\n", name);
    Report(name, client, line, watch.longestMs);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    g_defaultEncryption = EncryptionMode::Off; // the fake server speaks plain only
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    auto wanted = [&](const char* part) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == part)
                return true;
        return false;
    };
    const std::string body(kBody, 'b');

    if (wanted("chat-receive"))
        Receive("chat_file_receive", EncodeFrame(OP_FILE, std::to_string(kBody) + "\n"), body,
                [](Client& c) { return c.Transcript().contains("A file arrived"); });

    if (wanted("chat-send")) {
        Send(
            "chat_file_send", EncodeFrame(OP_FILE, std::to_string(kBody) + "\n").size() + kBody,
            [&](Client& c) {
                const std::string source = c.dir.Path() + "/big.bin";
                WriteFileBytes(source, body);
                c.prompter.openFiles = {QString::fromStdString(source)};
                findControlAs<QPushButton>(c.app->MainWindow()->ChatPage(), 1038)->click();
            },
            [](Client& c) { return c.Transcript().contains("You sent a file"); });
    }

    if (wanted("message-read")) {
        const std::string head =
            EncodeFrame(OP_READ_MESSAGE, "7\nkim\npat\nBig~0_0_1_\nx\ny\n0\n0\n1\n") + "3\nhi" +
            std::string(1, '\0') + "big.bin\n3\n" + std::to_string(kBody) + "\n";
        Receive("message_read", head, body,
                [](Client& c) { return c.app->ReadDialog().Exists() && !c.Session().ReceivingBody(); });
    }

    if (wanted("message-send")) {
        Send(
            "message_send", kBody,
            [&](Client& c) {
                MessageDraft draft;
                draft.recipients.PushFront("amy");
                draft.subject = "Big";
                draft.date = "1/2/2026";
                draft.body = "t";
                draft.files = 1;
                draft.attachments.PushFront("send.bin");
                c.Session().SendComposedMessage(draft);
            },
            [](Client& c) { return !c.app->Link().Sending(); },
            [&](Client&) {
                CreateStoreFile("send.bin");
                AppendStoreFile("send.bin", body.data(), body.size());
            });
    }
    return 0;
}
