// Network window and the connect worker.
#include "net/NetworkWindow.h"

#include "net/ServerLink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A path that dies under the connection (a Wi-Fi that went away, a NAT that
// forgot it) is found by the kernel too: keepalive probes after 30 s of
// quiet, and data the server does not acknowledge for 45 s ends the
// connection instead of waiting the kernel's 15 minutes of retransmissions.
constexpr int kKeepIdleSec = 30;
constexpr int kKeepIntervalSec = 5;
constexpr int kKeepCount = 3;
constexpr unsigned kUserTimeoutMs = 45'000;

void SetDeadPathOptions(int fd) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    int idle = kKeepIdleSec, interval = kKeepIntervalSec, count = kKeepCount;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    unsigned timeout = kUserTimeoutMs;
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout);
}
} // namespace

CNetworkWindow::CNetworkWindow(CConnection& connection)
    : m_conn(connection), m_mailbox(connection.Mailbox()) {
    m_mailbox->SetTarget(this);
}

CNetworkWindow::~CNetworkWindow() {
    m_mailbox->SetTarget(nullptr);
    m_conn.StopTicking();
    m_conn.ResetTicks();
}

int StartNonBlockingConnect(NetAddress address, std::int32_t port, int& status, int& error) {
    error = 0;
    int fd = ::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    SetDeadPathOptions(fd);
    // A port outside 0..65535 (a hand-edited "qln.ini") never reaches another
    // port by losing its high bits: it fails like a refused connect.
    const bool portInRange = port >= 0 && port <= kMaxPort;
    const auto netPort = htons(static_cast<std::uint16_t>(portInRange ? port : 0));
    if (address.family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.addr)->sin6_port = netPort;
    else
        reinterpret_cast<sockaddr_in*>(&address.addr)->sin_port = netPort;
    status = ECONNREFUSED;
    if (portInRange) {
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address.addr), address.length);
        // 0: connected at once; -1: pending; otherwise the error of a connect
        // that failed at once, which is reported like a failed completion.
        status = rc == 0 ? 0 : (errno == EINPROGRESS ? -1 : errno);
    }
    return fd;
}

void ConnectWorker(std::shared_ptr<CConnection::Attempt> a, std::shared_ptr<CMailbox> mailbox,
                   std::shared_ptr<const ConnectReports> reports) {
    // Reports a failure that ends the attempt: the warning (unless the attempt
    // was given up meanwhile) and the end of the connect timer.
    auto fail = [&](const QString& warning) {
        mailbox->Post([a, reports, warning] { reports->warning(a, warning); });
        a->running = false;
    };
    auto quiet = [&] {
        mailbox->Post([a, reports] { reports->done(a); });
        a->running = false;
    };

    if (!CServerLink::InitSockets())
        return fail(QStringLiteral("Net init didn't work"));

    std::vector<NetAddress> addresses;
    bool resolved = a->resolve(a->host, addresses) && !addresses.empty();
    if (!resolved || a->cancel) {
        if (a->cancel)
            return quiet();
        // The GUI handler waits for `running` to clear, so clear it first.
        mailbox->Post([a, reports] { reports->done(a); });
        a->running = false;
        mailbox->PostAndWait([a, reports] { reports->unresolved(a); });
        return;
    }

    int status = 0;
    int error = 0;
    int fd = StartNonBlockingConnect(addresses.front(), a->port, status, error);
    if (fd < 0)
        return fail(QStringLiteral("Can't open socket"));
    addresses.erase(addresses.begin());
    if (!mailbox->Post([a, reports, fd, status, rest = std::move(addresses)]() mutable {
            reports->started(a, fd, status, std::move(rest));
        }))
        ::close(fd);
    a->running = false;
}
