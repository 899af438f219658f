// The shared store against the embedded one, in the same run:
//   commits   stored-message commits, PostgreSQL (synchronous_commit = on,
//             fsync on) against SQLite (WAL, synchronous = FULL), one writer
//             and four;
//   takeover  kill -9 of the host serving a class, to the class accepting
//             logins on the standby (two server processes, one database);
//   vanish    the same when the serving host, in a network namespace of its
//             own, is cut off (every packet dropped, nothing closed; root).
// Usage: build/bench/bench_store [commits|takeover|vanish]
#include "../tests/server/NetNs.h"
#include "../tests/server/PgCluster.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "server/Auth.h"
#include "server/StoreEngine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sys/stat.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Secs(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Returns null after printing the reason when the store does not open, so a caller has to test the
// result before use. The connection string is read only for PostgreSQL, while the directory goes
// to Open in both cases.
std::unique_ptr<StoreEngine> OpenEngine(bool pg, const std::string& conninfo,
                                        const std::string& dir) {
    ServerConfig cfg;
    if (pg) {
        cfg.store = ServerConfig::StoreKind::Postgresql;
        cfg.database = conninfo;
    }
    auto e = MakeStoreEngine(cfg);
    std::string error;
    if (!e->Open(dir, error)) {
        std::fprintf(stderr, "cannot open the store: %s\n", error.c_str());
        return nullptr;
    }
    return e;
}

// Messages committed per second by `writers` threads, each with its own
// connection, `each` messages of a 300-byte body for two recipients.
double Commits(bool pg, const std::string& conninfo, const std::string& dir, int writers,
               int each) {
    std::vector<std::unique_ptr<StoreEngine>> engines;
    for (int w = 0; w < writers; ++w) {
        // SQLite: one data directory, several connections; each opens (and
        // cleans) it before anyone writes.
        engines.push_back(OpenEngine(pg, conninfo, dir));
        if (!engines.back())
            return 0;
    }
    // The threads share this one message by reference but each uses its own engine, so no
    // connection is ever used by two threads.
    StoredMessage m;
    m.className = "Physics";
    m.sender = "alice";
    m.recipients = "bob,carol";
    m.subject = "Lab report~0_0_0_";
    m.date = "1/4/2027";
    m.body = std::string(300, 'x');
    // Each write checks the class's placement, as a host's writes do.
    const std::int64_t epoch = pg ? 1 : 0;
    // The clock starts once every engine is open, so connecting and opening stay out of the rate.
    // Starting and joining the threads is inside it.
    const auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (int w = 0; w < writers; ++w)
        ts.emplace_back([&, w] {
            for (int i = 0; i < each; ++i) {
                std::vector<IncomingAttachment> none;
                std::string why;
                if (!engines[std::size_t(w)]->Add(m, {"bob", "carol"}, none, epoch, why))
                    std::fprintf(stderr, "commit failed: %s\n", why.c_str());
            }
        });
    for (auto& t : ts)
        t.join();
    // The total is divided by the time of the slowest thread: 4 writers of 1000 messages that
    // finish in 2 s give 2000 per second.
    return writers * each / Secs(t0, Clock::now());
}

// False, with a line saying why, when the cluster did not start.
bool Ready(const PgCluster& cluster, const char* bench) {
    if (!cluster.Started())
        std::printf("%s: no PostgreSQL: %s\n", bench,
                    cluster.Available() ? cluster.Error().c_str() : PgCluster::MissingMessage());
    return cluster.Started();
}

