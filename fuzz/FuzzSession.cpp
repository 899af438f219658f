// Arbitrary frames and bodies into a real CSession with its real windows
// offscreen and the scripted prompter answering every question. The bytes
// arrive on a socket as from a class server, so every handler in the opcode
// table (whatever feature it belongs to) is reached through Dispatch, reads
// its fields and bodies, asks its questions and sends its answers.
// Input: byte 0 picks the state (bits 0-1) and the answers (bits 4-5); bit 6
// connects through the client's own connect path to a listener (class list
// request or login) instead of handing it a connected socket, plainly, or
// with bit 2 encryption required, so that the stream meets the client's TLS
// handshake instead; there bit 3 makes the attempt time out at its first
// tick (ticks are a millisecond here, not a second). Bit 7 has the user act
// once the stream is in: Reply on a message shown, and TextPad Open of a
// user file holding the stream's bytes. The rest is the stream.
#include "FuzzCommon.h"
#include "textpad/TextPad.h"
#include "app/App.h"
#include "app/Encryption.h"
#include "app/MainDlg.h"
#include "net/Connection.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "session/CSession.h"
#include "store/TempStore.h"
#include "support/ScriptedPrompter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace {
// Inputs handled by one client before it is made anew, so that state
// collected by earlier inputs cannot pile up.
constexpr int kInputsPerClient = 200;

struct Harness {
    ScriptedPrompter prompter;
    std::unique_ptr<CApp> app;
    int inputs = 0;

    void Renew() {
        const std::string store = g_tempStoreDir;
        app.reset();
        RemoveStore(store);
        prompter = ScriptedPrompter();
        app = std::make_unique<CApp>(&prompter);
        app->Start();
        // The start-up connection has nowhere to go (the settings name a
        // closed port); wait until it has given up.
        QElapsedTimer t;
        t.start();
        auto attempt = app->Session().Connection().CurrentAttempt();
        while (attempt && attempt->running && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        inputs = 0;
    }

    // Files a handler put into the store without listing them stay behind
    // when the client ends; the fuzzer must not fill the temporary directory.
    static void RemoveStore(const std::string& store) {
        if (store.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(store, ignored);
    }
};

// A loopback listener for the connect path, made once.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port = ntohs(a.sin_port);
    }
};

Listener& TheListener() {
    static Listener* l = new Listener;
    return *l;
}

