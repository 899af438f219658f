// A connection's socket calls: plain TCP, or TLS when the client's first
// byte began a handshake. Both are served on every port; which one a
// connection speaks is decided here, once.
#include "server/ConnectionIO.h"

#include "server/Log.h"

#include <cerrno>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The largest plaintext of one TLS record: while this much room is left a
// read takes a whole record, so OpenSSL never holds decrypted bytes that
// the socket would not announce again.
constexpr std::size_t kMaxRecord = 16384;
constexpr std::uint64_t kRecordsPerRead = 64;

ssize_t Again() {
    errno = EAGAIN;
    return -1;
}

ssize_t Broken(int err) {
    errno = err;
    return -1;
}

} // namespace

Channel::Channel(int fd, std::string peer, const tls::Context* tls, bool plainAllowed)
    : m_fd(fd), m_peer(std::move(peer)), m_tlsCtx(tls), m_plainAllowed(plainAllowed) {}

// The first byte is there (peeked, not taken): TLS or plain from now on.
// False when the connection must end.
bool Channel::Decide(unsigned char first) {
    switch (DecideTransport(first, m_tlsCtx != nullptr, m_plainAllowed)) {
    case Transport::Tls:
        m_tls = tls::Session::Accept(*m_tlsCtx, m_fd, /*gather=*/true);
        if (!m_tls)
            return false;
        break;
    case Transport::Plain:
        break;
    case Transport::Refused:
        Log("%s: plain connection refused (plain = no)", m_peer.c_str());
        return false;
    }
    m_known = true;
    return true;
}

Transport DecideTransport(unsigned char first, bool tlsOffered, bool plainAllowed) {
    if (tlsOffered && first == tls::kHandshakeRecord)
        return Transport::Tls;
    return plainAllowed ? Transport::Plain : Transport::Refused;
}

ssize_t Channel::ReadSome(void* buf, std::size_t n) {
    if (m_fd < 0) // closed
        return Broken(EBADF);
    if (!m_known) {
        unsigned char first = 0;
        const ssize_t r = recv(m_fd, &first, 1, MSG_PEEK);
        if (r <= 0)
            return r;
        if (!Decide(first))
            return Broken(EPROTO);
        if (m_tls) // the caller decides where the handshake's work is done
            return Broken(EINPROGRESS);
    }
    if (!m_tls)
        return recv(m_fd, buf, n, 0);
    if (!m_tls->Established()) {
        switch (StepHandshake()) {
        case tls::Io::Done:
            break;
        case tls::Io::WantRead:
        case tls::Io::WantWrite:
            return Again();
        default:
            return Broken(EPROTO);
        }
    }
    char* p = static_cast<char*>(buf);
    std::size_t got = 0;
    // Tiny records (a byte each, or none between key updates) would make
    // one read decrypt thousands: the read ends after a few dozen, and the
    // caller counts them against the client's allowance.
    const std::uint64_t recordsBefore = m_tls->RecordsRead();
    do {
        tls::Io io;
        const std::size_t k = m_tls->Read(p + got, n - got, io);
        if (k > 0) {
            got += k;
            continue;
        }
        if (io == tls::Io::WantRead || io == tls::Io::WantWrite)
            break;
        if (io == tls::Io::Closed && got == 0)
            return 0;
        if (io == tls::Io::Closed)
            break; // the close is read on the next call
        return Broken(ECONNRESET); // not a TLS record: the connection is broken
    } while (n - got >= kMaxRecord && m_tls->RecordsRead() - recordsBefore < kRecordsPerRead);
    return got > 0 ? ssize_t(got) : Again();
}

tls::Io Channel::StepHandshake() {
    if (!m_tls)
        return tls::Io::Error;
    // A handshake that never completes is ended by the login time-out.
    const tls::Io io = m_tls->Handshake();
    if (io == tls::Io::Done || io == tls::Io::WantRead || io == tls::Io::WantWrite)
        return io;
    // Counted and logged as one summary line (a scan of the port fails
    // thousands of handshakes), not one line per connection.
    m_handshakeFailed = true;
    return tls::Io::Error;
}

ssize_t Channel::WriteSome(const void* buf, std::size_t n) {
    if (m_fd < 0) // closed
        return Broken(EBADF);
    if (!m_tls)
        return send(m_fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    iovec piece{const_cast<void*>(buf), n};
    return WritevSome(&piece, 1);
}

ssize_t Channel::WritevSome(const iovec* pieces, int n) {
    if (m_fd < 0) // closed
        return Broken(EBADF);
    if (!m_tls) {
        msghdr m{};
        m.msg_iov = const_cast<iovec*>(pieces);
        m.msg_iovlen = std::size_t(n);
        return sendmsg(m_fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (!m_tls->Established())
        return Again();
    tls::Io io;
    const std::size_t k = m_tls->WriteV(pieces, n, io);
    if (k > 0)
        return ssize_t(k);
    if (io == tls::Io::WantRead || io == tls::Io::WantWrite)
        return Again();
    return Broken(EPIPE);
}

ssize_t Channel::SendFileSome(int fd, std::int64_t off, std::size_t n) {
    if (m_fd < 0) // closed
        return Broken(EBADF);
    if (!m_tls) {
        off_t o = off;
        return sendfile(m_fd, fd, &o, n);
    }
    if (!m_tls->Established())
        return Again();
    tls::Io io;
    std::size_t k = 0;
    if (m_tls->KernelSend()) {
        // The kernel encrypts: the file's pages go out without a copy.
        k = m_tls->SendFile(fd, off, n, io);
    } else if (const std::size_t owed = m_tls->Owed()) {
        // The bytes from `off` on are encrypted already and only wait for
        // the socket: they are not read from the file again.
        static char unused;
        k = m_tls->Write(&unused, std::min(n, owed), io);
    } else {
        // Read and write. A write that must wait is repeated with the same
        // offset, and then needs no read (above).
        static char buffer[256 * 1024];
        const ssize_t r = pread(fd, buffer, std::min(n, sizeof buffer), off);
        if (r <= 0)
            return r; // 0: the file ended early, as sendfile reports it
        k = m_tls->Write(buffer, std::size_t(r), io);
    }
    if (k > 0)
        return ssize_t(k);
    if (io == tls::Io::WantRead || io == tls::Io::WantWrite)
        return Again();
    return Broken(EPIPE);
}
