// Several hosts on one PostgreSQL database: two real server processes share
// a throw-away cluster; the host serving the class is killed with SIGKILL and
// the other serves it, with every acknowledged message there byte for byte;
// an account added once logs in on either host. And the placement alone: a
// lock session that stops answering makes its host stop serving, and the
// class passes on only when the lock is free.
#include "MessageWire.h"
#include "MultiHost.h"
#include "NetNs.h"

#include "server/Auth.h"
#include "server/Log.h"
#include "server/Placement.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(MultiHostTest, TheStandbyServesTheClassAfterAKillWithEveryAcknowledgedMessage) {
    NEED_POSTGRESQL();
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    const std::string dir = MakeTempDir();
    const std::string ca = HostConfig(dir, "a", db), cb = HostConfig(dir, "b", db);
    mkdir((dir + "/pa").c_str(), 0700);
    mkdir((dir + "/pb").c_str(), 0700);
    ServerProcess a(ca, dir + "/pa");
    std::map<std::string, int> pa, pb;
    ASSERT_TRUE(a.Ports(pa)) << a.Log();
    ServerProcess b(cb, dir + "/pb");
    ASSERT_TRUE(b.Ports(pb, "classlist")) << b.Log();
    EXPECT_EQ(pb.count("Physics"), 0u) << "b stands by";

    // Accounts added once, on host b, with both running: both take them.
    for (const char* n : {"alice", "bob"})
        ASSERT_TRUE(AddUser(cb, n));
    ASSERT_TRUE(WaitForLog(a, "accounts: 2 in the store", 5000)) << a.Log();
    ASSERT_TRUE(WaitForLog(b, "accounts: 2 in the store", 5000)) << b.Log();
    // b's class list names where the class is: on a.
    EXPECT_EQ(WaitListedElsewhere(pb["classlist"], 0, 5000), pa["Physics"]);

    WireClient alice, bob;
    ASSERT_TRUE(alice.Login(pa["Physics"], "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(bob.Login(pa["Physics"], "Physics", "bob", "pw-bob"));
    // b's class list counts them too (a reports its members each second).
    bool counted = false;
    for (int i = 0; i < 300 && !counted; ++i) {
        auto l = Listed(pb["classlist"]);
        counted = l && l->online == 2;
        if (!counted)
            usleep(10000);
    }
    EXPECT_TRUE(counted);
    const std::string big = PatternBytes(3 * 1024 * 1024 + 17, 9);
    const std::string small = PatternBytes(999, 2);
    alice.SendRaw(MessageBytes("bob", "alice", "Lab", "body one", {{"data.bin", 3, big}}));
    ASSERT_NE(ReadNewEntry(bob), ""); // acknowledged: its entry is in bob's list
    alice.SendRaw(MessageBytes("bob", "alice", "Sketch", std::string("two\0x", 5),
                               {{"board", 1, small}}));
    ASSERT_NE(ReadNewEntry(bob), "");

    const auto killed = std::chrono::steady_clock::now();
    a.Kill(SIGKILL);
    EXPECT_TRUE(bob.WaitClosed(2000));
    const int port = WaitListedElsewhere(pb["classlist"], pa["Physics"], 10000);
    ASSERT_GT(port, 0) << b.Log();
    WireClient bob2;
    std::vector<WireMessage> snapshot;
    ASSERT_TRUE(bob2.Login(port, "Physics", "bob", "pw-bob", &snapshot)) << b.Log();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_LT(seconds, 10.0);
    std::printf("from the kill to a login on the standby: %.2f s\n", seconds);

    std::vector<std::string> ids;
    for (const auto& m : snapshot)
        if (m.opcode == OP_MESSAGE_ENTRY)
            ids.push_back(m.text.substr(0, m.text.find('\n')));
    ASSERT_EQ(ids.size(), 2u);
    bob2.Send(OP_READ_MESSAGE, "Physics\n" + ids[0] + "\n");
    auto r = ReadMessageReply(bob2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::string("body one") + '\0');
    ASSERT_EQ(r->atts.size(), 1u);
    EXPECT_EQ(r->atts[0].bytes, big);
    bob2.Send(OP_READ_MESSAGE, "Physics\n" + ids[1] + "\n");
    r = ReadMessageReply(bob2);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, std::string("two\0x", 5) + '\0');
    ASSERT_EQ(r->atts.size(), 1u);
    EXPECT_EQ(r->atts[0].bytes, small);
    // The account added once logs in on b as it did on a.
    WireClient alice2;
    EXPECT_TRUE(alice2.Login(port, "Physics", "alice", "pw-alice"));
    EXPECT_EQ(Cluster().Value("SELECT epoch FROM placement", db), "2");
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Runs the server binary with `args`; its exit status, standard error in `err`.
int RunServer(const std::string& args, std::string& err) {
    const std::string cmd = std::string(VESTREL_SERVER_EXE) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p))
        err += buf;
    const int st = p ? pclose(p) : -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(MultiHostTest, ASqliteHostsMessagesAndAccountsMoveWithMigrateToPostgresql) {
    NEED_POSTGRESQL();
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    const std::string dir = MakeTempDir(), config = dir + "/server.ini";
    auto write = [&](bool pg) {
        std::ofstream c(config);
        c << "[server]\nlisten = 127.0.0.1\nclass_list_port = 0\ndata_dir = data\n";
        if (pg)
            c << "store = postgresql\ndatabase = " << Cluster().ConnInfo(db) << "\n";
        c << "\n[class Physics]\nport = 0\n" << UserSections({"alice", "bob"});
    };
    write(false);
    const std::string big = PatternBytes(2 * 1024 * 1024 + 5, 4);
    std::vector<std::string> before;
    {
        ServerProcess lite(config, dir);
        std::map<std::string, int> p;
        ASSERT_TRUE(lite.Ports(p)) << lite.Log();
        WireClient alice, bob;
        ASSERT_TRUE(alice.Login(p["Physics"], "Physics", "alice", "pw-alice"));
        ASSERT_TRUE(bob.Login(p["Physics"], "Physics", "bob", "pw-bob"));
        alice.SendRaw(MessageBytes("bob,alice", "alice", "One", "first", {{"f.bin", 3, big}}));
        before.push_back(ReadNewEntry(bob));
        ASSERT_NE(before.back(), "");
        alice.SendRaw(MessageBytes("bob", "alice", "Two", "second", {}));
        before.push_back(ReadNewEntry(bob));
        ASSERT_NE(before.back(), "");
        ASSERT_TRUE(lite.Terminate(5000));
    }
    write(true);
    std::string out;
    ASSERT_EQ(RunServer("--config '" + config + "' --migrate-to-postgresql", out), 0) << out;
    EXPECT_NE(out.find("2 messages, 1 attachments (2097157 bytes) and 2 accounts copied"),
              std::string::npos)
        << out;
    out.clear();
    EXPECT_EQ(RunServer("--config '" + config + "' --migrate-to-postgresql", out), 1) << out;
    EXPECT_NE(out.find("already holds messages"), std::string::npos) << out;

    mkdir((dir + "/pg").c_str(), 0700);
    ServerProcess shared(config, dir + "/pg");
    std::map<std::string, int> p;
    ASSERT_TRUE(shared.Ports(p)) << shared.Log();
    WireClient bob, alice;
    std::vector<WireMessage> snapshot;
    ASSERT_TRUE(bob.Login(p["Physics"], "Physics", "bob", "pw-bob", &snapshot)) << shared.Log();
    std::vector<std::string> ids;
    for (const auto& m : snapshot)
        if (m.opcode == OP_MESSAGE_ENTRY)
            ids.push_back(m.text.substr(0, m.text.find('\n')));
    EXPECT_EQ(ids, before); // the same numbers
    bob.Send(OP_READ_MESSAGE, "Physics\n" + before[0] + "\n");
    auto r = ReadMessageReply(bob);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->atts.size(), 1u);
    EXPECT_EQ(r->atts[0].bytes, big);
    ASSERT_TRUE(alice.Login(p["Physics"], "Physics", "alice", "pw-alice", &snapshot));
    // New messages are numbered after the copied ones.
    alice.SendRaw(MessageBytes("bob", "alice", "Three", "third", {}));
    const std::string third = ReadNewEntry(bob);
    ASSERT_NE(third, "");
    EXPECT_GT(std::stol(third), std::stol(before[1]));
    // The list sent again (after a delete that is refused) holds all three.
    bob.Send(OP_DELETE_MESSAGE, "Physics\n99999\n");
    EXPECT_EQ(ReadMessageList(bob), (std::vector<std::string>{before[0], before[1], third}));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The store's database session ends (a failover, an administrator): the
