#pragma once
// A small test client that speaks raw frames to the real server, and a
// harness that runs the server on its own thread with ephemeral ports.
#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "server/Server.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class WireClient {
public:
    WireClient() = default;
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    // From `source` (another loopback address, as a second host) when given.
    bool Connect(int port, const std::string& source = {});
    bool Connect6(int port); // to ::1
    bool Closed() const { return m_closed; }
    int Fd() const { return m_fd; }
    void Close();
    bool Send(std::uint8_t op, const std::string& text);
    bool SendRaw(const std::string& bytes);
    // The next frame other than a keepalive (which is answered), or nothing on
    // a close or after the guard time.
    std::optional<WireMessage> Next(int guardMs = 5000);
    // Frames up to and including the first with `op`; nothing if it never comes.
    std::optional<WireMessage> WaitFor(std::uint8_t op, int guardMs = 5000);
    // Exactly n raw bytes, or nothing.
    std::optional<std::string> ReadRaw(std::size_t n, int guardMs = 10000);
    // Raw bytes up to and including the next newline.
    std::optional<std::string> ReadLine(int guardMs = 5000);
    // True once the server has closed the connection (buffered frames are dropped).
    bool WaitClosed(int guardMs = 5000);
    // Shrinks the socket's receive buffer (a client that reads slowly).
    bool SetReceiveBuffer(int bytes);
    // Logs in and reads the whole snapshot (up to OP_MESSAGE_LIST_END).
    bool Login(int port, const std::string& cls, const std::string& user,
               const std::string& password, std::vector<WireMessage>* snapshot = nullptr);
    // Sends a login and returns the refusal's reason, or "" when it succeeded.
    std::optional<std::string> TryLogin(int port, const std::string& user,
                                        const std::string& password,
                                        const std::string& source = {});
    // Everything skipped by WaitFor since the last call.
    std::vector<WireMessage> skipped;
    std::string user;

private:
    bool Fill(int guardMs);
    int m_fd = -1;
    std::string m_buf;
    bool m_closed = false;
};

// A server with one class "Physics" (two course pages) and the accounts alice,
// bob, carol, dave and eve (password "pw-<name>"), data in a fresh folder.
struct TestServer {
    explicit TestServer(std::function<void(ServerConfig&)> tweak = {});
    ~TestServer();
    int ClassListPort() const { return server->ClassListPort(); }
    int Port() const { return server->ClassPort(0); }
    ServerConfig cfg;
    std::string dir;
    std::unique_ptr<Server> server;
    std::thread thread;
};

// Makes a client started in the working directory require encryption and
// trust the server's certificate on both its ports (as scripts/run does for
// the demo server), so it talks to the server over TLS without a question.
void TrustTestServer(const TestServer& srv);

// A fresh folder under the system's temporary directory.
std::string MakeTempDir();
// The "[user NAME]" sections of a configuration file for `names`, each with
// the password "pw-NAME" (hashed at the least cost).
std::string UserSections(const std::vector<std::string>& names);
// `leader` creates group 1 about `subject` and admits the others one by one.
bool MakeGroup(WireClient& leader, const std::string& subject,
               const std::vector<WireClient*>& members);
// Makes `a` ask `b` for a chat and `b` accept; both are then in it.
bool StartChat(WireClient& a, WireClient& b);
std::string PatternBytes(std::size_t n, unsigned seed = 1);
