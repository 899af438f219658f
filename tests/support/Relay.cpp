// The recording relay and TLS front of the encryption tests.
#include "support/Relay.h"

#include "tls/Tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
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

Relay::~Relay() {
    m_stop = true;
    m_thread.join();
    for (auto& t : m_pumps)
        t.join();
    close(m_listen);
}

void Relay::SetFront(std::shared_ptr<tls::Context> front) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_front = std::move(front);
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
        m_pumps.emplace_back([this, fd, front] { Pump(fd, front); });
    }
}

void Relay::Pump(int client, std::shared_ptr<tls::Context> front) {
    int server = ConnectTo(m_target);
    std::unique_ptr<tls::Session> session;
    if (front)
        session = tls::Session::Accept(*front, client);
    char buf[65536];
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
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (!(session && session->Pending()) && poll(p, 2, 20) <= 0)
            continue;
        if ((session && session->Pending()) || p[0].revents) {
            if (session) {
                tls::Io io;
                std::size_t n = session->Read(buf, sizeof buf, io);
                if (n > 0)
                    open = SendAll(server, buf, n);
                else if (io == tls::Io::Closed || io == tls::Io::Error)
                    open = false;
            } else {
                ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_captured.append(buf, std::size_t(n));
                }
                open = (n > 0 && SendAll(server, buf, std::size_t(n))) ||
                       (n < 0 && errno == EAGAIN);
            }
        }
        if (open && p[1].revents) {
            ssize_t n = recv(server, buf, sizeof buf, 0);
            if (n > 0 && !session) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_captured.append(buf, std::size_t(n));
            }
            if (n > 0)
                open = session ? TlsSendAll(*session, client, buf, std::size_t(n))
                               : SendAll(client, buf, std::size_t(n));
            else
                open = n < 0 && errno == EAGAIN;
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
