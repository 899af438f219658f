#pragma once
// TLS for both programs: OpenSSL 3 driven through its non-blocking interface
// on a socket the caller owns (the client's server link, the server's
// connections). No widgets, no event loop of its own: every call does what
// it can now and says which readiness it waits for.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tls {

// The first byte of every TLS connection from a client: the record type of
// a handshake. No plain frame starts with it (22 is no opcode), which is how
// one port serves both.
inline constexpr unsigned char kHandshakeRecord = 0x16;
// The record type of an alert: a TLS peer refusing us speaks TLS all the same.
inline constexpr unsigned char kAlertRecord = 0x15;

// What a step of the connection did, or is waiting for.
enum class Io { Done, WantRead, WantWrite, Closed, Error };

class Context {
public:
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // A client context that checks servers against the system's authorities.
    static std::unique_ptr<Context> Client(std::string& error);
    // A server context with this certificate chain and key (PEM files).
    static std::unique_ptr<Context> Server(const std::string& certPath,
                                           const std::string& keyPath, std::string& error);
    SSL_CTX* Get() const { return m_ctx; }

private:
    explicit Context(SSL_CTX* ctx) : m_ctx(ctx) {}
    SSL_CTX* m_ctx;
};

class Session {
public:
    // A session on `fd` (not owned, never closed here). For a client `host`
    // is the name or dotted address that the certificate must be made for.
    static std::unique_ptr<Session> Connect(const Context& ctx, int fd, const std::string& host);
    // A server session. With `gather`, once the handshake is done and the
    // kernel has not taken over the sending keys, the records of one write
    // are gathered and go to the socket in one system call (OpenSSL would
    // make one per 16 KiB record); a write that could not all be sent is
    // repeated by the caller, as with OpenSSL's own retries.
    static std::unique_ptr<Session> Accept(const Context& ctx, int fd, bool gather = false);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One step of the handshake: Done once it is complete.
    Io Handshake();
    bool Established() const { return m_established; }

    // Reads up to n decrypted bytes into buf. Returns the count (> 0) with
    // Done, or 0 with what it waits for, Closed (the peer ended the
    // session or the connection) or Error.
    std::size_t Read(char* buf, std::size_t n, Io& io);
    // Received bytes OpenSSL holds already (decrypted, or read ahead and
    // not yet decrypted), unless the last read ended waiting for the
    // socket: the socket does not show them again.
    bool Pending() const;
    // Writes up to n bytes; the count taken (> 0) with Done, or 0 with what
    // it waits for or Error. A write that wanted more room must be repeated
    // with the same bytes.
    std::size_t Write(const char* buf, std::size_t n, Io& io);
    // The same for several pieces, in order: the count of their bytes taken.
    std::size_t WriteV(const struct iovec* pieces, int n, Io& io);
    // Sends n bytes of file `fd` from `offset` through the kernel's TLS when
    // it took over the session's sending keys; false when it did not (the
    // caller reads and writes instead). Returns the count like Write.
    bool KernelSend() const;
    // Bytes of the caller's that a gathered write encrypted and the socket
    // has not all taken: the repeat of that write needs no bytes, only
    // their count (the caller need not fetch them again).
    std::size_t Owed() const { return m_owed; }
    // Received plaintext is wiped inside OpenSSL once handed over, for a
    // login's password; once no password can come, that work is left out.
    void StopWipingReceived();
    std::size_t SendFile(int fd, off_t offset, std::size_t n, Io& io);
    // Sends close_notify once, without waiting for the peer's.
    void Shutdown();
    // Small records (under 2 KiB: a body's records are not counted) and
    // handshake messages (key updates included) received so far; server
    // sessions only.
    std::uint64_t RecordsRead() const { return m_received.records; }
    // What a server session takes of a client's handshake messages at most:
    // a client's hello is a few hundred bytes (a few KiB with post-quantum
    // key shares); a longer handshake is not buffered, it fails.
    static constexpr std::size_t kMaxHandshakeBytes = 16 * 1024;

    // The peer certificate's SHA-256 fingerprint ("AB:CD:..."), empty without one.
    std::string PeerFingerprint() const;
    // True when the system's authorities vouch for the peer's certificate
    // and it names the host it was asked for.
    bool PeerVouched() const;
    // Why the last call failed.
    const std::string& LastError() const { return m_error; }
    // Every reason the certificate is not vouched for (self-signed, expired,
    // made for another name...), each once, in the order the check met
    // them, joined by "; "; empty when it is.
    std::string VerifyProblem() const;
    std::string Version() const;
    // The key exchange's group ("X25519", "secp256r1", ...), once established.
    std::string Group() const;

private:
    explicit Session(SSL* ssl) : m_ssl(ssl) {}
    Io Classify(int rc);
    // The chain check's callback: notes each problem and lets the check go
    // on, so the ones after the first are found too.
    static int NoteProblem(int ok, X509_STORE_CTX* store);
    // OpenSSL's message callback, for every record header and handshake
    // message read or written: counts the received small records and
    // handshake messages, and the bytes of the records that come before the
    // handshake is complete (m_received).
    static void CountRecord(int writing, int version, int contentType, const void* buf,
                            std::size_t len, SSL* ssl, void* arg);
    // Gathered records: sends what the last call staged (and what an earlier
    // one left); false when the socket would block or failed (m_failed).
    bool SendGathered();
    SSL* m_ssl;
    int m_fd = -1;
    bool m_gather = false;      // asked for
    bool m_gathering = false;   // the write side is the gathering one now
    bool m_failed = false;      // the socket failed under a gathered send
    std::string m_unsent;       // gathered bytes the socket has not taken yet
    std::size_t m_owed = 0;     // bytes of the caller's that went into m_unsent
    bool m_wiping = true;       // received plaintext is wiped (server sessions)
    bool m_readWaits = false;   // the last read ended for want of socket bytes
    bool m_established = false;
    bool m_shutdownSent = false;
    // Filled by OpenSSL's message callback (server sessions): the small
    // records and handshake messages received, and the bytes of the records
    // received before the handshake was complete.
    struct Received {
        std::uint64_t records = 0;
        std::size_t handshakeBytes = 0;
        bool established = false;
    } m_received;
    std::vector<std::string> m_problems;
    std::string m_error;
};

// The SHA-256 fingerprint of the first certificate of a PEM file; empty when
// it cannot be read.
std::string FileFingerprint(const std::string& certPath);
// Makes a self-signed certificate (ECDSA P-256) naming `commonName` and the
// addresses in `altNames` (dotted IPv4 addresses or DNS names), valid from
// `notBefore` to `notAfter` seconds from now (an hour ago to ten years on
// unless asked otherwise), and writes the key (mode 0600, made so before any
// byte is written) and the certificate. False with a message when either
// cannot be written.
inline constexpr long kTenYears = 10L * 365 * 24 * 3600;
bool MakeSelfSigned(const std::string& certPath, const std::string& keyPath,
                    const std::string& commonName, const std::string& altNames,
                    std::string& error, long notBefore = -3600, long notAfter = kTenYears);

} // namespace tls