// next message and the next read go through on a new session, the message
// stored once; nobody is disconnected.
TEST(MultiHostTest, TheStoresDatabaseSessionEndsAndTheNextCallsGoThroughOnANewOne) {
    NEED_POSTGRESQL();
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    const std::string dir = MakeTempDir();
    const std::string config = HostConfig(dir, "a", db);
    std::ofstream(config, std::ios::app) << UserSections({"alice", "bob"});
    ServerProcess a(config, dir);
    std::map<std::string, int> p;
    ASSERT_TRUE(a.Ports(p)) << a.Log();
    WireClient alice, bob;
    ASSERT_TRUE(alice.Login(p["Physics"], "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(bob.Login(p["Physics"], "Physics", "bob", "pw-bob"));
    // The store's session: the one of the server's two that holds no lock.
    auto endStoreSession = [&] {
        return Cluster().Value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                               " WHERE datname = '" + db + "' AND application_name ="
                               " 'vestrel-server' AND pid NOT IN (SELECT pid FROM pg_locks"
                               " WHERE locktype = 'advisory')");
    };
    ASSERT_EQ(endStoreSession(), "1");
    alice.SendRaw(MessageBytes("bob", "alice", "Kept", "listed", {{"f", 3, "abc"}}));
    std::string entry;
    const std::vector<std::string> ids{ReadNewEntry(bob, &entry)};
    ASSERT_NE(ids[0], "") << a.Log();
    EXPECT_NE(entry.find("Kept"), std::string::npos);
    EXPECT_EQ(Cluster().Value("SELECT count(*) FROM messages", db), "1");
    ASSERT_EQ(endStoreSession(), "1");
    bob.Send(OP_READ_MESSAGE, "Physics\n" + ids[0] + "\n");
    auto r = ReadMessageReply(bob);
    ASSERT_TRUE(r) << a.Log();
    ASSERT_EQ(r->atts.size(), 1u);
    EXPECT_EQ(r->atts[0].bytes, "abc");
    EXPECT_FALSE(alice.WaitClosed(100));
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A commit held up in the database (here: its table locked by another
// session) holds up nothing else: two other members chat meanwhile; the
// message is listed once it is committed. The same for the list a login
// reads.
TEST(MultiHostTest, ACommitOrAListHeldUpInTheDatabaseHoldsUpNoChat) {
    NEED_POSTGRESQL();
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    const std::string dir = MakeTempDir();
    const std::string config = HostConfig(dir, "a", db);
    std::ofstream(config, std::ios::app) << UserSections({"alice", "bob", "carol", "dave"});
    ServerProcess a(config, dir);
    std::map<std::string, int> p;
    ASSERT_TRUE(a.Ports(p)) << a.Log();
    WireClient alice, bob, carol;
    ASSERT_TRUE(alice.Login(p["Physics"], "Physics", "alice", "pw-alice"));
    ASSERT_TRUE(bob.Login(p["Physics"], "Physics", "bob", "pw-bob"));
    ASSERT_TRUE(carol.Login(p["Physics"], "Physics", "carol", "pw-carol"));
    ASSERT_TRUE(StartChat(bob, carol));
    // Gone before the server is stopped, whatever fails: the server's last
    // store call would wait for its lock.
    std::unique_ptr<PGconn, void (*)(PGconn*)> held(PQconnectdb(Cluster().ConnInfo(db).c_str()),
                                                    PQfinish);
    PGconn* locker = held.get();
    ASSERT_EQ(PQstatus(locker), CONNECTION_OK);
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE messages IN EXCLUSIVE MODE"));

    auto chat = [&](const char* behind) {
        for (int i = 0; i < 20; ++i) {
            const std::string line = "line " + std::to_string(i);
            ASSERT_TRUE(bob.Send(OP_CHAT_TEXT, "bob\n" + line + "\n"));
            auto got = carol.WaitFor(OP_CHAT_TEXT, 2000);
            ASSERT_TRUE(got) << "chat stalled behind " << behind;
            EXPECT_NE(got->text.find(line), std::string::npos);
        }
    };

    alice.SendRaw(MessageBytes("carol,dave", "alice", "Held", "waits for the lock", {}));
    ASSERT_NO_FATAL_FAILURE(chat("the commit"));
    for (const auto& f : carol.skipped) {
        EXPECT_NE(f.opcode, OP_MESSAGE_ENTRY) << "listed before it was committed";
        EXPECT_NE(f.opcode, OP_MESSAGE_LIST) << "listed before it was committed";
    }
    carol.skipped.clear();
    PQclear(PQexec(locker, "COMMIT"));
    std::string entry;
    ASSERT_NE(ReadNewEntry(carol, &entry), "") << a.Log();
    EXPECT_NE(entry.find("Held"), std::string::npos);

    // Dave logs in while no one can read the inbox: his list waits for the
    // lock, the chat goes on, then the list comes whole.
    PQclear(PQexec(locker, "BEGIN; LOCK TABLE inbox IN ACCESS EXCLUSIVE MODE"));
    WireClient dave;
    ASSERT_TRUE(dave.Connect(p["Physics"]));
    ASSERT_TRUE(dave.Send(OP_LOGIN, "Physics\ndave\npw-dave\n<no subject>\n"));
    ASSERT_TRUE(dave.WaitFor(OP_LOGIN_DONE, 5000)) << a.Log();
    ASSERT_NO_FATAL_FAILURE(chat("the list"));
    EXPECT_FALSE(dave.WaitFor(OP_MESSAGE_LIST, 100)) << "the list was read through the lock";
    PQclear(PQexec(locker, "COMMIT"));
    const auto ids = ReadMessageList(dave);
    ASSERT_EQ(ids, (std::vector<std::string>{entry.substr(0, entry.find('\n'))})) << a.Log();
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Host a is frozen long enough for the database to end its lock session and
// for b to take the class; a member's message waits in a's socket. When a
// goes on, nothing it does lands in the class any more: it stops serving
// before it takes the message, or the message's epoch is no longer the
// class's and its commit is refused (the store's own test shows that case).
TEST(MultiHostTest, AHostThatWasFrozenWritesNothingIntoTheClassItLost) {
    NEED_POSTGRESQL();
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    const std::string dir = MakeTempDir();
    const std::string users = UserSections({"alice", "bob"});
    const std::string ca = HostConfig(dir, "a", db), cb = HostConfig(dir, "b", db);
    std::ofstream(ca, std::ios::app) << users;
    std::ofstream(cb, std::ios::app) << users;
    mkdir((dir + "/pa").c_str(), 0700);
    mkdir((dir + "/pb").c_str(), 0700);
    ServerProcess a(ca, dir + "/pa");
    std::map<std::string, int> pa, pb;
    ASSERT_TRUE(a.Ports(pa)) << a.Log();
    ServerProcess b(cb, dir + "/pb");
    ASSERT_TRUE(b.Ports(pb, "classlist")) << b.Log();
    WireClient alice;
    ASSERT_TRUE(alice.Login(pa["Physics"], "Physics", "alice", "pw-alice"));

    a.Signal(SIGSTOP);
    struct Resume {
        ServerProcess& p;
        ~Resume() { p.Signal(SIGCONT); }
    } resume{a};
    const int port = WaitListedElsewhere(pb["classlist"], pa["Physics"], 10000);
    ASSERT_GT(port, 0) << b.Log();
    alice.SendRaw(MessageBytes("bob", "alice", "Late", "from the frozen host", {{"f", 3, "xyz"}}));
    a.Signal(SIGCONT);
    ASSERT_TRUE(WaitForLog(a, "class Physics: no longer served here", 5000)) << a.Log();
    EXPECT_TRUE(alice.WaitClosed(5000));
    EXPECT_EQ(Cluster().Value("SELECT count(*) FROM messages", db), "0") << a.Log();
    EXPECT_EQ(Cluster().Value("SELECT count(*) FROM attachment_chunks", db), "0");
    // b serves the class, with nothing in bob's list.
    WireClient bob;
    std::vector<WireMessage> snapshot;
    ASSERT_TRUE(bob.Login(port, "Physics", "bob", "pw-bob", &snapshot)) << b.Log();
    for (const auto& m : snapshot)
        EXPECT_NE(m.opcode, OP_MESSAGE_ENTRY);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Host a in a network namespace of its own, reaching the database over a
// link; b beside the database. The link is cut (every packet dropped, no
// close): a stops serving by itself, the database frees a's locks, and b
// serves the class.
TEST(MultiHostTest, AHostThatVanishesStopsServingAndTheStandbyTakesOver) {
    NetNs ns;
    if (!ns.Ok())
        GTEST_SKIP() << ns.Why();
    PgCluster cluster(false, ns.Outer());
    if (!cluster.Available())
        GTEST_SKIP() << PgCluster::MissingMessage();
    ASSERT_TRUE(cluster.Started()) << cluster.Error();
    ASSERT_TRUE(cluster.CreateDatabase("vanish"));
    const std::string dir = MakeTempDir();
    auto config = [&](const std::string& host, const std::string& listen,
                      const std::string& conninfo) {
        const std::string path = dir + "/" + host + ".ini";
        std::ofstream c(path);
        c << "[server]\nlisten = " << listen << "\nclass_list_port = 0\ndata_dir = data-" << host
          << "\nstore = postgresql\ndatabase = " << conninfo << "\nhost_name = " << host
          << "\nadvertise = " << listen << "\n\n[class Physics]\nport = 0\nprefer = a\n"
          << "\n[user bob]\npassword_hash = " << HashPassword("pw-bob", true) << "\n";
        return path;
    };
    mkdir((dir + "/pa").c_str(), 0700);
    mkdir((dir + "/pb").c_str(), 0700);
    ServerProcess a(config("a", ns.Inner(), cluster.ConnInfo("vanish", ns.Outer())), dir + "/pa", 0,
                    0, ns.Name());
    std::map<std::string, int> pa, pb;
    ASSERT_TRUE(a.Ports(pa)) << a.Log();
    ServerProcess b(config("b", "127.0.0.1", cluster.ConnInfo("vanish")), dir + "/pb");
    ASSERT_TRUE(b.Ports(pb, "classlist")) << b.Log();
    ASSERT_EQ(WaitListedElsewhere(pb["classlist"], 0, 5000), pa["Physics"]);

    ASSERT_TRUE(ns.Cut());
    const auto cut = std::chrono::steady_clock::now();
    const int port = WaitListedElsewhere(pb["classlist"], pa["Physics"], 10000);
    ASSERT_GT(port, 0) << b.Log();
    WireClient bob;
    ASSERT_TRUE(bob.Login(port, "Physics", "bob", "pw-bob")) << b.Log();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    EXPECT_LT(seconds, 10.0);
    std::printf("from the cut to a login on the standby: %.2f s\n", seconds);
    // a noticed by itself, without the database telling it, and before b
    // took the class (the logs' UTC times, one clock).
    ASSERT_TRUE(WaitForLog(a, "class Physics: no longer served here", 3000)) << a.Log();
    auto when = [](const std::string& log, const std::string& text) {
        const auto at = log.find(text);
        const auto line = log.rfind('\n', at);
        return log.substr(line == std::string::npos ? 0 : line + 1, 24);
    };
    EXPECT_LT(when(a.Log(), "class Physics: no longer served here"),
              when(b.Log(), "placement: this host (b) takes class Physics"))
        << a.Log() << b.Log();
    std::system(("rm -rf '" + dir + "'").c_str());
}

struct Events {
    std::vector<Placement::Event> all;
    // Waits up to `guardMs` for an event of `kind`.
    bool WaitFor(Placement& p, Placement::Event::Kind kind, int guardMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        for (;;) {
            for (auto& e : p.Take())
                all.push_back(std::move(e));
            for (auto it = all.begin(); it != all.end(); ++it)
                if (it->kind == kind) {
                    all.erase(it);
                    return true;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd fd{p.WakeFd(), POLLIN, 0};
            poll(&fd, 1, int(left));
        }
    }
};

// The host whose lock session stops answering stops serving within its own
// deadline; the class passes only once the database has freed the lock
// (here: when the frozen session goes on and is ended), to one host only.
TEST(PlacementTest, AHostWhoseSessionStopsAnsweringStopsServingBeforeTheClassPasses) {
    NEED_POSTGRESQL();
    const std::string db = NewDatabase();
    ASSERT_FALSE(db.empty());
    Placement::Timing t;
    t.preferGrace = 0;
    Placement a(Cluster().ConnInfo(db), "a", "", {{"Physics", "a"}}, t);
    std::string error;
    ASSERT_TRUE(a.Start(error)) << error;
    Events ea, eb;
    ASSERT_TRUE(ea.WaitFor(a, Placement::Event::Serve, 2000));
    a.Bound("Physics", 1, 5000);
    Placement b(Cluster().ConnInfo(db), "b", "", {{"Physics", "a"}}, t);
    ASSERT_TRUE(b.Start(error)) << error;
    EXPECT_FALSE(eb.WaitFor(b, Placement::Event::Serve, 700)) << "a holds the class";

    // Freeze a's database session: its statements are not answered.
    const std::string pid = Cluster().Value(
        "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted LIMIT 1", db);
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(std::atoi(pid.c_str()), SIGSTOP), 0);
    struct Resume { // a failing check must not leave the session frozen
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{std::atoi(pid.c_str())};
    const auto frozen = std::chrono::steady_clock::now();
    EXPECT_TRUE(ea.WaitFor(a, Placement::Event::Stop, t.heartbeat + t.deadline + 1000));
    a.Stopped(); // as the loop says once the class's ports are closed
    const double stopped =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen).count();
    EXPECT_LT(stopped * 1000, t.idleRelease) << "a stopped before the lock could be freed";
    EXPECT_FALSE(eb.WaitFor(b, Placement::Event::Serve, 300)) << "the lock is still held";
    // The session goes on, finds a gone and ends: the lock is free, and
    // exactly one of the two takes the class, under a new epoch.
    kill(std::atoi(pid.c_str()), SIGCONT);
    int serves = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.idleRelease + 2000);
    while (serves == 0 && std::chrono::steady_clock::now() < until)
        serves += ea.WaitFor(a, Placement::Event::Serve, 20) + eb.WaitFor(b, Placement::Event::Serve, 20);
    EXPECT_EQ(serves, 1);
    EXPECT_FALSE(ea.WaitFor(a, Placement::Event::Serve, 600) || eb.WaitFor(b, Placement::Event::Serve, 0));
    EXPECT_EQ(Cluster().Value("SELECT epoch FROM placement", db), "2");
    FlushLog();
}

} // namespace
