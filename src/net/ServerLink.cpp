// Socket wrapper of the server connection.
#include "net/ServerLink.h"
#include "tls/Tls.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Pump reads this each time it starts the stall timer, so a changed value counts from the next
// start, not for a timer already running.
int g_bodyStallMs = kBodyStallMs;

namespace {
// How much one receive takes into the frame buffer.
constexpr std::size_t kReadChunk = 256 * 1024;

using Clock = std::chrono::steady_clock;

// A notifier may be closed from inside its own signal (a handler that ends
// the connection), so it is disabled now and deleted by the event loop.
void Discard(std::unique_ptr<QSocketNotifier>& notifier) {
    if (notifier) {
        notifier->setEnabled(false);
        // Releasing empties the caller's pointer at once, so a new notifier can be made in its
        // place before the old one is deleted.
        notifier.release()->deleteLater();
    }
}
} // namespace

CServerLink::CServerLink() = default;

CServerLink::~CServerLink() {
    // Comes before Close so that Close finds no callback and no queued body to report to: their
    // owners may be going away too.
    ForgetSends();
    Close();
}

// Takes ownership of the socket; Close ends it. The previous connection is closed first, with its
// callbacks, and the silence clock starts at adoption, before a byte has come.
void CServerLink::Adopt(int fd) {
    Close();
    m_socket = fd;
    m_peerClosed = false;
    m_sendFailed = false;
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
        // A connected socket stays writable, so the notifier would fire again and again. It is
        // disabled before the callback, which may close the link and discard it.
        m_writeNotifier->setEnabled(false);
        if (m_onWritable)
            m_onWritable();
    });
    return true;
}

