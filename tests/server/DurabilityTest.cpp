// The server binary killed with SIGKILL while a client sends a 10 MiB
// attachment: after a restart every accepted message is there and readable,
// the interrupted one is not there at all. Attachment files damaged on disk
// are sent completed with zeros, and SIGTERM still ends the server. A disk
// that fills (a file size limit on the server) loses nothing unsaid.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string TwoUserConfig(const std::string& dir) {
    const std::string config = dir + "/server.ini";
    std::ofstream c(config);
    c << "[server]\nclass_list_port = 0\ndata_dir = data\nmax_attachment_bytes = 33554432\n"
         "\n[class Physics]\ndescription = Intro\nport = 0\n"
      << UserSections({"alice", "bob"});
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

// The server process with alice and bob, in a fresh folder, optionally
// under a file size limit; alice and bob logged in when `logIn`.
struct ProcessWithTwo {
    explicit ProcessWithTwo(rlim_t fileSizeLimit = 0, bool logIn = true)
        : dir(MakeTempDir()), config(TwoUserConfig(dir)), p(config, dir, 0, fileSizeLimit) {
        started = p.Ports(ports);
        if (started && logIn)
            started = a.Login(Port(), "Physics", "alice", "pw-alice") &&
                      b.Login(Port(), "Physics", "bob", "pw-bob");
    }
    ~ProcessWithTwo() {
        p.Kill(SIGTERM);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    int Port() { return ports["Physics"]; }
    std::string dir, config;
    ServerProcess p;
    std::map<std::string, int> ports;
    WireClient a, b;
    bool started = false;
};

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

// A file relayed in a chat while the disk fills under the spool: the
// receiver must never take zeros for the rest as the whole file, so its
// connection and the sender's end (the protocol's one way to say "not whole").
TEST(DiskFullTest, ARelayedFileCutByAFullDiskEndsItsSendersAndReceiversConnections) {
    InitCrypto();
    ProcessWithTwo srv(1 << 20);
    ASSERT_TRUE(srv.started);
    WireClient &a = srv.a, &b = srv.b;
    ServerProcess& p = srv.p;
    ASSERT_TRUE(StartChat(a, b));
    // Bob reads nothing for now: past what the sockets hold, the body goes
    // to the spool, which cannot grow past 1 MiB.
    const std::size_t size = 32 << 20;
    const std::string body = PatternBytes(size, 9);
    std::thread send([&] { a.SendRaw(EncodeFrame(OP_FILE, std::to_string(size) + "\nbig.bin\n") + body); });
    EXPECT_TRUE(a.WaitClosed(20000)) << "the sender was not told";
    send.join();
    ASSERT_TRUE(b.WaitFor(OP_FILE));
    auto got = b.ReadRaw(size, 20000);
    EXPECT_FALSE(got) << "the cut file reached the receiver as whole";
    EXPECT_TRUE(b.Closed());
    EXPECT_TRUE(p.WaitForLog("a relayed body was cut")) << p.Log();
}

// The spool file cannot be made at all: the sender learns that the file did
// not go, and the receiver, who got nothing of it, stays.
TEST(DiskFullTest, ARelayedFileWithoutASpoolFileEndsItsSendersConnection) {
    InitCrypto();
    ProcessWithTwo srv;
    ASSERT_TRUE(srv.started);
    WireClient &a = srv.a, &b = srv.b;
    const std::string& dir = srv.dir;
    ASSERT_TRUE(StartChat(a, b));
    // The folder of spool files is gone and a file is in its place.
    std::system(("rm -rf '" + dir + "/data/incoming' && touch '" + dir + "/data/incoming'").c_str());
    a.SendRaw(EncodeFrame(OP_FILE, "5000\nnotes.txt\n") + PatternBytes(5000, 2));
    EXPECT_TRUE(a.WaitClosed()) << "the sender was not told";
    // Bob gets the end of the chat, and no file frame before it.
    auto end = b.WaitFor(OP_DISCONNECT);
    ASSERT_TRUE(end);
    for (const auto& m : b.skipped)
        EXPECT_NE(m.opcode, OP_FILE);
    EXPECT_FALSE(b.Closed());
}

// Messages stored until the store's disk is full: the one that cannot be
// kept ends its sender's connection, the store says why in the log without
// a second, false error, and the messages kept before stay readable.
TEST(DiskFullTest, AFullStoreRefusesTheMessageItCannotKeepAndKeepsTheOthers) {
    InitCrypto();
    ProcessWithTwo srv(700 << 10, false);
    ASSERT_TRUE(srv.started);
    WireClient& b = srv.b;
    ServerProcess& p = srv.p;
    const int port = srv.Port();
    ASSERT_TRUE(b.Login(port, "Physics", "bob", "pw-bob"));
    int kept = 0;
    bool refused = false;
    for (int i = 0; i < 40 && !refused; ++i) {
        WireClient a;
        ASSERT_TRUE(a.Login(port, "Physics", "alice", "pw-alice"));
        a.SendRaw(MessageBytes("bob", "alice", "Part " + std::to_string(i),
                               PatternBytes(60000, unsigned(i)), {}));
        if (ReadNewEntry(b, nullptr, 3000) != "") {
            ++kept;
            continue;
        }
        EXPECT_TRUE(a.WaitClosed()) << "neither stored nor refused";
        refused = true;
    }
    EXPECT_TRUE(refused) << "the store never filled";
    EXPECT_GT(kept, 0);
    EXPECT_TRUE(p.WaitForLog("a message could not be stored")) << p.Log();
    const std::string log = p.Log();
    EXPECT_EQ(log.find("cannot rollback"), std::string::npos) << log;
    // What was kept is still listed and readable.
    b.Send(OP_DELETE_MESSAGE, "Physics\n999999\n");
    const auto ids = ReadMessageList(b);
    ASSERT_EQ(int(ids.size()), kept);
    b.Send(OP_READ_MESSAGE, "Physics\n" + ids.front() + "\n");
    auto r = ReadMessageReply(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, PatternBytes(60000, 0) + std::string(1, '\0'));
}

} // namespace
