// The server's log as an operator's terminal shows it: what a client sends
// can never put a control character into it, and a flood of refused logins
// is a few lines, not one per refusal.
#include "ServerProcess.h"
#include "WireClient.h"

#include "server/Auth.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// The server binary on a class Physics with alice and bob, its log in a
// fresh folder.
class LogTest : public ::testing::Test {
protected:
    LogTest() : dir(MakeTempDir()), config(dir + "/server.ini") {
        InitCrypto();
        std::ofstream c(config);
        c << "[server]\nclass_list_port = 0\ndata_dir = data\n\n[class Physics]\nport = 0\n"
          << UserSections({"alice", "bob"});
    }
    ~LogTest() override {
        server.reset();
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    void StartServer() {
        server = std::make_unique<ServerProcess>(config, dir);
        ASSERT_TRUE(server->Ports(ports));
    }
    // The server started; alice (`a`) and bob (`b`) logged in and in a chat.
    void StartChat(WireClient& a, WireClient& b) {
        ASSERT_NO_FATAL_FAILURE(StartServer());
        ASSERT_TRUE(a.Login(ports["Physics"], "Physics", "alice", "pw-alice"));
        ASSERT_TRUE(b.Login(ports["Physics"], "Physics", "bob", "pw-bob"));
        ASSERT_TRUE(::StartChat(a, b));
    }

    std::string dir, config;
    std::unique_ptr<ServerProcess> server;
    std::map<std::string, int> ports;
};

TEST_F(LogTest, NoRawControlCharacterFromAClientReachesTheLog) {
    WireClient a, b;
    ASSERT_NO_FATAL_FAILURE(StartChat(a, b));
    const std::string forged = "\x1b[2J\x1b]0;owned\x07\r2026-01-01T00:00:00.000Z vestrel-server: "
                               "forged\x7f\\ \x9b" "2J \xc2\x9b" "2J caf\xc3\xa9 \xd0\x94";
    for (std::uint8_t op : {OP_TP_REQUEST, OP_TP_RELEASE, OP_TP_TAKE})
        a.Send(op, forged + "\n");
    a.Send(OP_READ_MESSAGE, forged + "\n1\n");
    WireClient x;
    x.TryLogin(ports["Physics"], forged, "pw");
    // A round trip: everything before it has been handled.
    a.Send(OP_CHAT_TEXT, "alice\nafter\n");
    ASSERT_TRUE(b.WaitFor(OP_CHAT_TEXT));
    ASSERT_TRUE(server->Terminate(5000));
    const std::string log = server->Log();
    EXPECT_NE(log.find("\\x1b[2J"), std::string::npos) << log;
    EXPECT_NE(log.find("caf\xc3\xa9"), std::string::npos) << "other UTF-8 text is kept:\n" << log;
    for (unsigned char ch : log)
        ASSERT_TRUE(ch == '\n' || (ch >= 0x20 && ch != 0x7f && (ch < 0x80 || ch > 0x9f)))
            << "raw byte " << int(ch) << " in the log:\n"
            << log;
}

TEST_F(LogTest, AFloodOfRefusedLoginsIsAFewLinesNotOnePerRefusal) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    int refused = 0;
    for (int i = 0; i < 500; ++i) {
        WireClient w;
        if (auto r = w.TryLogin(ports["Physics"], "alice", "wrong", "127.0.0.2"); r && !r->empty())
            ++refused;
    }
    EXPECT_EQ(refused, 500);
    WireClient b;
    EXPECT_TRUE(b.Login(ports["Physics"], "Physics", "bob", "pw-bob"));
    ASSERT_TRUE(server->Terminate(5000));
    const std::string log = server->Log();
    const auto lines = std::count(log.begin(), log.end(), '\n');
    EXPECT_LT(lines, 30) << log;
}

TEST_F(LogTest, AMemberSendingRefusedFramesFillsAFewLinesNotOneEach) {
    WireClient a, b;
    ASSERT_NO_FATAL_FAILURE(StartChat(a, b));
    std::string refused;
    for (int i = 0; i < 300; ++i) {
        refused += EncodeFrame(OP_TP_TAKE, "alice\n");                 // not a leader
        refused += EncodeFrame(OP_WB_LINE, std::string(5000, '1'));   // too long to relay
    }
    a.SendRaw(refused);
    a.Send(OP_CHAT_TEXT, "alice\nafter\n");
    ASSERT_TRUE(b.WaitFor(OP_CHAT_TEXT));
    ASSERT_TRUE(server->Terminate(5000));
    const std::string log = server->Log();
    EXPECT_LT(std::count(log.begin(), log.end(), '\n'), 30) << log;
    EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

TEST_F(LogTest, FailedTlsHandshakesAreOneSummaryNotALineEach) {
    // Every hello reaches its handshake: the allowance per address, which
    // would cut most of them, has tests of its own.
    std::ofstream(config, std::ios::app) << "\n[server]\nhandshake_burst = 1000\n";
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // A hello's record header followed by bytes that are no hello.
    std::string notAHello("\x16\x03\x01\x00\x05hello", 10);
    notAHello.append(100, 'z');
    for (int i = 0; i < 300; ++i) {
        WireClient w;
        ASSERT_TRUE(w.Connect(ports["Physics"]));
        w.SendRaw(notAHello);
        EXPECT_TRUE(w.WaitClosed());
    }
    ASSERT_TRUE(server->Terminate(5000));
    const std::string log = server->Log();
    const auto lines = std::count(log.begin(), log.end(), '\n');
    EXPECT_LT(lines, 30) << log;
    EXPECT_NE(log.find("300 TLS handshakes failed"), std::string::npos) << log;
}

} // namespace
