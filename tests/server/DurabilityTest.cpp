// The server binary killed with SIGKILL while a client sends a 10 MiB
// attachment: after a restart every accepted message is there and readable,
// the interrupted one is not there at all. Attachment files damaged on disk
// are sent completed with zeros, and SIGTERM still ends the server.
#include "MessageWire.h"
#include "ServerProcess.h"

#include "server/Auth.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string TwoUserConfig(const std::string& dir) {
    const std::string config = dir + "/server.ini";
    std::ofstream c(config);
    c << "[server]\nclass_list_port = 0\ndata_dir = data\nmax_attachment_bytes = 33554432\n"
         "\n[class Physics]\ndescription = Intro\nport = 0\n";
    for (const char* n : {"alice", "bob"})
        c << "\n[user " << n << "]\npassword_hash = " << HashPassword(std::string("pw-") + n, true)
          << "\n";
    return config;
}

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
    const std::string config = TwoUserConfig(dir);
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
            // Bob's new entry shows that the message was accepted.
            ASSERT_NE(ReadNewEntry(b), "");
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

TEST(DurabilityTest, ShortAndMissingAttachmentFilesAreSentWithZerosAndSigtermStillEndsTheServer) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string config = TwoUserConfig(dir);
    ServerProcess p(config, dir);
    std::map<std::string, int> ports;
    ASSERT_TRUE(p.Ports(ports));
    WireClient a, b;
    ASSERT_TRUE(a.Login(ports["Physics"], "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(b.Login(ports["Physics"], "Physics", "bob", "pw-bob"));
    const std::string first = PatternBytes(300000, 7), second = PatternBytes(5000, 8);
    a.SendRaw(MessageBytes("bob", "alice", "Restored", "text",
                           {{"one.bin", 3, first}, {"two.bin", 3, second}}));
    const std::vector<std::string> ids{ReadNewEntry(b)};
    ASSERT_NE(ids[0], "");
    // A restored backup: the first file cut short, the second gone.
    std::vector<std::string> files;
    if (DIR* d = opendir((dir + "/data/attachments").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                files.push_back(dir + "/data/attachments/" + e->d_name);
        closedir(d);
    }
    ASSERT_EQ(files.size(), 2u);
    std::sort(files.begin(), files.end(), [](const std::string& x, const std::string& y) {
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    ASSERT_EQ(truncate(files[0].c_str(), 1000), 0);
    ASSERT_EQ(unlink(files[1].c_str()), 0);
    for (int round = 0; round < 2; ++round) {
        b.Send(OP_READ_MESSAGE, "Physics\n" + ids[0] + "\n");
        auto r = ReadMessageReply(b);
        ASSERT_TRUE(r) << "the read stalled";
        ASSERT_EQ(r->atts.size(), 2u);
        EXPECT_EQ(r->atts[0].bytes, first.substr(0, 1000) + std::string(first.size() - 1000, '\0'));
        EXPECT_EQ(r->atts[1].bytes, std::string(second.size(), '\0'));
    }
    // The loop still serves everyone.
    a.Send(OP_CHAT_REQUEST, "alice\nbob\n");
    EXPECT_TRUE(b.WaitFor(OP_CHAT_REQUEST));
    EXPECT_TRUE(p.Terminate(5000)) << "SIGTERM did not end the server";
    const std::string log = p.Log();
    EXPECT_NE(log.find("is shorter than its 300000 bytes"), std::string::npos) << log;
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
