// Inbound speed of the connection: frames per second through the real
// link and dispatcher beside a byte-per-receive reader, and body receive into
// the store beside a plain recv loop, both fed the same bytes over loopback
// in the same run.
#include "SilentPrompter.h"
#include "app/Prompter.h"
#include "net/NetworkWindow.h"
#include "net/ServerLink.h"
#include "session/CSession.h"
#include "store/TempStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// A loopback server that accepts one connection, writes `total` bytes taken
// from `pattern` (repeated), then waits for `expectReply` bytes back.
class OneShotServer {
public:
    // The socket is bound and listening before the thread starts, so a client can connect even if
    // Run has not reached accept yet.
    OneShotServer(std::string pattern, std::size_t total, std::size_t expectReply)
        : m_pattern(std::move(pattern)), m_total(total), m_expect(expectReply) {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets the system pick a free one;
        // getsockname below reads back which it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 1);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Started last, because Run uses m_listen, m_pattern and the two byte counts as soon as it
        // is running.
        m_thread = std::thread([this] { Run(); });
    }
    // Waits for Run to end, so a client must have connected, and then either replied or closed its
    // socket, before the server leaves scope.
    ~OneShotServer() {
        m_thread.join();
        ::close(m_listen);
    }
    // A connected client socket.
    int Connect() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }
    // Polled from the client's thread while Run sets it on the server's, hence the atomic.
    bool ReplySeen() const { return m_replySeen; }

