// Bodies over a slow link: two real clients (their real windows, offscreen),
// each in its own process as on two desktops, log into the real server
// through a relay that carries 1 MB/s each way per connection (a school's
// Wi-Fi). Every transfer is started the way the windows' buttons start it,
// and ended by what the user sees: the file offered in the transcript, the
// read window open, the picture shown, the text arrived.
//   chat_file_20MiB: a chat file, sender to receiver (up and down at once).
//   message_send_20MiB: a stored message with a 20 MiB attachment, sent.
//   message_read_20MiB: the same message read back by its recipient.
//   whiteboard_1920x1080: a whiteboard opened from a picture file.
//   textpad_4MiB: a text file opened into the TextPad by its holder.
// For each: the transfer time beside the line time the relay needs for the
// bytes it carried in the busier direction (aim: within 1.1x), and the
// longest time each window's event loop did not run during the transfer
// (aim: at most 50 ms), seen by a 2 ms timer in each client. Alice sends
// everything; bob receives it and reads the message back.
//
// Usage: bench_slow_link [bytes_per_second]   (default 1000000)
#include "WireClient.h"

#include "app/App.h"
#include "app/Encryption.h"
#include "app/MainDlg.h"
#include "collab/ChatPage.h"
#include "collab/Transcript.h"
#include "login/LoginPage.h"
#include "login/UsersPage.h"
#include "messages/ComposeDlg.h"
#include "messages/MessagesPage.h"
#include "messages/ReadMsgDlg.h"
#include "session/CSession.h"
#include "support/BmpWrite.h"
#include "support/Relay.h"
#include "support/ScriptedPrompter.h"
#include "support/TestHelpers.h"
#include "textpad/TextPadDlg.h"
#include "whiteboard/Whiteboard.h"
#include "whiteboard/WhiteboardDlg.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock; // CLOCK_MONOTONIC: one clock for every process

double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

constexpr int kReplyFd = 3; // the client's answers to the conductor
constexpr int kWaitMs = 300000;

// ---------------------------------------------------------------- client side

// Records when the event loop last got round to a 2 ms timer: the gaps are
// the times the window could not repaint or take a key.
class LoopProbe {
public:
    LoopProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_ticks.push_back(Now()); });
        m_ticks.push_back(Now());
        m_timer.start();
    }
    // The longest stretch between ticks that overlaps [from, to].
    double LongestGap(double from, double to) const {
        double longest = 0;
        for (std::size_t i = 1; i < m_ticks.size(); ++i) {
            const double a = std::max(m_ticks[i - 1], from), b = std::min(m_ticks[i], to);
            longest = std::max(longest, b - a);
        }
        if (!m_ticks.empty() && m_ticks.back() < to)
            longest = std::max(longest, to - std::max(m_ticks.back(), from));
        return longest;
    }

private:
    QTimer m_timer;
    std::vector<double> m_ticks;
};

