/*
 * Drives a class server from a test over plain blocking sockets, and runs that server on a thread
 * of the same process. Received bytes go through Fill into one buffer; Next cuts frames from its
 * front at their NUL, while ReadRaw and ReadLine take raw bytes from the same place, so the
 * readers share one position in the stream. The login, group and chat helpers are built on Send
 * and those readers. A connection must be open before anything is sent, and a new one drops what
 * the old one had buffered.
 */
#include "WireClient.h"

#include "PgCluster.h"

#include "app/Encryption.h"
#include "server/Auth.h"
#include "server/Log.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

WireClient::~WireClient() {
    Close();
}

void WireClient::Close() {
    if (m_fd >= 0)
        close(m_fd);
    // Marks the descriptor as gone, so that a second Close, as from Connect and later the
    // destructor, does not close a number the process may have reused.
    m_fd = -1;
}

bool WireClient::Connect(int port, const std::string& source) {
    Close();
    m_buf.clear();
    m_closed = false;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        // The port in `from` stays 0, so the system picks a free one and only the address is
        // fixed. After a failure here or in connect the socket stays in m_fd until the next Close.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
            return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool WireClient::Connect6(int port) {
    Close();
    m_buf.clear();
    m_closed = false;
    m_fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Three outcomes: nothing when the connection, the sending or the wait fails, the server's text on
// a refusal, and an empty string once the snapshot has ended. Frames in between are dropped.
std::optional<std::string> WireClient::TryLogin(int port, const std::string& name,
                                                const std::string& password,
                                                const std::string& source) {
    if (!Connect(port, source) ||
        !Send(OP_LOGIN, "Physics\n" + name + "\n" + password + "\n<no subject>\n"))
        return std::nullopt;
    user = name;
    // The ten seconds are for each wait for data, not for the login as a whole.
    while (auto m = Next(10000)) {
        if (m->opcode == OP_LOGIN_FAILED)
            return m->text;
        if (m->opcode == OP_MESSAGE_LIST_END)
            return std::string();
    }
    return std::nullopt;
}

bool WireClient::SendRaw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, hence the loop from `done`. Without MSG_NOSIGNAL,
        // writing to a connection the peer has closed would raise SIGPIPE and end the whole test
        // process.
        const ssize_t w = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        done += std::size_t(w);
    }
    return true;
}

bool WireClient::Send(std::uint8_t op, const std::string& text) {
    return SendRaw(EncodeFrame(op, text));
}

// One poll and at most one recv. False means a timeout, a close or no socket; only m_closed tells
// a close from the rest. Callers loop, so their guard time starts anew with each piece that
// arrives.
bool WireClient::Fill(int guardMs) {
    if (m_closed || m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, guardMs) <= 0)
        return false;
    char buf[65536];
    const ssize_t r = recv(m_fd, buf, sizeof buf, 0);
    // 0 is an orderly close and a negative result an error such as a reset; both count as closed.
    if (r <= 0) {
        m_closed = true;
        return false;
    }
    m_buf.append(buf, std::size_t(r));
    return true;
}

std::optional<WireMessage> WireClient::Next(int guardMs) {
    for (;;) {
        // A frame is an opcode byte, the text and a NUL. For the bytes 5, 'a', 'b', NUL, nul is 3:
        // the opcode is 5, the text is the 2 bytes from index 1, and 4 bytes are erased.
        const auto nul = m_buf.find('\0');
        if (nul != std::string::npos) {
            WireMessage m;
            m.opcode = static_cast<std::uint8_t>(m_buf[0]);
            // With a lone NUL, nul - 1 would wrap round to the largest size and the text would
            // swallow the frames behind it.
            m.text = nul > 0 ? m_buf.substr(1, nul - 1) : std::string();
            m_buf.erase(0, nul + 1);
            if (m.opcode == OP_PING) {
                Send(OP_PING, m.text);
                continue;
            }
            return m;
        }
        if (!Fill(guardMs))
            return std::nullopt;
    }
}

std::optional<WireMessage> WireClient::WaitFor(std::uint8_t op, int guardMs) {
    while (auto m = Next(guardMs)) {
        if (m->opcode == op)
            return m;
        // Kept in order of arrival, so a test can still look at frames that came before the
        // awaited one. The list grows from call to call until the test clears it.
        skipped.push_back(*m);
    }
    return std::nullopt;
}

std::optional<std::string> WireClient::ReadRaw(std::size_t n, int guardMs) {
    // On a timeout the bytes read so far stay in the buffer for a later read.
    while (m_buf.size() < n)
        if (!Fill(guardMs))
            return std::nullopt;
    std::string out = m_buf.substr(0, n);
    m_buf.erase(0, n);
    return out;
}

std::optional<std::string> WireClient::ReadLine(int guardMs) {
    for (;;) {
        const auto nl = m_buf.find('\n');
        if (nl != std::string::npos) {
            std::string out = m_buf.substr(0, nl + 1);
            m_buf.erase(0, nl + 1);
            return out;
        }
        if (!Fill(guardMs))
            return std::nullopt;
    }
}