// Each writer count gets a database and a scratch directory of its own, so the rows left by the
// first pass cannot slow the second. SQLite runs first and PostgreSQL after it, never side by
// side, so they do not compete for the disk.
void BenchCommits() {
    PgCluster cluster(/*durable=*/true);
    if (!Ready(cluster, "commits"))
        return;
    // The settings are asked of the running server, so the printed line shows what was in force
    // during the measurement.
    const std::string show = cluster.Value("SHOW synchronous_commit") + ", fsync " +
                             cluster.Value("SHOW fsync");
    for (int writers : {1, 4}) {
        // One writer commits 2000 messages and four commit 4000 between them.
        const int each = writers == 1 ? 2000 : 1000;
        const std::string db = "bench" + std::to_string(writers);
        cluster.CreateDatabase(db);
        {
            // The store is opened before the INSERT because the placement table has to exist by
            // then. The row gives Physics epoch 1, the same number Commits passes with each
            // PostgreSQL message. This engine closes at the end of the block, before anything is
            // timed.
            auto schema = OpenEngine(true, cluster.ConnInfo(db), "/tmp/vestrel-bench-schema");
            cluster.Sql("INSERT INTO placement(class, epoch) VALUES('Physics'::bytea, 1)", db);
        }
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char d[] = "/tmp/vestrel-bench-store-XXXXXX";
        const std::string dir = mkdtemp(d);
        const double lite = Commits(false, "", dir + "/lite", writers, each);
        const double pg = Commits(true, cluster.ConnInfo(db), dir + "/pg", writers, each);
        std::system(("rm -rf '" + dir + "'").c_str());
        // The ratio is PostgreSQL over SQLite, so 1500/s against 3000/s prints 0.50 and just meets
        // the aim for one writer.
        std::printf("commits_%d_writer%s: postgresql %.0f/s (synchronous_commit %s), sqlite %.0f/s"
                    " (WAL, synchronous=FULL); ratio %.2f%s\n",
                    writers, writers == 1 ? "" : "s", pg, show.c_str(), lite, pg / lite,
                    writers == 1 ? " (aim >= 0.5)" : "");
    }
}

// Opens a blocking connection to a port on the loopback address. The caller closes the descriptor;
// -1 means nothing accepted, which the polling loops expect while a host is down.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Frames from `fd` until one of `op` (its text), or nothing within `ms`.
std::optional<std::string> WaitOp(int fd, std::uint8_t op, int ms,
                                  std::vector<WireMessage>* seen = nullptr) {
    // The decoder lives for this call only, so bytes received after the wanted frame are dropped
    // with it. Callers therefore wait once per connection and then close it.
    FrameDecoder d;
    char buf[4096];
    // One deadline covers the whole wait. With 1000 ms, a frame of another kind arriving at 400 ms
    // leaves 600 ms, so a steady stream of other frames cannot prolong it.
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        WireMessage m;
        // Frames already decoded are drained before polling, since one recv can bring several and
        // poll would then wait for bytes that are already here. The matching frame is also added
        // to seen.
        while (d.Next(m) == FrameDecoder::Result::Frame) {
            if (seen)
                seen->push_back(m);
            if (m.opcode == op)
                return m.text;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0)
            return std::nullopt;
        // Zero means the peer closed and a negative value is an error; both end the wait with
        // nothing, as a timeout does.
        const ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return std::nullopt;
        d.Feed(buf, std::size_t(r));
    }
}

// Physics's port in the class list at `port`, or 0.
int ListedPort(int port) {
    // A failed connection, a class that is not listed and a port text that is not a number all
    // come out as 0, so callers treat 0 as "no host known yet".
    const int fd = Connect(port);
    if (fd < 0)
        return 0;
    const std::string ask = EncodeFrame(OP_CLASS_LIST, "");
    [[maybe_unused]] auto w = send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::vector<WireMessage> seen;
    // This opcode marks the end of the wait for the list. The result is ignored: entries collected
    // before a timeout or a close are still searched.
    WaitOp(fd, OP_LOGGED_OUT, 1000, &seen);
    close(fd);
    for (const auto& m : seen)
        if (m.opcode == OP_CLASS_ENTRY) {
            std::vector<std::string> f;
            FieldReader r(m.text);
            while (auto x = r.ReadField())
                f.emplace_back(*x);
            // The first field is compared with the class name and the fourth is taken as its port,
            // so a shorter entry is passed over before either is read.
            if (f.size() >= 4 && f[0] == "Physics")
                return std::atoi(f[3].c_str());
        }
    return 0;
}

// Proves that the class really accepts users, which a listed port alone does not. The password
// must be the one whose hash the benches put in server.ini, and the answer has to come within 2 s.
bool LogsIn(int port) {
    const int fd = Connect(port);
    if (fd < 0)
        return false;
    const std::string login = EncodeFrame(OP_LOGIN, "Physics\nbob\npw-bob\n<no subject>\n");
    [[maybe_unused]] auto w = send(fd, login.data(), login.size(), MSG_NOSIGNAL);
    const bool ok = WaitOp(fd, OP_LOGIN_DONE, 2000).has_value();
    close(fd);
    return ok;
}

