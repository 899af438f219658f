// Connections that never log in: a limit per address, less time when the
// server is nearly full, and a server whose descriptors run out waits
// quietly instead of spinning, then serves again once some are free.
#include "ServerProcess.h"
#include "WireClient.h"

#include "server/Auth.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <poll.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ConnectionLimitsTest, IdleConnectionsFromOneAddressAreLimitedAndOthersStillLogIn) {
    TestServer srv([](ServerConfig& c) { c.limits.maxConnectionsPerAddress = 5; });
    std::vector<std::unique_ptr<WireClient>> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<WireClient>());
        ASSERT_TRUE(idle.back()->Connect(srv.Port(), "127.0.0.6"));
    }
    WireClient extra;
    ASSERT_TRUE(extra.Connect(srv.Port(), "127.0.0.6"));
    EXPECT_TRUE(extra.WaitClosed()) << "a sixth idle connection from one address was kept";
    for (auto& w : idle)
        EXPECT_FALSE(w->WaitClosed(100));
    WireClient bob;
    EXPECT_TRUE(bob.Login(srv.Port(), "Physics", "bob", "pw-bob"));
    // Logged-in members do not count against their address.
    idle.pop_back();
    WireClient carol;
    EXPECT_TRUE(carol.TryLogin(srv.Port(), "carol", "pw-carol", "127.0.0.6") == std::string());
    WireClient another;
    ASSERT_TRUE(another.Connect(srv.Port(), "127.0.0.6"));
    EXPECT_FALSE(another.WaitClosed(300));
}

TEST(ConnectionLimitsTest, AddressesOfOneIPv6Slash64CountAsOneAddress) {
    // Handshakes left half-finished cost memory until the login time-out:
    // a client with a /64 of its own must not get 2^64 times the limit.
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"2001:db8:1:2::5", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::5", "2001:db8:1:3::5", false},
        {"fe80::1", "fe80::2", true},
        {"192.0.2.1", "192.0.2.1", true},
        {"192.0.2.1", "192.0.2.2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddressBlock(c.a) == AddressBlock(c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(AddressBlock("192.0.2.1"), "192.0.2.1");
    EXPECT_EQ(AddressBlock("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
}

// A connection to [::1] from `source`; -1 on failure.
int ConnectFrom6(const std::string& source, int port) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{}, to{};
    from.sin6_family = to.sin6_family = AF_INET6;
    inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
    to.sin6_addr = in6addr_loopback;
    to.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the server closes fd within guardMs.
bool ClosedWithin(int fd, int guardMs) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, guardMs) == 1 && recv(fd, &byte, 1, 0) <= 0;
}

TEST(ConnectionLimitsTest, ConnectionsFromOneIPv6Slash64ShareOneAddressLimit) {
    // Addresses of two /64s need a network of the test's own: a namespace
    // with them on its loopback, in a child process (it takes root).
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link set lo up && for h in 10 11 12 13 14 15; do "
                        "ip -6 addr add 2001:db8:5:6::$h/64 dev lo nodad || exit 1; done && "
                        "ip -6 addr add 2001:db8:5:7::10/64 dev lo nodad") != 0)
            _exit(77);
        int result = 0;
        {
            TestServer srv([](ServerConfig& c) { c.limits.maxConnectionsPerAddress = 5; });
            std::vector<int> kept;
            for (int h = 10; h < 15; ++h)
                kept.push_back(ConnectFrom6("2001:db8:5:6::" + std::to_string(h), srv.Port()));
            const int sixth = ConnectFrom6("2001:db8:5:6::15", srv.Port());
            const int otherBlock = ConnectFrom6("2001:db8:5:7::10", srv.Port());
            if (std::count(kept.begin(), kept.end(), -1) || sixth < 0 || otherBlock < 0)
                result = 2;
            else if (!ClosedWithin(sixth, 5000))
                result = 1; // the sixth address of the /64 was served
            else if (ClosedWithin(otherBlock, 300))
                result = 3;
            for (int fd : kept)
                if (fd >= 0 && ClosedWithin(fd, 50))
                    result = 3;
        }
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespace of our own here (needs root)";
    EXPECT_NE(WEXITSTATUS(status), 1) << "a sixth idle connection from one /64 was kept";
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not connect from the namespace's addresses";
    EXPECT_NE(WEXITSTATUS(status), 3) << "connections within the limit were closed";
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
             "\n[user bob]\npassword_hash = "
          << HashPassword("pw-bob", true) << "\n";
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

} // namespace
