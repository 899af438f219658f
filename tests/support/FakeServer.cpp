// Fake class server on its own thread.
#include "support/FakeServer.h"

#include <algorithm>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Serves the clients from one thread that runs Run, while the test's thread talks to it through
// shared state under m_mutex. The sending methods queue commands and call Wake, which writes to a
// pipe so that poll returns early. Run carries the commands out in order on the latest connection,
// starting the next only when the bytes of the last are out. Received bytes gather per connection,
// and a closed connection stays in the list with fd -1, so indexes keep their meaning.
FakeServer::FakeServer(bool ipv6) {
    m_listen = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) {
        ::setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        // The zeroed address leaves the port 0, so the system picks a free one, which getsockname
        // reads back.
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin6_port);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listen, 8);
        socklen_t len = sizeof addr;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
    }
    // Non-blocking at both ends: Wake cannot hang on a full pipe, and the draining loop in Run
    // ends when the pipe is empty.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    // Started last, because Run uses the listener and the pipe from its first pass.
    m_thread = std::thread([this] { Run(); });
}

FakeServer::~FakeServer() {
    // Set before the wake-up, so the woken thread sees it; the descriptors are closed only after
    // the join, when nothing polls them.
    m_stop = true;
    Wake();
    m_thread.join();
    for (auto& c : m_connections)
        if (c.fd >= 0)
            ::close(c.fd);
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

std::vector<std::chrono::steady_clock::time_point> FakeServer::AcceptTimes() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& c : m_connections)
        times.push_back(c.accepted);
    return times;
}

int FakeServer::Accepted() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

// Stays true after CloseClient until the client closes too, as that shuts only the sending side.
bool FakeServer::ClientConnected() const {
    std::lock_guard lock(m_mutex);
    return !m_connections.empty() && m_connections.back().fd >= 0;
}

void FakeServer::SendBytes(std::string bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({Command::Bytes, std::move(bytes), 0});
        // Set under the same lock as the push, so Flush cannot see the queue filled but the server
        // idle.
        m_writing = true;
    }
    Wake();
}

void FakeServer::SendFrame(std::uint8_t opcode, std::string_view text) {
    SendBytes(EncodeFrame(opcode, text));
}

// Five bytes in pieces of 2 become 2, 2 and 1, each followed by a pause. `piece` must be at least
// 1 or the loop does not advance.
void FakeServer::SendInPieces(std::string bytes, std::size_t piece, int pauseMs) {
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < bytes.size(); i += piece) {
            m_commands.push_back({Command::Bytes, bytes.substr(i, piece), 0});
            m_commands.push_back({Command::Pause, {}, pauseMs});
        }
        m_writing = true;
    }
    Wake();
}

void FakeServer::CloseClient() {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({Command::Close, {}, 0});
        m_writing = true;
    }
    Wake();
}

// Not a queued command: it takes effect on the thread's next pass, ahead of anything still
// waiting.
void FakeServer::SetReading(bool on) {
    m_reading = on;
    Wake();
}

void FakeServer::ResetClient() {
    {
        std::lock_guard lock(m_mutex);
        m_commands.push_back({Command::Reset, {}, 0});
        m_writing = true;
    }
    Wake();
}

void FakeServer::SetReadPace(std::size_t bytes, int pauseMs) {
    m_readBytes = bytes;
    m_readPauseMs = pauseMs;
    Wake();
}

std::string FakeServer::Received(int index) const {
    std::lock_guard lock(m_mutex);
    if (m_connections.empty())
        return {};
    // With two connections, -1 becomes index 1; an index past the end gives an empty string.
    if (index < 0)
        index = static_cast<int>(m_connections.size()) - 1;
    if (index >= static_cast<int>(m_connections.size()))
        return {};
    return m_connections[static_cast<std::size_t>(index)].received;
}

// Decodes from the first byte on every call, so a frame still arriving is left out and appears in
// a later call.
std::vector<WireMessage> FakeServer::Frames(int index) const {
    FrameDecoder decoder;
    std::string bytes = Received(index);
    decoder.Feed(bytes.data(), bytes.size());
    std::vector<WireMessage> frames;
    WireMessage m;
    while (decoder.Next(m) == FrameDecoder::Result::Frame)
        frames.push_back(m);
    return frames;
}

std::size_t FakeServer::ReceivedSize() const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& c : m_connections)
        n += c.received.size();
    return n;
}

// Written means handed to the socket, not read by the client. Commands queued before any
// connection exists keep this waiting until one is accepted or the time runs out.
bool FakeServer::Flush(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return !m_writing; });
}