// One server process together with its directory and the ports it reported. The object owns the
// child: destroying it sends SIGTERM and waits for the exit.
struct Host {
    pid_t pid = -1;
    std::string dir, name;
    // Holds "classlist" and one key per class name. Indexing a missing key would insert it with 0,
    // so whether a host has a class is tested with count.
    std::map<std::string, int> ports;
    // Writes the configuration, forks the server and waits up to 10 s (1000 tries of 10 ms) for it
    // to report its class list port. Called again for the same root and host name, it reuses the
    // directory, so the data there carries over a restart.
    bool Start(const std::string& root, const std::string& host, const std::string& conninfo,
               const std::string& hash, const std::string& listen = "127.0.0.1",
               const std::string& netns = "") {
        name = host;
        dir = root + "/" + host;
        mkdir(dir.c_str(), 0700);
        std::ofstream c(dir + "/server.ini");
        c << "[server]\nlisten = " << listen
          << "\nclass_list_port = 0\ndata_dir = data\nstore = postgresql\ndatabase = " << conninfo
          << "\nhost_name = " << host << "\nadvertise = " << listen
          << "\n\n[class Physics]\nport = 0\n\n[user bob]\npassword_hash = " << hash << "\n";
        // Closing flushes the file, which must be complete before the child reads it.
        c.close();
        // A ports file left by the previous process would otherwise satisfy the wait below at
        // once, with ports nobody listens on any more.
        unlink((dir + "/ports").c_str());
        // Empties the stdio buffers before the process is copied, so the child holds no pending
        // output of the parent.
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            if (!freopen((dir + "/server.log").c_str(), "a", stderr))
                _exit(126);
            if (!netns.empty()) {
                // Only the child changes namespace, before exec, so every socket the server opens
                // belongs to it while the bench stays where it was.
                const int ns = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
                if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                    _exit(125);
            }
            execl(VESTREL_SERVER_EXE, VESTREL_SERVER_EXE, "--config", (dir + "/server.ini").c_str(),
                  "--ports-file", (dir + "/ports").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 1000 && !ports.count("classlist"); ++i) {
            // The file is reopened on each try because the server may not have written it yet. A
            // line "classlist 4000" fills that key and "class Physics 4001" fills Physics; reading
            // goes on to the end of the file, so classes listed after the class list port are
            // picked up too.
            std::ifstream in(dir + "/ports");
            std::string kind, n;
            int p = 0;
            while (in >> kind)
                if (kind == "classlist" && in >> p)
                    ports["classlist"] = p;
                else if (kind == "class" && in >> n >> p)
                    ports[n] = p;
            usleep(10000);
        }
        return ports.count("classlist") > 0;
    }
    // Returns only once the process is gone and reaped. Resetting pid makes a second call, such as
    // the one from the destructor, do nothing.
    void Kill(int sig) {
        if (pid > 0) {
            kill(pid, sig);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Host() { Kill(SIGTERM); }
};

void BenchTakeover() {
    PgCluster cluster(/*durable=*/true);
    if (!Ready(cluster, "takeover"))
        return;
    cluster.CreateDatabase("takeover");
    char d[] = "/tmp/vestrel-bench-takeover-XXXXXX";
    const std::string root = mkdtemp(d);
    const std::string hash = HashPassword("pw-bob", true);
    auto a = std::make_unique<Host>(), b = std::make_unique<Host>();
    // The first host is started and has reported its ports before the second is launched.
    if (!a->Start(root, "a", cluster.ConnInfo("takeover"), hash) ||
        !b->Start(root, "b", cluster.ConnInfo("takeover"), hash)) {
        std::printf("takeover: the hosts did not start\n");
        return;
    }
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        // Whichever serves the class is killed; the other must take it.
        Host* serving = a->ports.count("Physics") ? a.get() : b.get();
        Host* standby = serving == a.get() ? b.get() : a.get();
        // The port the standby's class list gives while the other host still serves, kept to tell
        // the old place of the class from the new one.
        const int before = ListedPort(standby->ports["classlist"]);
        const auto t0 = Clock::now();
        serving->Kill(SIGKILL);
        double t = -1;
        while (Secs(t0, Clock::now()) < 30) {
            const int p = ListedPort(standby->ports["classlist"]);
            // The standby may list the old port for a while after the kill. With 41000 before, the
            // answers 41000 and 0 keep the loop going, and 41010 ends it once bob can log in
            // there.
            if (p > 0 && p != before && LogsIn(p)) {
                t = Secs(t0, Clock::now());
                // Marks this host as the serving one, so the next round picks it as the one to
                // kill.
                standby->ports["Physics"] = p;
                break;
            }
            usleep(5000);
        }
        times.push_back(t);
        std::printf("takeover_round_%d: %.3f s\n", round + 1, t);
        // The killed host comes back as the standby.
        auto& slot = serving == a.get() ? a : b;
        // The name is copied first because the next line destroys the old Host; serving points to
        // freed memory from then on.
        const std::string nm = slot->name;
        slot = std::make_unique<Host>();
        if (!slot->Start(root, nm, cluster.ConnInfo("takeover"), hash))
            break;
        // The restarted host is now the standby, so a class port from its ports file must not make
        // the next round choose it as serving.
        slot->ports.erase("Physics");
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        std::printf("takeover_kill9_to_login: median %.3f s, max %.3f s over %zu rounds (aim <= 3 s)\n",
                    times[times.size() / 2], times.back(), times.size());
    // Both servers stop before their directories are removed and before the cluster goes away at
    // the end of the function.
    a.reset();
    b.reset();
    std::system(("rm -rf '" + root + "'").c_str());
}

// The serving host in its own namespace, cut off; the standby beside the
// database takes the class once the database has ended the vanished host's
// lock session (idle_session_timeout, tcp_user_timeout, keepalives).
void BenchVanish() {
    std::vector<double> times;
    // Namespace, cluster and hosts are built anew for each round, since the round ends with the
    // network cut.
    for (int round = 0; round < 3; ++round) {
        NetNs ns;
        if (!ns.Ok()) {
            std::printf("vanish: %s\n", ns.Why().c_str());
            return;
        }
        PgCluster cluster(/*durable=*/true, ns.Outer());
        if (!cluster.Started() || !cluster.CreateDatabase("vanish")) {
            std::printf("vanish: no PostgreSQL: %s\n", cluster.Error().c_str());
            return;
        }
        char d[] = "/tmp/vestrel-bench-vanish-XXXXXX";
        const std::string root = mkdtemp(d);
        const std::string hash = HashPassword("pw-bob", true);
        double t = -1;
        {
            Host a, b;
            // The first host listens inside the namespace and reaches the database through the
            // outer address, so the cut parts it from both. The second runs outside and is not
            // touched by it.
            if (!a.Start(root, "a", cluster.ConnInfo("vanish", ns.Outer()), hash, ns.Inner(),
                         ns.Name()) ||
                !b.Start(root, "b", cluster.ConnInfo("vanish"), hash)) {
                std::printf("vanish: the hosts did not start\n");
                return;
            }
            // b knows where the class is before the cut.
            for (int i = 0; i < 500 && ListedPort(b.ports["classlist"]) == 0; ++i)
                usleep(10000);
            // Were this still 0, the first sight of the old host's port would count as a takeover.
            const int before = ListedPort(b.ports["classlist"]);
            const auto t0 = Clock::now();
            ns.Cut();
            while (Secs(t0, Clock::now()) < 30) {
                const int p = ListedPort(b.ports["classlist"]);
                if (p > 0 && p != before && LogsIn(p)) {
                    t = Secs(t0, Clock::now());
                    break;
                }
                usleep(5000);
            }
            // The cut host is still running. SIGKILL ends it at once, where a SIGTERM from the
            // destructor might wait on a server that cannot reach its database.
            a.Kill(SIGKILL);
        }
        // Comes after the inner block, so both hosts have exited before their files are deleted.
        std::system(("rm -rf '" + root + "'").c_str());
        times.push_back(t);
        std::printf("vanish_round_%d: %.3f s\n", round + 1, t);
    }
    std::sort(times.begin(), times.end());
    std::printf("vanish_cut_to_login: median %.3f s, max %.3f s over %zu rounds (aim <= 10 s;"
                " kill -9 for reference: bench_store takeover)\n",
                times[times.size() / 2], times.back(), times.size());
}

} // namespace

int main(int argc, char** argv) {
    InitCrypto();
    // A write to a host that has just been killed must return an error and not end the bench. An
    // ignored signal stays ignored across fork and exec, so the servers start with it too.
    signal(SIGPIPE, SIG_IGN);
    // Without an argument all three benches run in turn; a word that matches none of them runs
    // nothing and still exits with 0.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "commits")
        BenchCommits();
    if (only.empty() || only == "takeover")
        BenchTakeover();
    if (only.empty() || only == "vanish")
        BenchVanish();
    return 0;
}
