// The server binary killed with SIGKILL while a client sends a 10 MiB
// attachment: after a restart every accepted message is there and readable,
// the interrupted one is not there at all.
#include "MessageWire.h"

#include "server/Auth.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ServerProcess {
public:
    ServerProcess(const std::string& config, const std::string& dir) {
        m_ports = dir + "/ports";
        unlink(m_ports.c_str());
        m_pid = fork();
        if (m_pid == 0) {
            const std::string log = dir + "/server.log";
            freopen(log.c_str(), "a", stderr);
            execl(VESTREL_SERVER_EXE, VESTREL_SERVER_EXE, "--config", config.c_str(),
                  "--ports-file", m_ports.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ServerProcess() { Kill(SIGTERM); }
    // Waits for the ports file that the server writes once it listens.
    bool Ports(std::map<std::string, int>& out) {
        for (int i = 0; i < 2000; ++i) {
            std::ifstream in(m_ports);
            std::string kind, name;
            int port = 0;
            while (in >> kind) {
                if (kind == "classlist" && in >> port)
                    out["classlist"] = port;
                else if (kind == "class" && in >> name >> port)
                    out[name] = port;
            }
            if (out.count("Physics"))
                return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            usleep(5000);
        }
        return false;
    }
    void Kill(int sig) {
        if (m_pid > 0) {
            kill(m_pid, sig);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::string m_ports;
};

// True when a part file with some bytes exists in the folder.
bool PartFileGrowing(const std::string& folder) {
    bool found = false;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            std::ifstream f(folder + "/" + n, std::ios::ate | std::ios::binary);
            found = found || (n.find(".part") != std::string::npos && f.tellg() > 0);
        }
        closedir(d);
    }
    return found;
}

TEST(DurabilityTest, KillDuringAnAttachmentKeepsEveryAcceptedMessageAndNoHalfOne) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string config = dir + "/server.ini";
    {
        std::ofstream c(config);
        c << "[server]\nclass_list_port = 0\ndata_dir = data\nmax_attachment_bytes = 33554432\n"
             "\n[class Physics]\ndescription = Intro\nport = 0\n";
        for (const char* n : {"alice", "bob"})
            c << "\n[user " << n
              << "]\npassword_hash = " << HashPassword(std::string("pw-") + n, true) << "\n";
    }
    std::vector<std::string> payloads = {PatternBytes(1000, 1), PatternBytes(200000, 2),
                                         PatternBytes(3 << 20, 3)};
    {
        ServerProcess p(config, dir);
        std::map<std::string, int> ports;
        ASSERT_TRUE(p.Ports(ports));
        WireClient a, b;
        ASSERT_TRUE(a.Login(ports["Physics"], "Physics", "alice", "pw-alice"));
        ASSERT_TRUE(b.Login(ports["Physics"], "Physics", "bob", "pw-bob"));
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            a.SendRaw(MessageBytes("bob", "alice", "Part " + std::to_string(i), "text",
                                   {{"data" + std::to_string(i) + ".bin", 3, payloads[i]}}));
            // Bob's new list shows that the message was accepted.
            ASSERT_EQ(ReadMessageList(b).size(), i + 1);
        }
        // The fourth message stops half way through its 10 MiB attachment.
        std::string big = MessageBytes("bob", "alice", "Interrupted", "text",
                                       {{"big.bin", 3, PatternBytes(10 << 20, 4)}});
        ASSERT_TRUE(a.SendRaw(big.substr(0, big.size() / 2)));
        // Wait until the server holds a part file of it, then kill it.
        for (int i = 0; i < 2000 && !PartFileGrowing(dir + "/data/incoming"); ++i)
            usleep(5000);
        EXPECT_TRUE(PartFileGrowing(dir + "/data/incoming"));
        p.Kill(SIGKILL);
    }
    ServerProcess p(config, dir);
    std::map<std::string, int> ports;
    ASSERT_TRUE(p.Ports(ports));
    WireClient b;
    std::vector<WireMessage> snap;
    ASSERT_TRUE(b.Login(ports["Physics"], "Physics", "bob", "pw-bob", &snap));
    std::vector<std::string> ids;
    for (const auto& f : snap)
        if (f.opcode == OP_MESSAGE_ENTRY)
            ids.push_back(f.text.substr(0, f.text.find('\n')));
    ASSERT_EQ(ids.size(), payloads.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        b.Send(OP_READ_MESSAGE, "Physics\n" + ids[i] + "\n");
        auto r = ReadMessageReply(b);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->atts.size(), 1u);
        EXPECT_EQ(r->atts[0].bytes, payloads[i]) << "message " << i;
    }
    // No part file and no stray attachment file is left.
    auto count = [&](const std::string& sub) {
        std::size_t n = 0;
        if (DIR* d = opendir((dir + "/data/" + sub).c_str())) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    EXPECT_EQ(count("incoming"), 0u);
    EXPECT_EQ(count("attachments"), payloads.size());
    p.Kill(SIGTERM);
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