void FakeServer::Wake() {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &c, 1);
}

void FakeServer::Run() {
    std::string out; // bytes waiting to go to the latest connection
    while (!m_stop) {
        // Entries 0 and 1 are the listener and the pipe; clients start at 2.
        std::vector<pollfd> fds;
        fds.push_back({m_listen, POLLIN, 0});
        fds.push_back({m_wake[0], POLLIN, 0});
        int latest = -1;
        {
            std::lock_guard lock(m_mutex);
            // While reading is off, clients are not polled at all, so their data stays in the
            // socket buffers and a hang-up goes unnoticed.
            for (auto& c : m_connections)
                if (c.fd >= 0 && m_reading)
                    fds.push_back({c.fd, POLLIN, 0});
            if (!m_connections.empty())
                latest = m_connections.back().fd;
        }
        // Asked for only with bytes pending; a writable socket would otherwise end every poll at
        // once.
        if (latest >= 0 && !out.empty())
            for (auto& p : fds)
                if (p.fd == latest)
                    p.events |= POLLOUT;
        ::poll(fds.data(), fds.size(), 50);

        if (fds[0].revents & POLLIN) {
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // Without this, small writes could be held back and joined, undoing SendInPieces.
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard lock(m_mutex);
                m_connections.push_back({fd, {}, std::chrono::steady_clock::now()});
                latest = fd;
            }
        }
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (::read(m_wake[0], buf, sizeof buf) > 0) {
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            // Read once, so the test and the limit use the same value even if the pace changes
            // meanwhile.
            const std::size_t pace = m_readBytes;
            ssize_t n = ::recv(fds[i].fd, buf, pace > 0 ? std::min(pace, sizeof buf) : sizeof buf, 0);
            if (n > 0 && m_readPauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(m_readPauseMs));
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                for (auto& c : m_connections)
                    if (c.fd == fds[i].fd)
                        c.received.append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                std::lock_guard lock(m_mutex);
                for (auto& c : m_connections)
                    if (c.fd == fds[i].fd) {
                        ::close(c.fd);
                        c.fd = -1;
                    }
                // Dropping the unsent rest lets the command loop below run again, as it needs
                // `out` empty.
                if (fds[i].fd == latest) {
                    latest = -1;
                    out.clear();
                }
            }
        }
        // Write what is pending, then take further commands once it is out.
        if (latest >= 0 && !out.empty()) {
            // A partial send keeps the remainder for the next pass; the flag turns a write to a
            // closed peer into an error instead of SIGPIPE.
            ssize_t n = ::send(latest, out.data(), out.size(), MSG_NOSIGNAL);
            if (n > 0)
                out.erase(0, static_cast<std::size_t>(n));
        }
        while (out.empty()) {
            Command cmd;
            {
                std::lock_guard lock(m_mutex);
                // Commands wait here for the first connection. Only an empty queue with nothing
                // left in `out` counts as idle and releases Flush.
                if (m_commands.empty() || m_connections.empty()) {
                    if (m_commands.empty()) {
                        m_writing = false;
                        m_idle.notify_all();
                    }
                    break;
                }
                cmd = std::move(m_commands.front());
                m_commands.pop_front();
            }
            if (cmd.kind == Command::Bytes) {
                out = std::move(cmd.bytes);
                if (latest >= 0) {
                    ssize_t n = ::send(latest, out.data(), out.size(), MSG_NOSIGNAL);
                    if (n > 0)
                        out.erase(0, static_cast<std::size_t>(n));
                } else {
                    out.clear(); // the connection is gone; nothing to send to
                }
            } else if (cmd.kind == Command::Pause) {
                // Sleeps without the lock, so tests can go on queueing, but the thread neither
                // reads nor accepts meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(cmd.pauseMs));
            } else if (cmd.kind == Command::Close) {
                // Sends FIN but keeps the descriptor, so what the client still sends is recorded
                // until it closes.
                std::lock_guard lock(m_mutex);
                if (auto& c = m_connections.back(); c.fd >= 0)
                    ::shutdown(c.fd, SHUT_WR);
            } else {
                std::lock_guard lock(m_mutex);
                if (auto& c = m_connections.back(); c.fd >= 0) {
                    // Lingering for 0 seconds makes close discard unsent data and send RST instead
                    // of FIN.
                    linger hard{1, 0};
                    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                    ::close(c.fd);
                    c.fd = -1;
                }
                // Bytes queued after a reset are dropped until another client connects.
                latest = -1;
            }
        }
    }
}