bool CServerLink::WatchRead() {
    if (m_socket < 0)
        return false;
    // The connect is over once reading begins. The read notifier is made once per socket and
    // afterwards only switched on again, which undoes StopWatching.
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

// Does at most one successful receive on a plain socket, but reads a TLS session until nothing
// decrypted is left. Closed means an orderly end by the peer; WouldBlock means try again later.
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
            // An empty read after data does not hide the data: this call reports Data, and the
            // outcome of that read is left to a later call.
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
        // A failed receive commits 0, since -1 cast to size_t would be a huge length.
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

// --- The outgoing queue ---

namespace {
// A body is read from its source and handed to the socket in pieces this large.
constexpr std::size_t kBodyPiece = 128 * 1024;
} // namespace

// True means accepted, not sent: Pump may hand over some, all or none of the bytes before this
// returns. Empty input is accepted without queueing anything.
bool CServerLink::Queue(std::string bytes) {
    if (m_socket < 0 || m_sendFailed)
        return false;
    if (bytes.empty())
        return true;
    OutItem item;
    item.piece = std::move(bytes);
    m_out.push_back(std::move(item));
    Pump();
    return true;
}

// Once accepted, the body's onEnd gets true when the last byte is handed over or false when the
// queue is cut; only ForgetSends drops it silently. It can run before this returns. When this
// returns false, onEnd is not called.
bool CServerLink::QueueBody(std::int64_t size, BodySource source,
                            std::function<void(std::int64_t)> onProgress,
                            std::function<void(bool)> onEnd) {
    if (m_socket < 0 || m_sendFailed)
        return false;
    OutItem item;
    item.source = std::move(source);
    // A size of zero or less leaves nothing to read: Pump then never calls the source and ends the
    // item with true.
    item.unread = std::max<std::int64_t>(0, size);
    item.onProgress = std::move(onProgress);
    item.onEnd = std::move(onEnd);
    m_out.push_back(std::move(item));
    Pump();
    return true;
}

void CServerLink::SetSendFailedCallback(std::function<void()> onFailed) {
    m_onSendFailed = std::move(onFailed);
}

// Returns the number of bytes taken, 0 when the transport would block, or -1 when it is broken. On
// 0, m_tlsWants says which direction to wait for, and WatchWritable reads it.
long CServerLink::SendSome(const char* data, std::size_t n) {
    if (m_tls) {
        tls::Io io;
        const std::size_t put = m_tls->Write(data, n, io);
        if (put > 0)
            return static_cast<long>(put);
        if (io != tls::Io::WantRead && io != tls::Io::WantWrite)
            return -1;
        m_tlsWants = io == tls::Io::WantRead ? POLLIN : POLLOUT;
        return 0;
    }
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t sent = ::send(m_socket, data, n, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<long>(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            m_tlsWants = POLLOUT;
            return 0;
        }
        return -1;
    }
}

// Sends the queue in order until it is empty or the transport blocks, then arranges the next try.
// Queue, QueueBody, the send notifier and the retry timer all come through here.
void CServerLink::Pump() {
    // A callback run from here may queue more (it goes behind) or close.
    if (m_pumping)
        return;
    m_pumping = true;
    bool blocked = false;
    bool moved = false;
    while (!m_out.empty() && m_socket >= 0 && !m_sendFailed) {
        // The reference outlasts a callback that queues more, because push_back on a deque moves
        // no element.
        OutItem& item = m_out.front();
        if (item.sentInPiece == item.piece.size() && item.unread > 0) {
            // The body's next piece; what the source no longer gives goes as NULs.
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(item.unread, static_cast<std::int64_t>(kBodyPiece)));
            // Only one piece of a body is in memory at a time. A body of 300,000 bytes goes as
            // pieces of 131,072, 131,072 and 37,856.
            item.piece.resize(n);
            const std::size_t got = std::min(n, item.source(item.piece.data(), n));
            std::fill(item.piece.begin() + static_cast<std::ptrdiff_t>(got), item.piece.end(),
                      '\0');
            item.sentInPiece = 0;
            item.unread -= static_cast<std::int64_t>(n);
        }
        if (item.sentInPiece < item.piece.size()) {
            const long sent = SendSome(item.piece.data() + item.sentInPiece,
                                       item.piece.size() - item.sentInPiece);
            if (sent < 0) {
                // Cleared first, because a callback run by FailSends may start another connection
                // and queue on it, which needs Pump to work.
                m_pumping = false;
                FailSends();
                return;
            }
            if (sent == 0) {
                blocked = true;
                break;
            }
            moved = true;
            item.sentInPiece += static_cast<std::size_t>(sent);
            item.handed += sent;
            if (item.onProgress) {
                // A copy: the callback may close the link, which drops the item.
                const auto progress = item.onProgress;
                progress(item.handed);
            }
            if (m_out.empty() || &m_out.front() != &item)
                continue; // the callback closed the link
            if (item.sentInPiece < item.piece.size() || item.unread > 0)
                continue;
        }
        // Taken off the queue before its callback runs: if onEnd closes the link, CutQueue no
        // longer finds this item and cannot report it a second time as cut.
        OutItem done = std::move(m_out.front());
        m_out.pop_front();
        if (done.onEnd)
            done.onEnd(true);
    }
    m_pumping = false;
    if (m_socket < 0 || m_sendFailed)
        return;
    WatchWritable(blocked && !m_out.empty());
    if (m_out.empty()) {
        if (m_sendStall)
            m_sendStall->stop();
        return;
    }
    // The socket took nothing for the limit: the connection is as good as broken.
    if (!m_sendStall) {
        m_sendStall = std::make_unique<QTimer>();
        m_sendStall->setSingleShot(true);
        QObject::connect(m_sendStall.get(), &QTimer::timeout, [this] { FailSends(); });
    }
    // Progress restarts the limit. A try that moved nothing leaves a running timer alone, so
    // repeated retries cannot put the failure off.
    if (moved || !m_sendStall->isActive())
        m_sendStall->start(g_bodyStallMs);
}

void CServerLink::WatchWritable(bool on) {
    if (!on) {
        if (m_sendNotifier)
            m_sendNotifier->setEnabled(false);
        if (m_sendRetry)
            m_sendRetry->stop();
        return;
    }
    if (m_tls && m_tlsWants == POLLIN) {
        // A TLS write that has to read first (rare): the read side is the
        // session's, so the write is simply tried again shortly.
        if (!m_sendRetry) {
            m_sendRetry = std::make_unique<QTimer>();
            m_sendRetry->setSingleShot(true);
            QObject::connect(m_sendRetry.get(), &QTimer::timeout, [this] { Pump(); });
        }
        m_sendRetry->start(10);
        return;
    }
    if (!m_sendNotifier) {
        m_sendNotifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
        QObject::connect(m_sendNotifier.get(), &QSocketNotifier::activated, [this] {
            m_sendNotifier->setEnabled(false);
            Pump();
        });
    }
    m_sendNotifier->setEnabled(true);
}

