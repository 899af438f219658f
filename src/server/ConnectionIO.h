#pragma once
// The only place where bytes meet a client's socket: every read from and
// every write to a connection goes through its Channel, plain TCP or TLS
// (decided once, by the first byte the client sends), so nothing above it
// knows which of the two a connection speaks.
#include "tls/Tls.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>

// How a new connection is served, from the first byte its client sends: a
// TLS handshake record (0x16, which no opcode uses) when TLS is offered,
// otherwise the plain protocol, if plain connections are allowed.
enum class Transport { Tls, Plain, Refused };
Transport DecideTransport(unsigned char first, bool tlsOffered, bool plainAllowed);

class Channel {
public:
    Channel() = default;
    // `peer` names the connection in the log; `tls` nullptr: TLS is not offered.
    Channel(int fd, std::string peer, const tls::Context* tls, bool plainAllowed);
    Channel(Channel&&) = default;
    Channel& operator=(Channel&&) = default;

    // One read of up to n bytes: the count, 0 at an orderly close, -1 with
    // errno (EAGAIN when nothing is waiting). EINPROGRESS, once: the client
    // began a TLS handshake, which the next reads drive (or StepHandshake,
    // on whichever thread the caller hands the channel to).
    ssize_t ReadSome(void* buf, std::size_t n);
    // One step of a begun handshake: Done once it is complete, WantRead or
    // WantWrite for the socket, Error when it failed (HandshakeFailed).
    tls::Io StepHandshake();
    // A handshake has begun and is not complete.
    bool Handshaking() const { return m_tls && !m_tls->Established(); }
    int Fd() const { return m_fd; }
    // One non-blocking write of up to n bytes: the count taken, -1 with errno.
    ssize_t WriteSome(const void* buf, std::size_t n);
    // One non-blocking gathering write of the n pieces: the count taken, -1 with errno.
    ssize_t WritevSome(const iovec* pieces, int n);
    // One non-blocking write of up to n bytes of the file fd from offset off.
    ssize_t SendFileSome(int fd, std::int64_t off, std::size_t n);

    bool Encrypted() const { return m_tls != nullptr; }
    // The TLS handshake failed (LastError says why).
    bool HandshakeFailed() const { return m_handshakeFailed; }
    std::string LastError() const { return m_tls ? m_tls->LastError() : std::string(); }
    // TLS records read so far (counted against the client's allowance).
    std::uint64_t RecordsRead() const { return m_tls ? m_tls->RecordsRead() : 0; }
    // Received bytes the TLS layer holds that the socket will not announce again.
    bool HoldsUnread() const { return m_tls && m_tls->Pending(); }
    // Logged in: no password comes any more, received plaintext is no longer wiped.
    void StopWiping() {
        if (m_tls)
            m_tls->StopWipingReceived();
    }
    // close_notify, while the socket is still open; the socket is not used
    // again (its number may soon be another connection's).
    void Shutdown() {
        if (m_tls)
            m_tls->Shutdown();
        m_fd = -1;
    }

private:
    bool Decide(unsigned char first);
    int m_fd = -1;
    std::string m_peer;
    const tls::Context* m_tlsCtx = nullptr; // TLS offered on this connection
    bool m_plainAllowed = true;
    bool m_known = false;
    std::unique_ptr<tls::Session> m_tls; // set once the client began a TLS handshake
    bool m_handshakeFailed = false;
};