private:
    void Run() {
        int c = ::accept(m_listen, nullptr, nullptr);
        std::size_t sent = 0;
        while (sent < m_total) {
            // Offers at most one pattern length per send and trims the last one: 64 MiB from a 1
            // MiB pattern takes 64 full sends.
            std::size_t n = std::min(m_pattern.size(), m_total - sent);
            ssize_t w = ::send(c, m_pattern.data(), n, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += static_cast<std::size_t>(w);
            // After a short send the pattern is turned so that the next unsent byte comes first;
            // "abcd" with 3 bytes taken becomes "dabc". A full send leaves it in place.
            if (static_cast<std::size_t>(w) < n)
                std::rotate(m_pattern.begin(), m_pattern.begin() + w, m_pattern.end());
        }
        std::size_t got = 0;
        char buf[64];
        while (got < m_expect) {
            ssize_t r = ::recv(c, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        // Stays false when the client closes before sending the whole reply.
        m_replySeen = got >= m_expect;
        ::close(c);
    }
    std::string m_pattern;
    std::size_t m_total, m_expect;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_replySeen{false};
    std::thread m_thread;
};

double Seconds(QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// The reference reader: count the waiting bytes, receive one byte, repeat.
double ByteReaderFrames(OneShotServer& server, std::size_t frames) {
    int fd = server.Connect();
    QElapsedTimer t;
    t.start();
    std::string frame;
    std::size_t seen = 0;
    for (;;) {
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) != 0)
            break;
        // Nothing has arrived yet: sleep until the socket is readable, or for at most a second,
        // then count again.
        if (waiting == 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        char c;
        if (::recv(fd, &c, 1, 0) != 1)
            break;
        // A zero byte ends a frame, so `frame` holds the opcode and text without the terminator.
        if (c != '\0') {
            frame.push_back(c);
            continue;
        }
        ++seen;
        // The closing ping, the one with an empty name. The answer's length of 3 takes in the
        // literal's own terminating zero, which makes up the 3 bytes main tells the server to
        // expect.
        if (frame == "\xC9\n") {
            ::send(fd, "\xC9\n", 3, MSG_NOSIGNAL);
            break;
        }
        frame.clear();
    }
    double s = Seconds(t);
    ::close(fd);
    // A run that ended early or miscounted scores 0 instead of a misleading speed.
    return static_cast<double>(seen == frames ? seen : 0) / s;
}

// The clock stops when the server thread has the client's answer to the last ping, so the time
// covers handling the whole flood plus the reply's way back.
double ClientFrames(OneShotServer& server, std::size_t frames, CServerLink& link) {
    int fd = server.Connect();
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    QElapsedTimer t;
    t.start();
    link.Adopt(fd);
    link.WatchRead();
    while (!server.ReplySeen())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    double s = Seconds(t);
    link.Close();
    return static_cast<double>(frames) / s;
}

double PlainBody(OneShotServer& server, std::size_t size) {
    int fd = server.Connect();
    QElapsedTimer t;
    t.start();
    char buf[kBodyChunk];
    std::size_t remaining = size;
    while (remaining > 0) {
        ssize_t r = ::recv(fd, buf, std::min(remaining, kBodyChunk), 0);
        if (r <= 0)
            break;
        remaining -= static_cast<std::size_t>(r);
    }
    // Read before the one-byte reply, which only releases the server's thread and is not part of
    // the measurement.
    double s = Seconds(t);
    ::send(fd, "x", 1, MSG_NOSIGNAL);
    ::close(fd);
    return static_cast<double>(size) / 1e6 / s;
}

double ClientBody(OneShotServer& server, std::size_t size, CSession& session, CServerLink& link) {
    int fd = server.Connect();
    link.Adopt(fd);
    link.WatchRead();
    QElapsedTimer t;
    t.start();
    // The body is fed from the readable socket as the event loop runs.
    bool ended = false;
    // The callback only notes that the body ended, whatever the BodyEnd value; whether it arrived
    // whole is judged by the stored size below.
    session.ReceiveFileBody(static_cast<std::int32_t>(size), "bench body",
                            [&](BodyEnd) { ended = true; });
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    double s = Seconds(t);
    bool complete = StoreFileSize("bench body") == static_cast<std::int32_t>(size);
    session.SendRaw("x", 1);
    link.Close();
    // The size has been read by now; removing the file lets the next round store under the same
    // name again.
    DeleteStoreFile("bench body");
    // An incomplete body counts as 0, so it can never be the best round kept by main.
    return complete ? static_cast<double>(size) / 1e6 / s : 0.0;
}
} // namespace

int main(int argc, char** argv) {
    // Has to be set before QApplication is constructed, which is when Qt loads its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SilentPrompter prompter;
    CServerLink link;
    CSession session(link, prompter);
    CNetworkWindow network(session);
    session.RegisterNetworkWindow(&network);
    link.SetCallbacks([&] { session.OnSocketReadable(); }, [] {});
    // The store must exist before ClientBody runs, and is removed only after the last round.
    CreateTempStore();

    // Small frames whose handler does nothing (a ping naming someone else),
    // closed by one ping the client answers.
    const std::size_t kFrames = 200000;
    std::string flood;
    // 199,999 ignored pings plus the answered one make kFrames, the count ByteReaderFrames checks
    // against.
    for (std::size_t i = 0; i < kFrames - 1; ++i)
        flood += EncodeFrame(OP_PING, "someone\n");
    flood += EncodeFrame(OP_PING, "\n");

    double reference = 0, client = 0;
    {
        // The total equals the pattern's size, so the flood goes out exactly once. The block's end
        // joins the server thread before the next measurement begins.
        OneShotServer server(flood, flood.size(), 3);
        reference = ByteReaderFrames(server, kFrames);
    }
    {
        OneShotServer server(flood, flood.size(), 3);
        client = ClientFrames(server, kFrames, link);
    }
    std::printf("frames_per_second_byte_reader: %.0f\n", reference);
    std::printf("frames_per_second_client: %.0f\n", client);

    const std::size_t kBody = 64u << 20;
    std::string chunk(1 << 20, 'b');
    // Interleaved rounds, the best of each kept, so neither side gains from
    // a warm cache or loses to a noisy moment.
    double plain = 0, body = 0;
    for (int round = 0; round < 4; ++round) {
        {
            OneShotServer server(chunk, kBody, 1);
            plain = std::max(plain, PlainBody(server, kBody));
        }
        {
            OneShotServer server(chunk, kBody, 1);
            body = std::max(body, ClientBody(server, kBody, session, link));
        }
    }
    std::printf("body_mb_per_second_plain_recv: %.1f\n", plain);
    std::printf("body_mb_per_second_store: %.1f\n", body);

    // The reference is 0 when the byte reader missed frames, and the ratio is then printed as 0
    // instead of dividing by it.
    std::printf("frames_ratio: %.1f (target >= 20)\n", reference > 0 ? client / reference : 0.0);
    std::printf("body_ratio: %.2f (target >= 0.8)\n", plain > 0 ? body / plain : 0.0);
    RemoveTempStore();
    return 0;
}