// Connects the client the way the program does (worker, non-blocking
// connect, completion, first frame); the server's end of the connection, or
// -1 when the attempt did not get through.
int ConnectThroughTheClient(CApp& app, bool login, bool timeOut) {
    CSession& session = app.Session();
    // The connect's progress and time-out run on ticks: a millisecond each
    // here, so that an attempt that never gets through ends at once instead
    // of holding the fuzzer for seconds.
    CConnection::Settings& seams = session.Connection().Seams();
    seams.tickMs = 1;
    seams.tickLimit = timeOut ? 1 : 200;
    // Encrypted, the handshake runs out of time (it waits for the stream
    // until then); plain, the connect, behind a look-up slower than a tick
    // (the worker waits on its own thread, not the window's).
    const bool slowLookUp = timeOut && ReadEncryptionMode() == EncryptionMode::Off;
    seams.resolve = slowLookUp
                        ? HostResolver([](const std::string& host, std::vector<NetAddress>& out) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(3));
                              return ResolveHostDefault(host, out);
                          })
                        : HostResolver(ResolveHostDefault);
    Listener& l = TheListener();
    session.m_state = login ? STATE_LOGGED_OUT : STATE_CLASS_LIST;
    session.m_serverHost = "127.0.0.1";
    session.m_serverPort = l.port;
    if (login)
        session.m_loginText = "Physics\npat\npw\n";
    // As every caller does: whatever connection there was (the start-up's,
    // perhaps still connecting) is closed first.
    session.CloseConnection();
    // A connection of an earlier attempt that timed out before it was
    // accepted must not be taken for this one's.
    for (int stale; (stale = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        ::close(stale);
    session.BeginConnect();
    // Until the client reads frames, or, encrypted, has sent its hello and
    // waits for the server's (the stream then goes into the handshake;
    // unless the attempt is to time out, which it then does first), or the
    // attempt has ended.
    CServerLink& link = app.Link();
    QElapsedTimer t;
    t.start();
    int server = -1;
    auto waiting = [&] {
        if (session.Connection().CurrentState() == CConnection::State::Idle)
            return false;
        return server < 0 || !(link.Reading() || (link.Handshaking() && !timeOut));
    };
    while (t.elapsed() < 2000 && waiting()) {
        if (server < 0)
            server = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    if (server >= 0 && !link.IsOpen()) {
        ::close(server);
        server = -1;
    }
    if (login)
        session.m_state = STATE_LOGGED_IN; // as the snapshot would make it
    return server;
}

// What a user does once the stream is in: Forward on the message shown, and
// the TextPad's Open of a file holding `bytes`.
void ActAsTheUser(CApp& app, ScriptedPrompter& prompter, const char* bytes, std::size_t n) {
    CSession& session = app.Session();
    if (app.ReadDialog().Exists()) {
        session.Messages().BeginReply(CMessages::ReplyKind::Forward); // the reply that carries the attachments
        session.Messages().CancelCompose();
    }
    if (session.QuitRequested() || !app.Link().IsOpen())
        return;
    static const std::string file = FuzzDir() + "/user.txt";
    WriteInput(file, reinterpret_cast<const std::uint8_t*>(bytes), n);
    if (!session.TextPad().m_open)
        session.TextPad().OpenTextPad(false);
    session.TextPad().m_inControl = 1;
    prompter.openFiles = {QString::fromStdString(file)};
    session.TextPad().OpenTextPadFile();
}

Harness& TheHarness() {
    static int argc = 1;
    static char name[] = "fuzz_session";
    static char* argv[] = {name, nullptr};
    static QApplication* qapp = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (::chdir(FuzzDir().c_str()) != 0)
            std::abort();
        WriteInput("qln.ini", reinterpret_cast<const std::uint8_t*>("127.0.0.1:1"), 11);
        // The stream's end comes only once the user has acted (bit 7): a
        // body still waited for then ends as a stalled one, well within the
        // fuzzer's time-out.
        g_bodyStallMs = 1000;
        return new QApplication(argc, argv);
    }();
    (void)qapp;
    // Neither is ever destroyed: windows torn down by exit handlers after
    // Qt's own would crash the run at its very end.
    static Harness* h = [] {
        std::atexit([] { Harness::RemoveStore(g_tempStoreDir); });
        return new Harness;
    }();
    return *h;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    Harness& h = TheHarness();
    if (!h.app || h.app->Session().QuitRequested() || !h.app->MainWindow() ||
        ++h.inputs > kInputsPerClient)
        h.Renew();
    CSession& session = h.app->Session();
    const std::uint8_t control = data[0];
    h.prompter.defaultYesNo = control & 0x10;
    h.prompter.texts.assign(4, control & 0x20 ? std::optional<QString>(QStringLiteral("fuzz"))
                                              : std::nullopt);
    // A question stays up for a moment, as a user's would: frames that come
    // meanwhile are held (with their bodies) and keepalives answered.
    h.prompter.onShow = [](const QString&) {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    };
    session.m_userName = "pat";
    // No file names the mode: what the connect path does is this default.
    g_defaultEncryption = (control & 0x44) == 0x44 ? EncryptionMode::Required : EncryptionMode::Off;
    switch (control % 4) {
    case 0:
        session.m_state = STATE_CLASS_LIST;
        break;
    case 1:
        session.m_state = STATE_LOGGED_OUT;
        break;
    case 2:
        session.m_state = STATE_LOGGED_IN;
        break;
    default:
        session.m_state = STATE_LOGGED_IN;
        session.EnterChat("kim");
        break;
    }

    CServerLink& link = h.app->Link();
    int server = -1;
    if (control & 0x40) {
        server = ConnectThroughTheClient(*h.app, control & 1, control & 0x08);
        if (server < 0)
            return 0;
    } else {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            std::abort();
        server = pair[0];
        ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
        ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
        link.Adopt(pair[1]);
        link.WatchRead();
    }
    // The stream, then the end of it: a body cut short ends as a failed receive.
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::size_t sent = 0;
    const std::size_t total = size - 1;
    bool acted = !(control & 0x80);
    // Everything sent has been taken in and handled (a frame cut short
    // stays buffered until the stream ends).
    auto settled = [&] {
        int waiting = 0;
        return link.IsOpen() && !link.Frames().Ready() &&
               ::ioctl(link.Socket(), FIONREAD, &waiting) == 0 && waiting == 0;
    };
    auto drain = [&] {
        char sink[4096];
        while (::recv(server, sink, sizeof sink, 0) > 0) {
        }
    };
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000) {
        if (sent < total) {
            const ssize_t w = ::send(server, bytes + sent, total - sent, MSG_NOSIGNAL);
            if (w > 0)
                sent += static_cast<std::size_t>(w);
        } else if (!acted) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (settled()) {
                acted = true;
                ActAsTheUser(*h.app, h.prompter, bytes, total);
            }
        } else if (!link.PeerClosed()) {
            ::shutdown(server, SHUT_WR);
        }
        drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (session.QuitRequested() || !link.IsOpen())
            break;
        if (sent == total && link.PeerClosed() && link.Frames().Buffered() == 0)
            break;
    }
    drain();
    link.Close();
    ::close(server);
    QCoreApplication::processEvents();
    return 0;
}
