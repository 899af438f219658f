// The limits per address count an IPv6 /64 as one address: fresh addresses
// of one /64 share one budget, other /64s (of the same /56 too) have their
// own, and the log of refusals stays a few lines however many /64s are
// refused. Needs the addresses tests/server/in-netns.sh gives its loopback.
#include "ServerProcess.h"
#include "WireClient.h"

#include "server/Auth.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// A connection to [::1]:port from `source`; -1 when it cannot be made.
int ConnectFrom(const std::string& source, int port) {
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{}, to{};
    from.sin6_family = to.sin6_family = AF_INET6;
    to.sin6_port = htons(std::uint16_t(port));
    to.sin6_addr = in6addr_loopback;
    if (inet_pton(AF_INET6, source.c_str(), &from.sin6_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (port > 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the server closes the connection within `ms`.
bool ClosedWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    char b;
    return poll(&p, 1, ms) == 1 && recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
}

TEST(Ipv6PrefixTest, AddressesOfOneSlash64ShareOneBudgetAndTheRefusalLogStaysShort) {
    {
        const int probe = ConnectFrom("fd00:64::40", 0);
        if (probe < 0)
            GTEST_SKIP() << "needs the IPv6 addresses of tests/server/in-netns.sh";
        close(probe);
    }
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string config = dir + "/server.ini";
    {
        std::ofstream c(config);
        c << "[server]\nlisten = 127.0.0.1, ::1\nclass_list_port = 0\ndata_dir = data\n"
             "max_connections_per_address = 5\n\n[class Physics]\nport = 0\n"
          << UserSections({"bob"});
    }
    ServerProcess p(config, dir);
    std::map<std::string, int> ports;
    ASSERT_TRUE(p.Ports(ports));
    const int port = ports["Physics"];
    std::vector<int> open;
    // Five fresh addresses of one /64 use its budget of five.
    for (int i = 1; i <= 5; ++i) {
        open.push_back(ConnectFrom("fd00:64::" + std::to_string(i), port));
        ASSERT_GE(open.back(), 0);
    }
    // A sixth, and a seventh, fresh address of it are turned away ...
    for (int i = 6; i <= 7; ++i) {
        const int fd = ConnectFrom("fd00:64::" + std::to_string(i), port);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(ClosedWithin(fd, 5000)) << "a fresh address of a full /64 was kept";
        close(fd);
    }
    // ... while the next /64 of the same /56 has a budget of its own.
    const int neighbour = ConnectFrom("fd00:64:0:1::1", port);
    ASSERT_GE(neighbour, 0);
    EXPECT_FALSE(ClosedWithin(neighbour, 300)) << "a /56 was counted as one address";
    for (int fd : open)
        EXPECT_FALSE(ClosedWithin(fd, 50));
    // The refusals so far are summed up by their /64 (every 10 s) ...
    EXPECT_TRUE(p.WaitForLog("fd00:64::/64: 2 connections refused", 15000)) << p.Log();
    const std::size_t before = p.Log().size();
    // ... and thirty /64s each over their budget, refused in one period, are
    // told in a few lines when the server stops.
    std::vector<int> more;
    for (int n = 1; n <= 30; ++n)
        for (int k = 0; k < 6 + n; ++k) {
            const int fd = ConnectFrom("fd00:100:0:" + std::to_string(n) + "::1", port);
            ASSERT_GE(fd, 0);
            more.push_back(fd);
        }
    for (int fd : more)
        ClosedWithin(fd, 20); // the refused ones close at once; let the server take them all
    EXPECT_TRUE(p.Terminate(5000));
    std::istringstream log(p.Log().substr(before));
    int lines = 0;
    bool summed = false;
    for (std::string line; std::getline(log, line);)
        if (line.find("connections refused") != std::string::npos) {
            ++lines;
            summed = summed || line.find("more addresses") != std::string::npos;
            EXPECT_EQ(line.find("fd00:100:0:1::/64"), std::string::npos)
                << "the /64 refused least is among the ones named: " << line;
        }
    // Named by its /64, with every refusal of its addresses counted.
    EXPECT_NE(p.Log().find("fd00:100:0:30::/64: 31 connections refused", before), std::string::npos)
        << p.Log();
    EXPECT_TRUE(summed) << p.Log();
    EXPECT_LE(lines, 12) << p.Log();
    for (int fd : open)
        close(fd);
    for (int fd : more)
        close(fd);
    close(neighbour);
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
