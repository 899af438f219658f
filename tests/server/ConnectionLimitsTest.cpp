// Connections that never log in: a limit per address, less time when the
// server is nearly full, and a server whose descriptors run out waits
// quietly instead of spinning, then serves again once some are free. A
// reader whose attachment finds no descriptor free is disconnected rather
// than given zeros, and reads it whole later. TLS handshakes from one
// address are limited to a rate. (These run under the
// sanitizers too: the server is built without UBSan's vptr check there.)
#include "MessageWire.h"
#include "ServerProcess.h"
#include "WireClient.h"

#include "server/Auth.h"
#include "tls/Tls.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

TEST(ConnectionLimitsTest, IdleConnectionsFromOneAddressAreLimitedAndOthersStillLogIn) {
    // The callback changes the limits in the configuration this server runs with.
    TestServer srv([](ServerConfig& c) { c.limits.maxConnectionsPerAddress = 5; });
    std::vector<std::unique_ptr<WireClient>> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<WireClient>());
        ASSERT_TRUE(idle.back()->Connect(srv.Port(), "127.0.0.6"));
    }
    WireClient extra;
    // Connecting succeeds even over the limit; the refusal shows only as a close afterwards.
    ASSERT_TRUE(extra.Connect(srv.Port(), "127.0.0.6"));
    EXPECT_TRUE(extra.WaitClosed()) << "a sixth idle connection from one address was kept";
    // The newcomer is the one turned away: the five older connections must still be open.
    for (auto& w : idle)
        EXPECT_FALSE(w->WaitClosed(100));
    WireClient bob;
    EXPECT_TRUE(bob.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    // Logged-in members do not count against their address.
    idle.pop_back();
    // Four idle connections remain. Carol takes the fifth place and logs in, which gives it back,
    // so one more idle connection fits. If she still counted, that one would be the sixth.
    WireClient carol;
    EXPECT_TRUE(carol.TryLogin(srv.Port(), "carol", "pw-carol", "127.0.0.6") == std::string());
    WireClient another;
    ASSERT_TRUE(another.Connect(srv.Port(), "127.0.0.6"));
    EXPECT_FALSE(another.WaitClosed(300));
}

TEST(ConnectionLimitsTest, NearTheLimitIdleConnectionsAreClosedSoonerToMakeRoom) {
    TestServer srv([](ServerConfig& c) {
        c.limits.maxConnections = 8;
        c.limits.busyLoginTimeoutSec = 1;
    });
    std::vector<std::unique_ptr<WireClient>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<WireClient>());
        ASSERT_TRUE(idle.back()->Connect(srv.Port(), "127.0.2." + std::to_string(i + 1)));
    }
    // Waits up to 5 seconds for a timeout set to 1, which leaves room for a slow machine.
    for (auto& w : idle)
        EXPECT_TRUE(w->WaitClosed(5000)) << "an idle connection kept its place";
    WireClient bob;
    EXPECT_TRUE(bob.Login(srv.Port(), "Physics", "bob", "pw-bob"));
}

