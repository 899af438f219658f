#pragma once
// CServerLink: the client's one TCP connection. A non-blocking POSIX socket
// whose readiness arrives through QSocketNotifier on the GUI thread. Inbound
// bytes are read in bulk into a frame buffer, from which the session takes
// frames and raw bodies alike. Everything sent goes through one outgoing
// queue, in order, as fast as the socket takes it: a frame queued while a
// body is going out follows the body, never lands inside it. Nothing here
// ever waits for the socket.
#include "net/WireProtocol.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;
namespace tls {
class Context;
class Session;
} // namespace tls

// A body that brings too little for this long (see kMinBodyRate), or a
// send queue the socket takes nothing from for this long, fails like a
// broken connection.
inline constexpr int kBodyStallMs = 30'000;
// The limit in force; tests lower it.
extern int g_bodyStallMs;

class CServerLink {
public:
    CServerLink();
    ~CServerLink();
    CServerLink(const CServerLink&) = delete;
    CServerLink& operator=(const CServerLink&) = delete;

    // There is no socket layer to start on POSIX; kept so the start-up and
    // shutdown of each attempt read the same on every platform.
    static bool InitSockets() { return true; }
    static void ShutdownSockets() {}

    // Takes over a socket whose connect the worker has started.
    void Adopt(int fd);
    int Socket() const { return m_socket; }
    bool IsOpen() const { return m_socket >= 0; }
    // Changes every time the socket is closed, so callers can tell whether
    // the connection they started with is still the current one.
    unsigned Generation() const { return m_generation; }

    // Readiness callbacks, run on the GUI thread.
    void SetCallbacks(std::function<void()> onReadable, std::function<void()> onWritable);
    // Watches for the completion of a non-blocking connect (writability).
    bool WatchConnect();
    // Watches for inbound data; false when there is no socket.
    bool WatchRead();
    void StopWatching();
    // True once WatchRead has been called for this connection: frames are
    // read from it (as opposed to a connect still under way).
    bool Reading() const { return m_readNotifier != nullptr; }

    enum class FillResult { Data, WouldBlock, Closed, Error };
    // One receive of whatever is waiting, into the frame buffer.
    FillResult FillBuffer();
    FrameDecoder& Frames() { return m_frames; }
    // True once the server has closed its side (orderly close seen).
    bool PeerClosed() const { return m_peerClosed; }
    // When the last byte from the server came in (frames and bodies alike),
    // or when the socket was adopted.
    std::chrono::steady_clock::time_point LastByteTime() const { return m_lastByte; }
    // True while bytes wait that the client has not handled yet: in the frame
    // buffer, inside TLS, or in the socket. A server whose bytes wait for a
    // busy client is not silent.
    bool HasUnreadInput() const;

    // --- The outgoing queue ---
    // Bytes (a frame, a body's header) after everything queued before; as
    // much as the socket takes goes out at once, the rest when it is
    // writable again. False without a usable connection.
    bool Queue(std::string bytes);
    // Fills up to n bytes of a body's next piece; the count given (what it
    // does not give is sent as NULs, so exactly the announced size follows).
    using BodySource = std::function<std::size_t(char* buf, std::size_t n)>;
    // A body of `size` bytes after everything queued before, read from
    // `source` piece by piece as the socket takes it. `onProgress` gets the
    // count handed to the socket so far; `onEnd` runs once: true after the
    // last byte, false when the connection failed or closed first. False
    // (and no callback) without a usable connection.
    bool QueueBody(std::int64_t size, BodySource source,
                   std::function<void(std::int64_t sent)> onProgress,
                   std::function<void(bool whole)> onEnd);
    // Something still waits to go out.
    bool Sending() const { return !m_out.empty(); }
    // Runs (once per connection) when a send fails or the socket takes
    // nothing for g_bodyStallMs; the queue has been dropped (its bodies told
    // they were cut) and nothing more is accepted until the next connection.
    void SetSendFailedCallback(std::function<void()> onFailed);
    // Drops what waits to go out, telling each body it was cut; when
    // something was queued, nothing more is accepted on this connection
    // (part of a body may be on the wire).
    void CutSends();
    // Drops what waits to go out without telling anyone (the owners of the
    // callbacks are going away).
    void ForgetSends();
    // The pending socket error of a finished connect (0 for success).
    int ConnectError() const;

    void Close();

    // TLS: started on the connected socket before any byte of the protocol.
    bool StartTls(const tls::Context& ctx, const std::string& host);
    enum class Handshake { Done, Waiting, NotTls, Failed };
    // Takes the handshake as far as it goes now; while Waiting, `onStep` runs
    // when the socket is ready for the next step. NotTls: the server answered
    // with something that is no TLS record, or closed or reset the
    // connection before it answered at all.
    Handshake ContinueHandshake(const std::function<void()>& onStep);
    bool Handshaking() const;
    // True once any byte of the server's arrived during the handshake.
    bool ServerAnswered() const { return m_serverAnswered; }
    tls::Session* Tls() const { return m_tls.get(); }
    // Whether the established connection is encrypted, told to the window
    // (and told "none" at the close).
    enum class Security { None, Plain, Encrypted };
    void SetSecurityCallback(std::function<void(Security)> onChange);
    void MarkEstablished(bool encrypted);
    Security CurrentSecurity() const { return m_security; }

private:
    struct OutItem {
        std::string piece; // bytes of the item ready to go; [sentInPiece, size) still to send
        std::size_t sentInPiece = 0;
        BodySource source;         // a body: where its next pieces come from
        std::int64_t unread = 0;   // body bytes not yet taken from the source
        std::int64_t handed = 0;   // bytes handed to the socket so far
        std::function<void(std::int64_t)> onProgress;
        std::function<void(bool)> onEnd;
    };
    // Sends what is queued until the socket would block.
    void Pump();
    // One send: the count taken, 0 when the socket would block, -1 on error.
    long SendSome(const char* data, std::size_t n);
    void WatchWritable(bool on);
    // Drops the queue, telling each item it was cut (after the link's own
    // state is settled, since a callback may send or close).
    void CutQueue();
    void FailSends();
    std::deque<OutItem> m_out;
    bool m_pumping = false;
    bool m_sendFailed = false;
    std::function<void()> m_onSendFailed;
    std::unique_ptr<QSocketNotifier> m_sendNotifier;
    std::unique_ptr<QTimer> m_sendStall;
    std::unique_ptr<QTimer> m_sendRetry; // a TLS write waiting for the socket to be readable
    int m_socket = -1; // -1: no socket
    unsigned m_generation = 0;
    bool m_peerClosed = false;
    std::chrono::steady_clock::time_point m_lastByte{};
    FrameDecoder m_frames;
    std::function<void()> m_onReadable;
    std::function<void()> m_onWritable;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    std::unique_ptr<tls::Session> m_tls;
    std::unique_ptr<QSocketNotifier> m_handshakeNotifier;
    bool m_serverAnswered = false;
    short m_tlsWants = 0; // POLLIN or POLLOUT: what the last TLS call waits for
    Security m_security = Security::None;
    std::function<void(Security)> m_onSecurity;
};