// The items move to a local queue first, so a callback that closes the link or queues new data
// does not disturb this loop.
void CServerLink::CutQueue() {
    std::deque<OutItem> cut;
    cut.swap(m_out);
    if (m_sendStall)
        m_sendStall->stop();
    for (OutItem& item : cut)
        if (item.onEnd)
            item.onEnd(false);
}

// Marks sending as broken, tells the waiting bodies, then the owner. The socket stays open here;
// closing it is left to the callbacks. A second call does nothing.
void CServerLink::FailSends() {
    if (m_sendFailed || m_socket < 0)
        return;
    m_sendFailed = true;
    Discard(m_sendNotifier);
    if (m_sendRetry)
        m_sendRetry->stop();
    // A body told it was cut may end the connection itself; then that close
    // is the one the user sees.
    const unsigned generation = m_generation;
    // Close raises the generation when it closes a socket, so a changed number shows that a
    // callback has already ended this connection and the owner must not be told of a failure.
    CutQueue();
    if (m_onSendFailed && generation == m_generation)
        m_onSendFailed();
}

// Gives up what is queued without calling the send-failed callback. If something was cut, Queue
// and QueueBody refuse until Close clears the flag; with an empty queue the link stays usable.
void CServerLink::CutSends() {
    if (m_out.empty())
        return;
    m_sendFailed = true;
    WatchWritable(false);
    CutQueue();
}

void CServerLink::ForgetSends() {
    m_out.clear();
    m_onSendFailed = nullptr;
    m_onReadable = nullptr;
    m_onWritable = nullptr;
    m_onSecurity = nullptr;
}

// Input can wait in three places: the frame buffer, the TLS session and the kernel. Looking at the
// socket alone would miss bytes already taken from it.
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
    // Reading SO_ERROR also clears it, so the result of a connect has to be kept from the first
    // call.
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

void CServerLink::Close() {
    Discard(m_readNotifier);
    Discard(m_writeNotifier);
    Discard(m_handshakeNotifier);
    Discard(m_sendNotifier);
    // Stopped, not deleted: the close may come from inside their own signal.
    if (m_sendStall)
        m_sendStall->stop();
    if (m_sendRetry)
        m_sendRetry->stop();
    if (m_tls) {
        // The TLS shutdown comes while the descriptor is still open, since the session works on
        // that same socket.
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
        // Counts closed sockets. CSession compares the number around its trust question to see
        // whether the connection it asked about is still the same one.
        ++m_generation;
    }
    m_sendFailed = false;
    // What had not gone out never will: its bodies are told so, now that
    // the link is settled (a callback may start the next connection).
    CutQueue();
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

// Takes one step of the handshake. On Waiting, onStep runs when the socket is ready, and its owner
// calls this again. The first call usually finds no byte to peek at and goes on, so that the
// client's opening message is sent.
CServerLink::Handshake CServerLink::ContinueHandshake(const std::function<void()>& onStep) {
    if (!m_tls || m_socket < 0)
        return Handshake::Failed;
    if (!m_serverAnswered) {
        // The server's first byte tells whether it speaks TLS at all: a plain
        // server answers with a frame, or closes on what it cannot read.
        unsigned char first = 0;
        // MSG_PEEK leaves the byte in the socket, where the TLS session still has to read it.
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
    // The two results matter to CSession: NotTls may lead to a plain reconnect, while Failed ends
    // the attempt with a warning.
    if (io != tls::Io::WantRead && io != tls::Io::WantWrite)
        return m_serverAnswered ? Handshake::Failed : Handshake::NotTls;
    const auto type = io == tls::Io::WantRead ? QSocketNotifier::Read : QSocketNotifier::Write;
    // The notifier is replaced only when the wanted direction changes. Until then it keeps the
    // onStep it was made with, and one passed later is not used.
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

// CSession calls this with true only after the certificate has been accepted, not as soon as the
// handshake is done, so the security callback does not report Encrypted before then.
void CServerLink::MarkEstablished(bool encrypted) {
    m_security = encrypted ? Security::Encrypted : Security::Plain;
    if (m_onSecurity)
        m_onSecurity(m_security);
}