// Runs the event loop (no sleeping: the probe's timer wakes it) until cond holds.
bool Spin(const std::function<bool()>& cond, int timeoutMs = kWaitMs) {
    const double end = Now() + timeoutMs / 1000.0;
    while (!cond()) {
        if (Now() > end)
            return cond();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void Reply(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(kReplyFd, text.data(), text.size()) != ssize_t(text.size()))
        std::_Exit(3);
}

std::string Time(double t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", t);
    return buf;
}

QPushButton* Button(const QObject* root, int id) {
    auto* b = findControlAs<QPushButton>(root, id);
    if (!b) {
        std::fprintf(stderr, "no button %d\n", id);
        std::_Exit(4);
    }
    return b;
}

int Count(const QString& text, const QString& what) {
    return int(text.count(what));
}

class Client {
public:
    Client() : m_app(std::make_unique<CApp>(&m_asks)) {}

    bool Start() { return m_app->Start(); }

    void Run(const std::string& line) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        CMainDlg* main = m_app->MainWindow();
        CSession& s = m_app->Session();
        auto* transcript = main->ChatPage()->Transcript();
        bool ok = true;
        if (cmd == "login") {
            std::string name;
            in >> name;
            auto* page = main->LoginPage();
            ok = Spin([&] { return page->ClassList()->count() == 1; });
            page->ClassList()->setCurrentRow(0);
            page->NameEdit()->setText(QString::fromStdString(name));
            page->PasswordEdit()->setText(QString::fromStdString("pw-" + name));
            Button(page, 1008)->click();
            ok = ok && Spin([&] { return s.m_state == STATE_LOGGED_IN; });
            Reply(ok ? "ok" : "fail login " + main->StatusText().toStdString());
        } else if (cmd == "chat") {
            std::string name;
            in >> name;
            auto* list = main->UsersPage()->Individuals();
            const QString row = QString::fromStdString(name) + "\tAvailable\tLobby";
            ok = Spin([&] { return !list->findItems(row, Qt::MatchExactly).isEmpty(); });
            if (ok) {
                list->setCurrentItem(list->findItems(row, Qt::MatchExactly)[0]);
                Button(main->UsersPage(), 1020)->click();
            }
            ok = ok && Spin([&] { return s.m_state == STATE_IN_CHAT; });
            Reply(ok ? "ok" : "fail chat");
        } else if (cmd == "in-chat") {
            Reply(Spin([&] { return s.m_state == STATE_IN_CHAT; }) ? "ok" : "fail in-chat");
        } else if (cmd == "still-in-chat") {
            // Asked between rows: a chat lost on the way (a reconnection
            // ends it) is named where it went, not by the next row's wait.
            Reply(s.m_state == STATE_IN_CHAT
                      ? "ok"
                      : "fail chat lost: " + main->StatusText().toStdString());
        } else if (cmd == "expect-file") {
            std::string from;
            in >> from;
            // In a chat of two the line names the one who sent it.
            const QString arrived = QStringLiteral("A file from %1 arrived:").arg(QString::fromStdString(from));
            const int before = Count(transcript->toPlainText(), arrived);
            Reply("armed");
            ok = Spin([&] { return Count(transcript->toPlainText(), arrived) > before; });
            Reply(ok ? Time(Now()) : "fail file");
        } else if (cmd == "send-file") {
            std::string path;
            in >> path;
            m_asks.openFiles = {QString::fromStdString(path)};
            const int before = Count(transcript->toPlainText(), "You sent a file:");
            const double t0 = Now();
            Button(main->ChatPage(), 1038)->click();
            const int failed = Count(transcript->toPlainText(), "could not be sent");
            ok = Spin([&] {
                const QString text = transcript->toPlainText();
                return Count(text, "You sent a file:") > before ||
                       Count(text, "could not be sent") > failed;
            });
            ok = ok && Count(transcript->toPlainText(), "could not be sent") == failed;
            Reply(ok ? Time(t0) + " " + Time(Now()) : "fail send-file");
        } else if (cmd == "compose") {
            std::string to, path;
            in >> to >> path;
            Button(main->MessagesPage(), 1027)->click();
            CComposeDlg& compose = m_app->ComposeDialog();
            findControlAs<QLineEdit>(compose.Window(), 1054)->setText("Big attachment");
            findControlAs<QPlainTextEdit>(compose.Window(), 1050)->setPlainText("see the file");
            auto* recipients = findControlAs<QListWidget>(compose.Window(), 1086);
            const auto rows = recipients->findItems(QString::fromStdString(to), Qt::MatchExactly);
            if (rows.size() != 1) {
                Reply("fail recipient");
                return;
            }
            rows[0]->setSelected(true);
            m_asks.openFiles = {QString::fromStdString(path)};
            Button(compose.Window(), 5)->click(); // attach the file
            const double t0 = Now();
            Button(compose.Window(), 1052)->click(); // Send
            ok = Spin([&] { return !compose.Exists() && main->StatusText() == "Ready"; });
            Reply(ok ? Time(t0) + " " + Time(Now()) : "fail compose");
        } else if (cmd == "expect-message") {
            auto* list = main->MessagesPage()->MessageList();
            const int before = list->count();
            Reply("armed");
            ok = Spin([&] { return list->count() > before; });
            Reply(ok ? Time(Now()) : "fail message");
        } else if (cmd == "read") {
            auto* list = main->MessagesPage()->MessageList();
            list->setCurrentRow(0);
            CReadMsgDlg& read = m_app->ReadDialog();
            const double t0 = Now();
            Button(main->MessagesPage(), 1026)->click();
            ok = Spin([&] {
                return read.Exists() &&
                       findControlAs<QListWidget>(read.Window(), 1079)->count() == 1;
            });
            Reply(ok ? Time(t0) + " " + Time(Now()) : "fail read");
        } else if (cmd == "expect-board") {
            int w = 0, h = 0;
            in >> w >> h;
            CWhiteboardDlg& board = s.Whiteboard().WhiteboardDlg(0);
            Reply("armed");
            ok = Spin([&] {
                return board.Exists() && board.LaidOut() && board.Picture().size() == QSize(w, h);
            });
            Reply(ok ? Time(Now()) : "fail board");
        } else if (cmd == "board") {
            std::string path;
            in >> path;
            m_asks.selections = {2}; // a picture from a file
            m_asks.openFiles = {QString::fromStdString(path)};
            const double t0 = Now();
            Button(main->ChatPage(), 1029)->click();
            ok = Spin([&] { return s.Whiteboard().WhiteboardDlg(0).Exists(); });
            Reply(ok ? Time(t0) + " " + Time(Now()) : "fail board");
        } else if (cmd == "pad-open") {
            Button(main->ChatPage(), 1039)->click();
            Reply(Spin([&] { return m_app->TextPadDialog().Exists(); }) ? "ok" : "fail pad");
        } else if (cmd == "pad-wait") {
            Reply(Spin([&] { return m_app->TextPadDialog().Exists(); }) ? "ok" : "fail pad");
        } else if (cmd == "pad-control") {
            CTextPadDlg& pad = m_app->TextPadDialog();
            Button(pad.Window(), 1042)->click();
            Reply(Spin([&] { return !pad.Field()->isReadOnly(); }) ? "ok" : "fail control");
        } else if (cmd == "expect-text") {
            int chars = 0;
            in >> chars;
            CTextPadDlg& pad = m_app->TextPadDialog();
            Reply("armed");
            // The document's length is kept, not counted: a cheap question.
            ok = Spin([&] {
                return pad.Exists() && !pad.Loading() &&
                       pad.Field()->document()->characterCount() > chars;
            });
            Reply(ok ? Time(Now()) : "fail text");
        } else if (cmd == "pad-load") {
            std::string path;
            in >> path;
            CTextPadDlg& pad = m_app->TextPadDialog();
            auto* open = findControlAs<QAction>(pad.Window(), 32776);
            if (!open) {
                Reply("fail no Open");
                return;
            }
            m_asks.openFiles = {QString::fromStdString(path)};
            const double t0 = Now();
            open->trigger();
            Reply(Time(t0) + " " + Time(Now()));
        } else if (cmd == "gap") {
            double from = 0, to = 0;
            in >> from >> to;
            Reply(Time(m_probe.LongestGap(from, to)));
        } else if (cmd == "warnings") {
            Reply(m_asks.Warnings().join(" | ").toStdString() + ".");
        } else if (cmd == "quit") {
            Reply("bye");
            // Not quit(): the main window would ask before closing. The
            // client goes with the loop's end, its temporary store with it.
            QCoreApplication::exit(0);
        } else {
            Reply("fail unknown " + cmd);
        }
    }

private:
    LoopProbe m_probe;
    ScriptedPrompter m_asks;
    std::unique_ptr<CApp> m_app;
};