bool WireClient::SetReceiveBuffer(int bytes) {
    // Acts on the current socket, so it has to come after Connect, which makes a new one.
    return setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool WireClient::WaitClosed(int guardMs) {
    while (!m_closed) {
        m_buf.clear();
        // Fill also returns false on the close itself; only a false without m_closed is a timeout.
        // Data that still arrives is thrown away and the wait goes on.
        if (!Fill(guardMs) && !m_closed)
            return false;
    }
    return true;
}

bool WireClient::Login(int port, const std::string& cls, const std::string& name,
                       const std::string& password, std::vector<WireMessage>* snapshot) {
    if (!Connect(port) || !Send(OP_LOGIN, cls + "\n" + name + "\n" + password + "\n<no subject>\n"))
        return false;
    user = name;
    while (auto m = Next()) {
        // Stored before the opcode is checked, so the snapshot also holds the closing frame or the
        // refusal.
        if (snapshot)
            snapshot->push_back(*m);
        if (m->opcode == OP_LOGIN_FAILED)
            return false;
        if (m->opcode == OP_MESSAGE_LIST_END)
            return true;
    }
    return false;
}

std::string UserSections(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += "\n[user " + n + "]\npassword_hash = " + HashPassword("pw-" + n, true) + "\n";
    return out;
}

std::string MakeTempDir() {
    std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    t += "/vestrel-server-test-XXXXXX";
    // mkdtemp writes the real name over the X's in `t` itself, so `t` is the folder's path; an
    // empty string reports failure.
    return mkdtemp(t.data()) ? t : std::string();
}

TestServer::TestServer(std::function<void(ServerConfig&)> tweak) {
    InitCrypto();
    g_logQuiet = std::getenv("VESTREL_SERVER_LOG") == nullptr;
    dir = MakeTempDir();
    // Port 0 lets the system choose a free port, so servers of several tests can run side by side.
    cfg.classListPort = 0;
    cfg.dataDir = dir + "/data";
    cfg.hashWorkers = 1;
    cfg.limits.pingIntervalSec = 3600;
    ClassConfig c;
    c.name = "Physics";
    c.description = "Intro course";
    c.pages = {{"Syllabus", "https://example.org/syllabus"}, {"Labs", "https://example.org/labs"}};
    cfg.classes.push_back(c);
    for (const char* n : {"alice", "bob", "carol", "dave", "eve"})
        cfg.accounts.push_back({n, HashPassword(std::string("pw-") + n, true), {}});
    // Runs after the defaults, so it can change any of them, but before the store is chosen: with
    // PostgreSQL, the store and database set below win.
    if (tweak)
        tweak(cfg);
    // The same cases on the shared store: a test run with
    // VESTREL_TEST_STORE=postgresql gets a database of its own per server.
    if (const char* store = std::getenv("VESTREL_TEST_STORE");
        store && std::string(store) == "postgresql") {
        // One cluster serves all servers of the process, and each server gets its own database: in
        // process 4242 the first is "server_4242_1", the next "server_4242_2".
        static PgCluster cluster;
        if (!cluster.Available()) {
            std::fprintf(stderr, "skipped: %s\n", PgCluster::MissingMessage());
            std::exit(77);
        }
        static int n = 0;
        const std::string db = "server_" + std::to_string(getpid()) + "_" + std::to_string(++n);
        if (!cluster.Started() || !cluster.CreateDatabase(db)) {
            std::fprintf(stderr, "no database: %s\n", cluster.Error().c_str());
            std::abort();
        }
        cfg.store = ServerConfig::StoreKind::Postgresql;
        cfg.database = cluster.ConnInfo(db);
    }
    server = std::make_unique<Server>(cfg);
    std::string error;
    if (!server->Start(error)) {
        std::fprintf(stderr, "server did not start: %s\n", error.c_str());
        std::abort();
    }
    thread = std::thread([this] { server->Run(); });
}

TestServer::~TestServer() {
    // The order matters: the thread is still inside Run, so it has to be stopped and joined before
    // the server is destroyed, and the data folder goes last.
    server->Stop();
    thread.join();
    server.reset();
    std::system(("rm -rf '" + dir + "'").c_str());
}

bool MakeGroup(WireClient& leader, const std::string& subject,
               const std::vector<WireClient*>& members) {
    leader.Send(OP_CREATE_GROUP, subject + "\n");
    if (!leader.WaitFor(OP_LEADERSHIP))
        return false;
    // Each step waits for its frame at the other side before the next is sent, so the members join
    // in the order given. They must be logged in already, as `user` is set by the login.
    for (auto* w : members) {
        w->Send(OP_GROUP_REQUEST, w->user + "\n1\n");
        if (!leader.WaitFor(OP_GROUP_REQUEST))
            return false;
        leader.Send(OP_GROUP_ACCEPT, w->user + "\n" + leader.user + "\n");
        if (!w->WaitFor(OP_GROUP_ACCEPT))
            return false;
    }
    return true;
}

bool StartChat(WireClient& a, WireClient& b) {
    // Both frames name the asker first, also the one `b` sends.
    a.Send(OP_CHAT_REQUEST, a.user + "\n" + b.user + "\n");
    if (!b.WaitFor(OP_CHAT_REQUEST))
        return false;
    b.Send(OP_CHAT_ACCEPT, a.user + "\n" + b.user + "\n");
    return a.WaitFor(OP_CHAT_ACCEPT).has_value();
}

std::string PatternBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    // A linear congruential generator on wrapping unsigned arithmetic: the same seed gives the
    // same bytes, and a shorter result is the start of a longer one. The byte is taken from bit 16
    // up because the lowest bits repeat quickly. With seed 0, x starts at 1 and becomes
    // 1103527590; shifted that is 16838, whose low byte is 198.
    unsigned x = seed * 2654435761u + 1;
    for (auto& ch : s) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 16);
    }
    return s;
}

void TrustTestServer(const TestServer& srv) {
    WriteEncryptionMode(EncryptionMode::Required);
    // Trust is recorded by host and port, so the class list port and the class port each need an
    // entry. The server must be running, as the ports and fingerprint are read from it.
    TrustServer("127.0.0.1", srv.ClassListPort(), srv.server->Fingerprint());
    TrustServer("127.0.0.1", srv.Port(), srv.server->Fingerprint());
}
