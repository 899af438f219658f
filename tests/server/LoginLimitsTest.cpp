// Logins under attack: wrong passwords from many sockets never keep another
// member out, failures make their address wait, and a refusal for an
// unknown name takes as long as one for a wrong password.
#include "WireClient.h"

#include "server/Auth.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Real password cost, as in a deployment (test accounts are hashed cheaply).
void RealCost(ServerConfig& c) {
    for (auto& a : c.accounts)
        a.passwordHash = HashPassword("pw-" + a.name);
    c.hashWorkers = 2;
}

// `count` sockets from `source` that send a wrong password for `account`,
// again as soon as the server has answered and closed.
class LoginFlood {
public:
    LoginFlood(int port, int count, const std::string& source, const std::string& account)
        : m_thread([=, this] { Run(port, count, source, account); }) {}
    ~LoginFlood() {
        m_stop = true;
        m_thread.join();
    }
    long attempts() const { return m_attempts; }

private:
    static int Open(int port, const std::string& source) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    void Run(int port, int count, const std::string& source, const std::string& account) {
        const std::string login = EncodeFrame(OP_LOGIN, "Physics\n" + account + "\nwrong\nx\n");
        std::vector<pollfd> fds(std::size_t(count), pollfd{-1, POLLIN, 0});
        while (!m_stop) {
            for (auto& p : fds)
                if (p.fd < 0 && (p.fd = Open(port, source)) >= 0) {
                    send(p.fd, login.data(), login.size(), MSG_NOSIGNAL);
                    ++m_attempts;
                }
            poll(fds.data(), fds.size(), 20);
            for (auto& p : fds) {
                char buf[4096];
                if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) &&
                    recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
                    close(p.fd);
                    p.fd = -1;
                }
            }
        }
        for (auto& p : fds)
            if (p.fd >= 0)
                close(p.fd);
    }
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_attempts{0};
    std::thread m_thread;
};

TEST(LoginLimitsTest, CorrectLoginsSucceedWhile400SocketsFloodWrongPasswords) {
    TestServer srv(RealCost);
    LoginFlood flood(srv.Port(), 400, "127.0.0.2", "alice");
    while (flood.attempts() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const char* who : {"bob", "carol", "alice", "dave"}) {
        SCOPED_TRACE(who);
        WireClient w;
        const auto t0 = Clock::now();
        const auto reason = w.TryLogin(srv.Port(), who, std::string("pw-") + who);
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason, "") << "refused during the flood";
        // Not starved behind the flood: a loose bound, since every check
        // costs a real password hash on a machine that may be busy.
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(15));
    }
}

TEST(LoginLimitsTest, AFailureMakesItsAddressWaitBeforeTheNextCheck) {
    TestServer srv;
    WireClient w;
    auto reason = w.TryLogin(srv.Port(), "bob", "typo", "127.0.0.3");
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "wrong name or password\n");
    // At once again, even with the right password: the address waits.
    reason = w.TryLogin(srv.Port(), "bob", "pw-bob", "127.0.0.3");
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "the server is busy, please try again\n");
    // Another address is not held up, for the same account or another.
    reason = w.TryLogin(srv.Port(), "bob", "pw-bob", "127.0.0.4");
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    reason = w.TryLogin(srv.Port(), "carol", "pw-carol", "127.0.0.3");
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "");
}

TEST(LoginLimitsTest, UnknownNameAndWrongPasswordTakeTheSameTime) {
    TestServer srv(RealCost);
    auto timed = [&](const std::string& name, int i) {
        WireClient w;
        const auto t0 = Clock::now();
        // Each try from its own address and for an account not tried before,
        // so no delay for failures is in the figure.
        const auto reason = w.TryLogin(srv.Port(), name, "wrong", "127.0.1." + std::to_string(i));
        EXPECT_TRUE(reason && *reason == "wrong name or password\n") << name;
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    std::vector<double> known, unknown;
    const char* accounts[] = {"alice", "bob", "carol", "dave", "eve"};
    for (int i = 1; i <= 5; ++i) {
        known.push_back(timed(accounts[i - 1], 2 * i));
        unknown.push_back(timed("zed" + std::to_string(i), 2 * i + 1));
    }
    std::sort(known.begin(), known.end());
    std::sort(unknown.begin(), unknown.end());
    const double ratio = unknown[2] / known[2];
    EXPECT_GT(ratio, 0.5) << "unknown " << unknown[2] << " s, wrong password " << known[2] << " s";
    EXPECT_LT(ratio, 2.0) << "unknown " << unknown[2] << " s, wrong password " << known[2] << " s";
}

// A school behind one NAT address: one pupil's typing errors slow down that
// pupil's account only; 40 others logging in at the same moment, more than
// may be checked at once from one address, wait their turn and all get in.
TEST(LoginLimitsTest, FortyPupilsBehindOneAddressAllGetInWhileAnotherAccountThereMistypes) {
    auto pupil = [](int i) { return "pupil" + std::to_string(i); };
    TestServer srv([&](ServerConfig& c) {
        const std::string hash = HashPassword("pw"); // the shipped cost
        for (int i = 1; i <= 41; ++i)
            c.accounts.push_back({pupil(i), hash, {}});
        c.hashWorkers = 2;
    });
    const std::string school = "127.0.0.9";
    WireClient typo;
    auto reason = typo.TryLogin(srv.Port(), pupil(41), "typo", school);
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "wrong name or password\n");
    // The mistyping pupil's next try from there waits a while ...
    reason = typo.TryLogin(srv.Port(), pupil(41), "pw", school);
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "the server is busy, please try again\n");
    // ... while 40 others from the same address log in together, with the
    // mistyping one trying again among them.
    std::vector<std::unique_ptr<WireClient>> pupils;
    for (int i = 1; i <= 40; ++i) {
        pupils.push_back(std::make_unique<WireClient>());
        ASSERT_TRUE(pupils.back()->Connect(srv.Port(), school));
    }
    WireClient again;
    ASSERT_TRUE(again.Connect(srv.Port(), school));
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(pupils[std::size_t(i)]->Send(
            OP_LOGIN, "Physics\n" + pupil(i + 1) + "\npw\n<no subject>\n"));
        if (i == 20)
            again.Send(OP_LOGIN, "Physics\n" + pupil(41) + "\ntypo again\nx\n");
    }
    int in = 0;
    for (int i = 0; i < 40; ++i) {
        auto m = pupils[std::size_t(i)]->WaitFor(OP_LOGIN_DONE, 60000);
        EXPECT_TRUE(m) << pupil(i + 1) << " did not get in";
        in += m.has_value();
    }
    EXPECT_EQ(in, 40);
}

} // namespace
