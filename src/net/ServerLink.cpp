// Socket wrapper of the server connection.
#include "net/ServerLink.h"
#include "tls/Tls.h"

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int g_bodyStallMs = kBodyStallMs;

namespace {
// How much one receive takes into the frame buffer.
constexpr std::size_t kReadChunk = 256 * 1024;

using Clock = std::chrono::steady_clock;

// Every synchronous wait for the server ends here: false on an error, and
// when nothing has moved by the deadline (for a send, g_bodyStallMs from
// now), so a server that stops in the middle of a body cannot hold the
// window's thread for good.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}
// A notifier may be closed from inside its own signal (a handler that ends
// the connection), so it is disabled now and deleted by the event loop.
void Discard(std::unique_ptr<QSocketNotifier>& notifier) {
    if (notifier) {
        notifier->setEnabled(false);
        notifier.release()->deleteLater();
    }
}
} // namespace

CServerLink::CServerLink() = default;

bool CServerLink::WaitReady(short plainEvents, std::chrono::steady_clock::time_point deadline) {
    return WaitFor(m_socket, m_tls ? m_tlsWants : plainEvents, deadline);
}

CServerLink::~CServerLink() {
    Close();
}

void CServerLink::Adopt(int fd) {
    Close();
    m_socket = fd;
    m_peerClosed = false;
    m_lastByte = Clock::now();
    m_frames.Clear();
}

void CServerLink::SetCallbacks(std::function<void()> onReadable, std::function<void()> onWritable) {
    m_onReadable = std::move(onReadable);
    m_onWritable = std::move(onWritable);
}

bool CServerLink::WatchConnect() {
    if (m_socket < 0)
        return false;
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
    QObject::connect(m_writeNotifier.get(), &QSocketNotifier::activated, [this] {
        m_writeNotifier->setEnabled(false);
        if (m_onWritable)
            m_onWritable();
    });
    return true;
}

bool CServerLink::WatchRead() {
    if (m_socket < 0)
        return false;
    Discard(m_writeNotifier);
    if (!m_readNotifier) {
        m_readNotifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        QObject::connect(m_readNotifier.get(), &QSocketNotifier::activated, [this] {
            if (m_onReadable)
                m_onReadable();
        });
    }
    m_readNotifier->setEnabled(true);
    return true;
}

void CServerLink::StopWatching() {
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
}