// A client process: commands come on stdin, one a line; answers go to fd 3.
int RunClient() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "bench_slow_link";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    Client client;
    if (!client.Start()) {
        Reply("fail start");
        return 1;
    }
    Reply("started");
    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            commands.setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buf, std::size_t(n));
        // One command at a time; the ones behind it wait for their turn.
        commands.setEnabled(false);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            client.Run(line);
        }
        commands.setEnabled(true);
    });
    return app.exec();
}

// ------------------------------------------------------------ conductor side

class ClientProcess {
public:
    ClientProcess(const std::string& name, const std::string& dir) : m_name(name) {
        int in[2], out[2];
        // Close-on-exec: the next client inherits none of this one's pipes.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            // dup2 clears close-on-exec on the copies, which the client keeps.
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], kReplyFd);
            if (::chdir(dir.c_str()) != 0)
                std::_Exit(5);
            ::execl("/proc/self/exe", "bench_slow_link", "--client", static_cast<char*>(nullptr));
            std::_Exit(6);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~ClientProcess() {
        Send("quit");
        ::close(m_in);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        ::close(m_out);
    }

    void Send(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) != ssize_t(text.size()))
            Fail("cannot write to " + m_name);
    }
    std::string Answer() {
        for (;;) {
            const auto nl = m_buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                if (line.rfind("fail", 0) == 0)
                    Fail(m_name + ": " + line);
                return line;
            }
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, kWaitMs) <= 0)
                Fail(m_name + " did not answer");
            char buf[4096];
            const ssize_t n = ::read(m_out, buf, sizeof buf);
            if (n <= 0)
                Fail(m_name + " ended");
            m_buf.append(buf, std::size_t(n));
        }
    }
    std::string Ask(const std::string& line) {
        Send(line);
        return Answer();
    }
    // A command answered with two times: when it began and ended.
    std::pair<double, double> Span(const std::string& line) {
        std::istringstream in(Ask(line));
        double a = 0, b = 0;
        in >> a >> b;
        return {a, b};
    }
    double Gap(double from, double to) { return std::stod(Ask("gap " + Time(from) + " " + Time(to))); }

    [[noreturn]] static void Fail(const std::string& why) {
        std::fprintf(stderr, "bench_slow_link: %s\n", why.c_str());
        std::exit(1);
    }

