#pragma once
// CServerLink: the client's one TCP connection. A non-blocking POSIX socket
// whose readiness arrives through QSocketNotifier on the GUI thread. Inbound
// bytes are read in bulk into a frame buffer; raw body reads take buffered
// bytes first, so one system call brings in many frames.
#include "net/WireProtocol.h"

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
namespace tls {
class Context;
class Session;
} // namespace tls

// A wait for the server (a body's next bytes, a send that cannot proceed)
// that sees no progress for this long fails like a broken connection.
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
    // shutdown of each attempt read as designed.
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

    // Sends up to n bytes, waiting with poll() while the socket would block.
    // Returns the count sent (at least 1), or -1 on error, without a socket,
    // or when the socket stays blocked for g_bodyStallMs.
    int Send(const char* data, std::size_t n);
    // Receives up to n bytes: buffered bytes first, otherwise waits with poll()
    // until something arrives. Returns the count, 0 when the server has closed
    // the connection, -1 on error or when nothing arrives for g_bodyStallMs.
    int Receive(char* buffer, std::size_t n);
    // Like Receive, without copying: `data` points at the bytes inside the
    // link's buffer until the next receive.
    int ReceiveView(std::size_t n, const char*& data);
    // The same, failing (-1) when nothing has arrived by `deadline`.
    int ReceiveView(std::size_t n, const char*& data, std::chrono::steady_clock::time_point deadline);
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
    // Waits until the socket is ready for what the last receive or send
    // needs (a TLS read may need to write and the other way round).
    bool WaitReady(short plainEvents, std::chrono::steady_clock::time_point deadline);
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