CServerLink::FillResult CServerLink::FillBuffer() {
    if (m_socket < 0)
        return FillResult::Error;
    if (m_tls) {
        // Everything OpenSSL has decrypted is taken now: the socket would
        // not report it readable again.
        bool any = false;
        for (;;) {
            char* room = m_frames.Reserve(kReadChunk);
            tls::Io io;
            std::size_t n = m_tls->Read(room, kReadChunk, io);
            m_frames.Commit(n);
            if (n > 0) {
                any = true;
                m_lastByte = Clock::now();
                if (m_tls->Pending())
                    continue;
                return FillResult::Data;
            }
            if (any)
                return FillResult::Data;
            switch (io) {
            case tls::Io::WantRead:
            case tls::Io::WantWrite:
                m_tlsWants = io == tls::Io::WantRead ? POLLIN : POLLOUT;
                return FillResult::WouldBlock;
            case tls::Io::Closed:
                m_peerClosed = true;
                return FillResult::Closed;
            default:
                return FillResult::Error;
            }
        }
    }
    for (;;) {
        char* room = m_frames.Reserve(kReadChunk);
        ssize_t n = ::recv(m_socket, room, kReadChunk, 0);
        m_frames.Commit(n > 0 ? static_cast<std::size_t>(n) : 0);
        if (n > 0) {
            m_lastByte = Clock::now();
            return FillResult::Data;
        }
        if (n == 0) {
            m_peerClosed = true;
            return FillResult::Closed;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return FillResult::WouldBlock;
        return FillResult::Error;
    }
}

int CServerLink::Send(const char* data, std::size_t n) {
    if (m_socket < 0)
        return -1;
    while (m_tls) {
        tls::Io io;
        std::size_t put = m_tls->Write(data, n, io);
        if (put > 0)
            return static_cast<int>(put);
        if (io != tls::Io::WantRead && io != tls::Io::WantWrite)
            return -1;
        m_tlsWants = io == tls::Io::WantRead ? POLLIN : POLLOUT;
        if (!WaitReady(POLLOUT, Clock::now() + std::chrono::milliseconds(g_bodyStallMs)))
            return -1;
    }
    for (;;) {
        ssize_t sent = ::send(m_socket, data, n, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!WaitFor(m_socket, POLLOUT, Clock::now() + std::chrono::milliseconds(g_bodyStallMs)))
            return -1;
    }
}

int CServerLink::Receive(char* buffer, std::size_t n) {
    const char* data = nullptr;
    int got = ReceiveView(n, data);
    if (got > 0)
        std::memcpy(buffer, data, static_cast<std::size_t>(got));
    return got;
}

int CServerLink::ReceiveView(std::size_t n, const char*& data) {
    return ReceiveView(n, data, Clock::now() + std::chrono::milliseconds(g_bodyStallMs));
}

int CServerLink::ReceiveView(std::size_t n, const char*& data, Clock::time_point deadline) {
    if (n == 0)
        return 0;
    // Bodies are read through the frame buffer too: one receive brings in
    // many chunks, which are then handed out one by one.
    while (m_frames.Buffered() == 0) {
        if (m_socket < 0)
            return -1;
        if (m_peerClosed)
            return 0;
        switch (FillBuffer()) {
        case FillResult::Data:
            break;
        case FillResult::Closed:
            return 0;
        case FillResult::Error:
            return -1;
        case FillResult::WouldBlock:
            if (!WaitReady(POLLIN, deadline))
                return -1;
            break;
        }
    }
    return static_cast<int>(m_frames.TakeRawView(n, data));
}

bool CServerLink::HasUnreadInput() const {
    if (m_frames.Buffered() > 0 || (m_tls && m_tls->Pending()))
        return true;
    int waiting = 0;
    return m_socket >= 0 && ::ioctl(m_socket, FIONREAD, &waiting) == 0 && waiting > 0;
}

int CServerLink::ConnectError() const {
    int err = 0;
    socklen_t len = sizeof err;
    if (m_socket < 0)
        return EBADF;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

void CServerLink::Close() {
    Discard(m_readNotifier);
    Discard(m_writeNotifier);
    Discard(m_handshakeNotifier);
    if (m_tls) {
        m_tls->Shutdown();
        m_tls.reset();
    }
    m_serverAnswered = false;
    if (m_security != Security::None) {
        m_security = Security::None;
        if (m_onSecurity)
            m_onSecurity(m_security);
    }
    m_frames.Clear();
    m_peerClosed = false;
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
        ++m_generation;
    }
}

bool CServerLink::StartTls(const tls::Context& ctx, const std::string& host) {
    if (m_socket < 0)
        return false;
    Discard(m_writeNotifier);
    m_serverAnswered = false;
    m_tls = tls::Session::Connect(ctx, m_socket, host);
    return m_tls != nullptr;
}

bool CServerLink::Handshaking() const {
    return m_tls && !m_tls->Established();
}

CServerLink::Handshake CServerLink::ContinueHandshake(const std::function<void()>& onStep) {
    if (!m_tls || m_socket < 0)
        return Handshake::Failed;
    if (!m_serverAnswered) {
        // The server's first byte tells whether it speaks TLS at all: a plain
        // server answers with a frame, or closes on what it cannot read.
        unsigned char first = 0;
        ssize_t r = ::recv(m_socket, &first, 1, MSG_PEEK);
        if (r == 1) {
            if (first != tls::kHandshakeRecord && first != tls::kAlertRecord)
                return Handshake::NotTls;
            m_serverAnswered = true;
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return Handshake::NotTls;
        }
    }
    tls::Io io = m_tls->Handshake();
    if (io == tls::Io::Done) {
        Discard(m_handshakeNotifier);
        return Handshake::Done;
    }
    if (io != tls::Io::WantRead && io != tls::Io::WantWrite)
        return m_serverAnswered ? Handshake::Failed : Handshake::NotTls;
    const auto type = io == tls::Io::WantRead ? QSocketNotifier::Read : QSocketNotifier::Write;
    if (!m_handshakeNotifier || m_handshakeNotifier->type() != type) {
        Discard(m_handshakeNotifier);
        m_handshakeNotifier = std::make_unique<QSocketNotifier>(m_socket, type);
        QObject::connect(m_handshakeNotifier.get(), &QSocketNotifier::activated,
                         [this, onStep] {
                             m_handshakeNotifier->setEnabled(false);
                             onStep();
                         });
    }
    m_handshakeNotifier->setEnabled(true);
    return Handshake::Waiting;
}

void CServerLink::SetSecurityCallback(std::function<void(Security)> onChange) {
    m_onSecurity = std::move(onChange);
}

void CServerLink::MarkEstablished(bool encrypted) {
    m_security = encrypted ? Security::Encrypted : Security::Plain;
    if (m_onSecurity)
        m_onSecurity(m_security);
}
