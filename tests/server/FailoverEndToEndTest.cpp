// Two real clients (their real windows, offscreen, in one process) logged
// into a class on host a, which shares a PostgreSQL database with host b;
// a is killed with SIGKILL: both clients are logged into the same class on b
// within ten seconds, nobody types anything. The clients know only b's class
// list; both hosts have the same certificate and the class's port, as a
// school's hosts would have one certificate for one name.
#include "MultiHost.h"
#include "TwoClientsFixture.h"

#include "app/Encryption.h"
#include "login/LoginPage.h"
#include "login/ReconnectDlg.h"
#include "net/NetworkWindow.h"

#include <QElapsedTimer>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The two clients follow their class from one server process to the other.
class Failover : public TwoClients {};

TEST_F(Failover, BothClientsAreOnTheStandbyWithinTenSecondsOfAKill) {
    NEED_POSTGRESQL();
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    const std::string dir = MakeTempDir();
    const int port = FreePort();
    const std::string users = UserSections({"alice", "bob"});
    auto withUsers = [&](const std::string& config) {
        std::ofstream(config, std::ios::app) << users;
        return config;
    };
    mkdir((dir + "/pa").c_str(), 0700);
    mkdir((dir + "/pb").c_str(), 0700);
    ServerProcess a(withUsers(HostConfig(dir, "a", db, port)), dir + "/pa");
    std::map<std::string, int> pa, pb;
    ASSERT_TRUE(a.Ports(pa)) << a.Log();
    ASSERT_EQ(pa["Physics"], port);
    // b serves with a's certificate (made at a's first start).
    ServerProcess b(withUsers(HostConfig(dir, "b", db, port,
                                         "tls_cert = data-a/server-cert.pem\n"
                                         "tls_key = data-a/server-key.pem\n")),
                    dir + "/pb");
    ASSERT_TRUE(b.Ports(pb, "classlist")) << b.Log();
    ASSERT_EQ(WaitListedElsewhere(pb["classlist"], 0, 5000), port);
    const std::string log = a.Log();
    const auto at = log.find("fingerprint ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string fingerprint = log.substr(at + 12, log.find('\n', at) - at - 12);
    WriteEncryptionMode(EncryptionMode::Required);
    TrustServer("127.0.0.1", pb["classlist"], fingerprint);
    TrustServer("127.0.0.1", port, fingerprint);

    ASSERT_NO_FATAL_FAILURE(StartBoth(pb["classlist"]));
    SpreadReconnectWaits();
    m_prompter.shown.clear();
    bobAsks.shown.clear();
    ASSERT_TRUE(WaitForLog(a, "bob logged into Physics", 5000));

    a.Kill(SIGKILL);
    QElapsedTimer sinceKill;
    sinceKill.start();
    ASSERT_TRUE(waitFor([&] {
        return m_app->ReconnectDialog().Exists() || Session().m_state != STATE_LOGGED_IN;
    }, 5000));
    ASSERT_TRUE(waitFor([&] {
        return Session().m_state == STATE_LOGGED_IN && bob->Session().m_state == STATE_LOGGED_IN &&
               !m_app->ReconnectDialog().Exists() && !bob->ReconnectDialog().Exists();
    }, 15000)) << b.Log();
    EXPECT_LT(sinceKill.elapsed(), 10000);
    RecordProperty("logged_in_on_standby_ms", static_cast<int>(sinceKill.elapsed()));
    EXPECT_TRUE(WaitForLog(b, "alice logged into Physics", 1000)) << b.Log();
    EXPECT_TRUE(WaitForLog(b, "bob logged into Physics", 1000)) << b.Log();
    EXPECT_EQ(Main()->windowTitle(), "Vestrel 3.0: alice Logged Into Physics");
    EXPECT_EQ(bob->MainWindow()->windowTitle(), "Vestrel 3.0: bob Logged Into Physics");
    EXPECT_TRUE(m_prompter.shown.isEmpty()) << m_prompter.shown.join("|").toStdString();
    EXPECT_TRUE(bobAsks.shown.isEmpty()) << bobAsks.shown.join("|").toStdString();
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