private:
    std::string m_name;
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buf;
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A client's folder: the settings file naming the class-list server,
// encryption required, and both servers' certificates trusted.
std::string ClientDir(const std::string& root, const std::string& name, int classListPort,
                      const std::string& listFingerprint, int classPort,
                      const std::string& classFingerprint) {
    const std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    WriteFile(dir + "/qln.ini", "127.0.0.1:" + std::to_string(classListPort));
    WriteFile(dir + "/encryption.ini", "encryption = required\n");
    WriteFile(dir + "/known_servers", "127.0.0.1 " + std::to_string(classListPort) + " " +
                                          listFingerprint + "\n127.0.0.1 " +
                                          std::to_string(classPort) + " " + classFingerprint +
                                          "\n");
    return dir;
}

struct Row {
    std::string name;
    double seconds;      // the transfer, as the user sees it end
    double lineSeconds;  // what the relay needs for the bytes it carried
    std::int64_t bytes;  // carried in the busier direction
    double aliceStall;   // longest time without alice's event loop (she sends)
    double bobStall;     // and bob's (he receives, and reads the message)
};

void Print(const Row& r) {
    std::printf("%s_bytes: %lld\n", r.name.c_str(), static_cast<long long>(r.bytes));
    std::printf("%s_stall_alice_ms: %.0f\n", r.name.c_str(), r.aliceStall * 1000);
    std::printf("%s_stall_bob_ms: %.0f\n", r.name.c_str(), r.bobStall * 1000);
    std::printf("%s_line_s: %.2f\n", r.name.c_str(), r.lineSeconds);
    std::printf("%s_s: %.2f\n", r.name.c_str(), r.seconds);
    std::printf("%s_ratio: %.2f\n", r.name.c_str(), r.seconds / r.lineSeconds);
    std::fflush(stdout);
}