TEST(ConnectionLimitsTest, UnderADescriptorLimitOf256IdleSocketsCostNoCpuAndLoginsResume) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string config = dir + "/server.ini";
    {
        std::ofstream c(config);
        c << "[server]\nclass_list_port = 0\ndata_dir = data\n\n[class Physics]\nport = 0\n"
          << UserSections({"bob"});
    }
    ServerProcess p(config, dir, 256);
    std::map<std::string, int> ports;
    ASSERT_TRUE(p.Ports(ports));
    EXPECT_NE(p.Log().find("descriptor limit (256) is too low"), std::string::npos) << p.Log();
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(ports["Physics"]));
        // Many addresses, so the limit per address is not what holds them off.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, ("127.0.3." + std::to_string(1 + i % 200)).c_str(), &from.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = p.CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_LT(p.CpuSeconds() - before, 0.2) << "the server spins while descriptors are out";
    for (int fd : idle)
        close(fd);
    WireClient bob;
    bool in = false;
    for (int i = 0; i < 50 && !in; ++i) // the closed ones are taken off first
        in = bob.TryLogin(ports["Physics"], "bob", "pw-bob") == std::string();
    EXPECT_TRUE(in);
    EXPECT_TRUE(p.Terminate(5000));
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ConnectionLimitsTest, OutOfDescriptorsAReaderIsDisconnectedNotGivenZerosAndReadsAgainLater) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string config = dir + "/server.ini";
    {
        std::ofstream c(config);
        c << "[server]\nclass_list_port = 0\ndata_dir = data\n\n[class Physics]\nport = 0\n"
          << UserSections({"alice", "bob"});
    }
    ServerProcess p(config, dir);
    std::map<std::string, int> ports;
    ASSERT_TRUE(p.Ports(ports));
    const int port = ports["Physics"];
    const std::string bytes = PatternBytes(200000, 6);
    WireClient a, b;
    ASSERT_TRUE(a.Login(port, "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(b.Login(port, "Physics", "bob", "pw-bob"));
    a.SendRaw(MessageBytes("bob", "alice", "Notes", "see the file", {{"notes.pdf", 3, bytes}}));
    const std::string id = ReadNewEntry(b);
    ASSERT_NE(id, "");
    // The running server's descriptor limit drops to what it holds now, and
    // idle connections take what is left: it runs out (EMFILE).
    rlimit before{};
    ASSERT_EQ(prlimit(p.Pid(), RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit low{48, before.rlim_max};
    ASSERT_EQ(prlimit(p.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);
    std::vector<std::unique_ptr<WireClient>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<WireClient>());
        idle.back()->Connect(port, "127.0.4." + std::to_string(1 + i));
    }
    ASSERT_TRUE(p.WaitForLog("cannot accept")) << p.Log();
    // Bob reads: no descriptor for the attachment file, so he is disconnected
    // (zeros would pass for the file).
    b.Send(OP_READ_MESSAGE, "Physics\n" + id + "\n");
    auto r = ReadMessageReply(b);
    EXPECT_FALSE(r) << "the attachment arrived without a descriptor to read it";
    EXPECT_TRUE(b.WaitClosed(10000));
    EXPECT_TRUE(p.WaitForLog("no descriptor free; the reader is disconnected")) << p.Log();
    // Descriptors free again: he logs in and reads it whole.
    idle.clear();
    ASSERT_EQ(prlimit(p.Pid(), RLIMIT_NOFILE, &before, nullptr), 0);
    WireClient again;
    bool in = false;
    for (int i = 0; i < 50 && !in; ++i) // the closed ones are taken off first
        in = again.TryLogin(port, "bob", "pw-bob") == std::string();
    ASSERT_TRUE(in);
    again.Send(OP_READ_MESSAGE, "Physics\n" + id + "\n");
    r = ReadMessageReply(again);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->atts.size(), 1u);
    EXPECT_EQ(r->atts[0].bytes, bytes);
    EXPECT_TRUE(p.Terminate(5000));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A TLS client from `source` (blocking, reads give up after 5 s): true once
// its handshake is done.
struct TlsFrom {
    WireClient socket;
    std::unique_ptr<tls::Session> session;
    bool Connect(const tls::Context& ctx, int port, const std::string& source) {
        if (!socket.Connect(port, source))
            return false;
        timeval tv{5, 0};
        setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        session = tls::Session::Connect(ctx, socket.Fd(), "127.0.0.1");
        return session && session->Handshake() == tls::Io::Done;
    }
    // Logs in as bob and reads up to the snapshot's end.
    bool LogIn() {
        const std::string login = EncodeFrame(OP_LOGIN, "Physics\nbob\npw-bob\n<no subject>\n");
        tls::Io io;
        if (session->Write(login.data(), login.size(), io) != login.size())
            return false;
        std::string in;
        char buf[4096];
        for (;;) {
            for (std::size_t nul; (nul = in.find('\0')) != std::string::npos;) {
                if (std::uint8_t(in[0]) == OP_MESSAGE_LIST_END)
                    return true;
                in.erase(0, nul + 1);
            }
            const std::size_t n = session->Read(buf, sizeof buf, io);
            if (n == 0)
                return false;
            in.append(buf, n);
        }
    }
};

TEST(ConnectionLimitsTest, TlsHandshakesFromOneAddressAreCutOverTheirRateOthersStillGetIn) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string config = dir + "/server.ini";
    {
        std::ofstream c(config);
        c << "[server]\nclass_list_port = 0\ndata_dir = data\nhandshake_rate = 1\n"
             "handshake_burst = 5\n\n[class Physics]\nport = 0\n"
          << UserSections({"bob"});
    }
    ServerProcess p(config, dir);
    std::map<std::string, int> ports;
    ASSERT_TRUE(p.Ports(ports));
    std::string error;
    auto ctx = tls::Context::Client(error);
    ASSERT_TRUE(ctx) << error;
    constexpr int kTries = 30;
    int done = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<TlsFrom>> kept; // open, so none is cut for closing
    for (int i = 0; i < kTries; ++i) {
        kept.push_back(std::make_unique<TlsFrom>());
        done += kept.back()->Connect(*ctx, ports["Physics"], "127.0.0.7");
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The burst, and one a second since.
    EXPECT_GE(done, 5);
    EXPECT_LE(done, 5 + int(seconds) + 1) << "over " << seconds << " s";
    // Another address is not held back by the first.
    TlsFrom other;
    ASSERT_TRUE(other.Connect(*ctx, ports["Physics"], "127.0.0.8"));
    EXPECT_TRUE(other.LogIn());
    kept.clear();
    ASSERT_TRUE(p.Terminate(5000));
    const std::string log = p.Log();
    EXPECT_NE(log.find("127.0.0.7: " + std::to_string(kTries - done) +
                       " connections refused in the last 10 s: too many TLS handshakes a "
                       "second from this address"),
              std::string::npos)
        << log;
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
