// Network window, connection globals and the connect worker.
#include "net/NetworkWindow.h"

#include "net/ServerLink.h"
#include "session/CSession.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

std::string g_connectHost;
std::int32_t g_connectPort = 0;
int g_connectTicks = 0;
int g_connectTickLimit = 20;
int g_connectTickMs = 1000;
std::shared_ptr<ConnectAttempt> g_connectAttempt;
HostResolver g_resolveHost = ResolveHostDefault;

namespace {
// A worker still inside a slow look-up may outlive the application; the
// mutex is never destroyed so its last report can still take it safely.
std::mutex& WindowMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
CNetworkWindow* g_networkWindow = nullptr; // guarded by WindowMutex()

QString ErrnoWarning(int err) {
    switch (err) {
    case EINVAL:
        return QStringLiteral("WSAEINVAL");
    case EINPROGRESS:
        return QStringLiteral("WSAEINPROGRESS");
    case ENOTSOCK:
        return QStringLiteral("WSAENOTSOCK");
    case ENETDOWN:
        return QStringLiteral("WSAENETDOWN");
    default:
        return QStringLiteral("Other error.");
    }
}
} // namespace

bool ResolveHostDefault(const std::string& host, in_addr& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (!host.empty() && ::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result) {
        out = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr;
        ::freeaddrinfo(result);
        return true;
    }
    // A dotted address needs no reverse look-up here: reading it is enough.
    return ::inet_pton(AF_INET, host.c_str(), &out) == 1;
}

CNetworkWindow::CNetworkWindow(CSession& session) : m_session(session) {
    g_connectTickLimit = 20;
    m_timer.setInterval(g_connectTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_session.OnTimerTick(); });
    std::lock_guard lock(WindowMutex());
    g_networkWindow = this;
}

CNetworkWindow::~CNetworkWindow() {
    {
        std::lock_guard lock(WindowMutex());
        g_networkWindow = nullptr;
    }
    m_timer.stop();
    g_connectTicks = 0;
}

void CNetworkWindow::StartTimer() {
    m_timer.start(g_connectTickMs);
}

void CNetworkWindow::StopTimer() {
    m_timer.stop();
}

bool CNetworkWindow::Post(std::function<void()> fn) {
    std::lock_guard lock(WindowMutex());
    if (!g_networkWindow)
        return false;
    QMetaObject::invokeMethod(g_networkWindow, std::move(fn), Qt::QueuedConnection);
    return true;
}

void CNetworkWindow::PostAndWait(std::function<void()> fn) {
    // The promise lives in the posted call; if the window goes away first the
    // call is destroyed unrun, the promise breaks and the wait ends.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    bool posted = Post([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    done.reset();
    if (posted)
        finished.wait();
}

void ConnectWorker(std::shared_ptr<ConnectAttempt> a, CSession* session) {
    // Reports a failure that ends the attempt: the warning (unless the attempt
    // was given up meanwhile) and the end of the connect timer.
    auto fail = [&](const QString& warning) {
        CNetworkWindow::Post([a, session, warning] { session->OnWorkerWarning(a, warning); });
        a->running = false;
    };
    auto quiet = [&] {
        CNetworkWindow::Post([a, session] { session->OnWorkerDone(a); });
        a->running = false;
    };

    if (!CServerLink::InitSockets())
        return fail(QStringLiteral("Net init didn't work"));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return fail(QStringLiteral("Can't open socket"));

    in_addr addr{};
    bool resolved = a->resolve(a->host, addr);
    if (!resolved || a->cancel) {
        ::close(fd);
        if (a->cancel)
            return quiet();
        // The GUI handler waits for `running` to clear, so clear it first.
        CNetworkWindow::Post([a, session] { session->OnWorkerDone(a); });
        a->running = false;
        CNetworkWindow::PostAndWait([a, session] { session->OnConnectUnresolved(a); });
        return;
    }

    // A port outside 0..65535 (a hand-edited "qln.ini") never reaches another
    // port by losing its high bits: it fails like a refused connect.
    const bool portInRange = a->port >= 0 && a->port <= kMaxPort;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(portInRange ? a->port : 0));
    sa.sin_addr = addr;

    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        int err = errno;
        ::close(fd);
        return fail(ErrnoWarning(err));
    }
    int status = ECONNREFUSED;
    if (portInRange) {
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        // 0: connected at once; -1: pending; otherwise the error of a connect
        // that failed at once, which is reported like a failed completion.
        status = rc == 0 ? 0 : (errno == EINPROGRESS ? -1 : errno);
    }
    if (!CNetworkWindow::Post(
            [a, session, fd, status] { session->OnConnectStarted(a, fd, status); }))
        ::close(fd);
    a->running = false;
}