int RunConductor(std::int64_t rate) {
    ::signal(SIGPIPE, SIG_IGN);
    // The class's own server, behind the slow link; the class-list server
    // (fast, not measured) names the link's end as the class's address.
    // It sends keepalives as a server does by default: the clients take a
    // server that sends nothing for 45 s as lost, and alice, who only sends,
    // would otherwise hear nothing for longer than that.
    TestServer classServer(
        [](ServerConfig& cfg) { cfg.limits.pingIntervalSec = Limits{}.pingIntervalSec; });
    Relay link(classServer.Port());
    link.SetRate(rate);
    TestServer classList([&](ServerConfig& cfg) {
        cfg.classes[0].served = false;
        cfg.classes[0].port = link.Port();
    });
    const std::string root = MakeTempDir();
    auto dir = [&](const char* name) {
        return ClientDir(root, name, classList.ClassListPort(), classList.server->Fingerprint(),
                         link.Port(), classServer.server->Fingerprint());
    };
    ClientProcess alice("alice", dir("alice")), bob("bob", dir("bob"));
    alice.Answer(); // started
    bob.Answer();
    alice.Ask("login alice");
    bob.Ask("login bob");
    alice.Ask("chat bob");
    bob.Ask("in-chat");

    const std::string files = root + "/files";
    std::filesystem::create_directories(files);
    const std::string big = files + "/big.bin";
    WriteFile(big, PatternBytes(20u << 20, 7));
    QImage picture(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 37) & 255, (y * 11) & 255, ((x + y) * 5) & 255));
    const std::string board = files + "/picture.bmp";
    if (!WriteBitmapToPath(board, picture, 24))
        ClientProcess::Fail("cannot write the picture");
    std::string text;
    const std::size_t textBytes = 4u << 20;
    text.reserve(textBytes);
    for (int line = 0; text.size() < textBytes; ++line) {
        std::string l = "Line " + std::to_string(line) + " of the reading list:";
        l.resize(79, '.');
        text += l.substr(0, std::min<std::size_t>(79, textBytes - text.size() - 1)) + "\n";
    }
    const std::string pad = files + "/notes.txt";
    WriteFile(pad, text);

    std::printf("rate_bytes_per_s: %lld\n", static_cast<long long>(rate));
    auto carried = [&] { return std::pair{link.CarriedUp(), link.CarriedDown()}; };
    auto lineOf = [&](std::pair<std::int64_t, std::int64_t> a,
                      std::pair<std::int64_t, std::int64_t> b) {
        const std::int64_t bytes = std::max(b.first - a.first, b.second - a.second);
        return std::pair{bytes, link.LineTime(bytes).count()};
    };

    // Each transfer ends when the other side has it (the server lists a
    // stored message only once it has all of it); both event loops are
    // watched over that whole time. The sender's own "done" (the transcript
    // line, the compose window closed) comes earlier by what the sockets
    // still hold.
    // Alice starts it, bob (armed first) tells when he has it.
    auto crossing = [&](const std::string& name, const std::string& arm,
                        const std::string& start) {
        const auto before = carried();
        bob.Ask(arm);
        const auto [t0, done] = alice.Span(start);
        const double end = std::stod(bob.Answer());
        const auto [bytes, line] = lineOf(before, carried());
        Print({name, end - t0, line, bytes, alice.Gap(t0, end), bob.Gap(t0, end)});
        std::printf("%s_sender_done_s: %.2f\n", name.c_str(), done - t0);
        std::fflush(stdout);
        alice.Ask("still-in-chat");
        bob.Ask("still-in-chat");
    };
    // A chat file: up from alice and down to bob at once.
    crossing("chat_file_20MiB", "expect-file alice", "send-file " + big);
    // A stored message with the same file attached, sent...
    crossing("message_send_20MiB", "expect-message", "compose bob " + big);
    { // ... and read back by bob (the reader is the receiver here).
        const auto before = carried();
        const auto [t0, t1] = bob.Span("read");
        const auto [bytes, line] = lineOf(before, carried());
        Print({"message_read_20MiB", t1 - t0, line, bytes, alice.Gap(t0, t1), bob.Gap(t0, t1)});
        alice.Ask("still-in-chat");
        bob.Ask("still-in-chat");
    }
    // A whiteboard opened from a 1920x1080 picture.
    crossing("whiteboard_1920x1080", "expect-board 1920 1080", "board " + board);
    // A 4 MiB text opened into the TextPad by its holder.
    alice.Ask("pad-open");
    bob.Ask("pad-wait");
    alice.Ask("pad-control");
    crossing("textpad_4MiB", "expect-text " + std::to_string(text.size()), "pad-load " + pad);
    const std::string aliceWarnings = alice.Ask("warnings"), bobWarnings = bob.Ask("warnings");
    if (aliceWarnings != "." || bobWarnings != ".")
        std::printf("warnings: alice %s bob %s\n", aliceWarnings.c_str(), bobWarnings.c_str());
    std::printf("aim: ratio at most 1.10, stall at most 50 ms\n");
    std::filesystem::remove_all(root);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--client")
        return RunClient();
    const std::int64_t rate = argc > 1 ? std::atoll(argv[1]) : 1000000;
    return RunConductor(rate > 0 ? rate : 1000000);
}
