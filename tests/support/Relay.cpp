// The recording relay and TLS front of the encryption tests.
#include "support/Relay.h"

#include "tls/Tls.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Passes bytes between clients and a loopback port, either unchanged while recording them or as
// the TLS end that forwards plaintext. Run accepts connections and starts one Pump thread for
// each, which opens its own connection to the target and serves both directions in turn. The
// sockets in a pump are non-blocking, so the send helpers wait with poll whenever one cannot go
// on. m_mutex guards the recording and the context for new connections, and m_stop ends the loops.
int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// True also when poll reports an error or hang-up; the caller's next socket call then finds out
// which. False after 5 seconds without an event.
bool WaitFd(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, 5000) > 0;
}

bool SendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w > 0) {
            data += w;
            n -= std::size_t(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFd(fd, POLLOUT))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Waits for the direction the session asks for, because a TLS write may first have to read from
// the peer.
bool TlsSendAll(tls::Session& s, int fd, const char* data, std::size_t n) {
    while (n > 0) {
        tls::Io io;
        std::size_t w = s.Write(data, n, io);
        if (w > 0) {
            data += w;
            n -= w;
        } else if (io == tls::Io::WantWrite || io == tls::Io::WantRead) {
            if (!WaitFd(fd, io == tls::Io::WantWrite ? POLLOUT : POLLIN))
                return false;
        } else {
            return false;
        }
    }
    return true;
}
} // namespace

Relay::Relay(int targetPort, std::shared_ptr<tls::Context> front)
    : m_target(targetPort), m_front(std::move(front)) {
    // Non-blocking, so that accept4 returns if a client has gone since poll reported it, and Run
    // gets back to checking m_stop.
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 16);
    socklen_t len = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
}

// The accepting thread is joined first because it is the one that adds to m_pumps; after that the
// list can be walked without a lock.
Relay::~Relay() {
    m_stop = true;
    m_thread.join();
    for (auto& t : m_pumps)
        t.join();
    close(m_listen);
}

// Running pumps keep the context they started with, as each holds its own shared pointer.
void Relay::SetFront(std::shared_ptr<tls::Context> front) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_front = std::move(front);
}

void Relay::SetRate(std::int64_t bytesPerSecond) {
    m_rate = bytesPerSecond;
    // Accepted connections inherit the listening socket's buffer size; set
    // before they are made, it also bounds the window the client is offered.
    const int bytes = bytesPerSecond > 0 ? 64 * 1024 : 0;
    if (bytes > 0)
        setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::string Relay::Captured() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_captured;
}

void Relay::Run() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        ++m_accepted;
        std::shared_ptr<tls::Context> front;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            front = m_front;
        }
        const std::int64_t rate = m_rate;
        m_pumps.emplace_back([this, fd, front, rate] { Pump(fd, front, rate); });
    }
}

namespace {
using Clock = std::chrono::steady_clock;

// One direction's share of a paced link: when it may carry its next slice.
struct Pace {
    std::int64_t rate = 0; // bytes a second; 0: unpaced
    Clock::time_point due = Clock::now();

    std::size_t Slice(std::size_t buffer) const {
        return rate > 0 ? std::min(buffer, std::size_t(std::max<std::int64_t>(1, rate / 100)))
                        : buffer;
    }
    bool Ready(Clock::time_point now) const { return rate == 0 || now >= due; }
    // n bytes went: the link is busy with them for n / rate seconds, from
    // now or from the end of the slice before, whichever is later (an idle
    // link saves no credit for a burst).
    void Carried(std::size_t n, Clock::time_point now) {
        if (rate > 0)
            due = std::max(due, now) + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(double(n) / rate));
    }
    int WaitMs(Clock::time_point now) const {
        if (Ready(now))
            return 20;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        return int(std::clamp<std::int64_t>(ms + 1, 1, 20));
    }
};
} // namespace

void Relay::Pump(int client, std::shared_ptr<tls::Context> front, std::int64_t rate) {
    int server = ConnectTo(m_target);
    std::unique_ptr<tls::Session> session;
    if (front)
        session = tls::Session::Accept(*front, client);
    char buf[65536];
    Pace up{rate}, down{rate};
    bool open = server >= 0;
    while (open && !m_stop) {
        if (session && !session->Established()) {
            tls::Io io = session->Handshake();
            if (io == tls::Io::Error)
                break;
            if (io != tls::Io::Done) {
                WaitFd(client, io == tls::Io::WantWrite ? POLLOUT : POLLIN);
                continue;
            }
        }
        Clock::time_point now = Clock::now();
        const bool upReady = up.Ready(now), downReady = down.Ready(now);
        // A direction not yet due is not read: its bytes wait in the
        // sender's socket, as they would behind a slow line.
        pollfd p[2] = {{client, short(upReady ? POLLIN : 0), 0},
                       {server, short(downReady ? POLLIN : 0), 0}};
        const bool pending = upReady && session && session->Pending();
        if (!pending && poll(p, 2, std::min(up.WaitMs(now), down.WaitMs(now))) <= 0)
            continue;
        now = Clock::now();
        if (pending || p[0].revents) {
            const std::size_t want = up.Slice(sizeof buf);
            if (session) {
                tls::Io io;
                std::size_t n = session->Read(buf, want, io);
                if (n > 0) {
                    open = SendAll(server, buf, n);
                    m_up += std::int64_t(n);
                    up.Carried(n, now);
                } else if (io == tls::Io::Closed || io == tls::Io::Error) {
                    open = false;
                }
            } else {
                ssize_t n = recv(client, buf, want, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_captured.append(buf, std::size_t(n));
                }
                open = (n > 0 && SendAll(server, buf, std::size_t(n))) ||
                       (n < 0 && errno == EAGAIN);
                if (n > 0) {
                    m_up += n;
                    up.Carried(std::size_t(n), now);
                }
            }
        }
        if (open && p[1].revents) {
            ssize_t n = recv(server, buf, down.Slice(sizeof buf), 0);
            if (n > 0 && !session) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_captured.append(buf, std::size_t(n));
            }
            if (n > 0) {
                open = session ? TlsSendAll(*session, client, buf, std::size_t(n))
                               : SendAll(client, buf, std::size_t(n));
                m_down += n;
                down.Carried(std::size_t(n), now);
            } else {
                open = n < 0 && errno == EAGAIN;
            }
        }
    }
    if (session)
        session->Shutdown();
    close(client);
    if (server >= 0)
        close(server);
}

std::shared_ptr<tls::Context> TestServerContext(const std::string& name, bool expired) {
    std::string error;
    const std::string cert = name + "-cert.pem", key = name + "-key.pem";
    const long day = 24 * 3600;
    if (!tls::MakeSelfSigned(cert, key, name, "IP:127.0.0.1", error, expired ? -30 * day : -3600,
                             expired ? -day : tls::kTenYears))
        return nullptr;
    return std::shared_ptr<tls::Context>(tls::Context::Server(cert, key, error).release());
}
