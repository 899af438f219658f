// Arbitrary frames and bodies into a real CSession with its real windows
// offscreen and the scripted prompter answering every question. The bytes
// arrive on a socket as from a class server, so every handler in the opcode
// table (whatever feature it belongs to) is reached through Dispatch, reads
// its fields and bodies, asks its questions and sends its answers.
// Input: byte 0 picks the state and the answers, the rest is the stream.
#include "FuzzCommon.h"
#include "app/App.h"
#include "app/MainDlg.h"
#include "messages/TempStore.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "session/CSession.h"
#include "support/ScriptedPrompter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>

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
        while (g_connectAttempt && g_connectAttempt->running && t.elapsed() < 5000)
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

Harness& TheHarness() {
    static int argc = 1;
    static char name[] = "fuzz_session";
    static char* argv[] = {name, nullptr};
    static QApplication* qapp = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (::chdir(FuzzDir().c_str()) != 0)
            std::abort();
        WriteInput("qln.ini", reinterpret_cast<const std::uint8_t*>("127.0.0.1:1"), 11);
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
    session.m_userName = "pat";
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

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        std::abort();
    const int server = pair[0];
    ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    CServerLink& link = h.app->Link();
    link.Adopt(pair[1]);
    link.WatchRead();
    // The stream, then the end of it: a body cut short ends as a failed receive.
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::size_t sent = 0;
    const std::size_t total = size - 1;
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
            if (sent == total)
                ::shutdown(server, SHUT_WR);
        } else if (total == 0) {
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
