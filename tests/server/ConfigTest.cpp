// The configuration file: what is accepted, what is refused with a message
// naming the place, and --add-user writing only a hash.
#include "ServerProcess.h"
#include "WireClient.h"

#include "server/Auth.h"
#include "server/Config.h"

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// A path that cannot be opened gives an empty string, not an error. A check that some text is
// absent would therefore pass on a missing file, which is why the tests below also look for text
// that must be present.
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ConfigTest, ReadsClassesPagesAccountsAndLimits) {
    ServerConfig cfg;
    std::string error;
    // The parser works on text alone, so /base need not exist; it only serves as the folder that
    // relative paths are resolved against.
    ASSERT_TRUE(ParseConfigText("[server]\nclass_list_port = 0\nmax_queue_bytes = 8192\n"
                                "data_dir = store\n\n[class Physics]\ndescription = Intro\n"
                                "port = 2300\npage = Syllabus | https://example.org/s\n"
                                "page = Labs|https://example.org/l\n\n[user pat]\n"
                                "classes = Physics, Art\npassword_hash = $argon2id$v=19$x\n",
                                "/base", cfg, error))
        << error;
    EXPECT_EQ(cfg.classListPort, 0);
    EXPECT_EQ(cfg.limits.maxQueueBytes, 8192u);
    // The relative "store" is joined to the base folder passed in: "/base" and "store" give
    // "/base/store".
    EXPECT_EQ(cfg.dataDir, "/base/store");
    ASSERT_EQ(cfg.classes.size(), 1u);
    EXPECT_EQ(cfg.classes[0].port, 2300);
    ASSERT_EQ(cfg.classes[0].pages.size(), 2u);
    // This page was written without spaces around the bar, the first one with them; the title ends
    // at the bar either way.
    EXPECT_EQ(cfg.classes[0].pages[1].title, "Labs");
    EXPECT_EQ(cfg.classes[0].pages[1].address, "https://example.org/l");
    ASSERT_EQ(cfg.accounts.size(), 1u);
    // The list is split at the comma and the space after it is dropped. Art has no section in this
    // text and parsing still succeeds; an account naming an unknown class is reported by
    // --check-config, tested further down.
    EXPECT_EQ(cfg.accounts[0].classes, (std::vector<std::string>{"Physics", "Art"}));
    EXPECT_EQ(cfg.store, ServerConfig::StoreKind::Sqlite); // the default
}

TEST(ConfigTest, ReadsTheSharedStoreAndThePlacementSettings) {
    ServerConfig cfg;
    std::string error;
    ASSERT_TRUE(ParseConfigText("[server]\nstore = postgresql\n"
                                "database = host=db1,db2 dbname=vestrel user=vestrel\n"
                                "host_name = a\nadvertise = 10.0.0.11\n\n"
                                "[class Physics]\nport = 2241\nprefer = b\n",
                                "/base", cfg, error))
        << error;
    EXPECT_EQ(cfg.store, ServerConfig::StoreKind::Postgresql);
    // The value itself holds equals signs, commas and spaces. Only the first equals sign on the
    // line parts key from value, and the rest must arrive untouched.
    EXPECT_EQ(cfg.database, "host=db1,db2 dbname=vestrel user=vestrel");
    EXPECT_EQ(cfg.hostName, "a");
    EXPECT_EQ(cfg.advertise, "10.0.0.11");
    ASSERT_EQ(cfg.classes.size(), 1u);
    EXPECT_EQ(cfg.classes[0].prefer, "b");
}

TEST(ConfigTest, RefusalsNameTheSectionAndKey) {
    // Each case pairs a faulty text with a fragment its message must contain, so the wording
    // around the fragment may change freely. 70000, for instance, is a well-formed number but lies
    // above the highest TCP port, 65535.
    struct Case {
        std::string text;
        std::string mention;
    } cases[] = {
        {"[server]\nclass_list_port = 70000\n", "class_list_port"},
        {"[server]\nmax_queue_bytes = lots\n", "max_queue_bytes"},
        {"[server]\ncolour = blue\n", "colour"},
        {"[class Phys/ics]\nport = 1\n", "invalid class name"},
        {"[class A]\npage = no bar here\n", "page"},
        {"[user ../pat]\npassword_hash = $argon2id$x\n", "invalid user name"},
        {"[user pat]\npassword_hash = secret\n", "Argon2id"},
        {"[user pat]\nclasses = A\n", "no password_hash"},
        {"[elsewhere]\nx = 1\n", "unknown section"},
        {"[server\n", "line"},
        {"[server]\nstore = mongodb\n", "expected sqlite or postgresql"},
        {"[server]\nstore = postgresql\n", "needs database"},
        {"[server]\nhost_name = two words\n", "host_name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh config and message for each case, so that text left from one refusal cannot
        // satisfy the search in the next.
        ServerConfig cfg;
        std::string error;
        EXPECT_FALSE(ParseConfigText(c.text, "/base", cfg, error));
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
    }
}

TEST(ConfigTest, NamesThatCouldMisleadTheClientOrThePathsAreRefused) {
    // The last entry gives its length of 5 explicitly to keep the zero byte and the x after it.
    // Built from the literal alone, the string would end at "nul" and test an ordinary name. The
    // 80 letters are one more than the longest name accepted below.
    const std::vector<std::string> bad = {"",
                                          "a b",
                                          "a,b",
                                          "x[1]",
                                          "s~1",
                                          "../x",
                                          "a\\b",
                                          "..",
                                          std::string(80, 'n'),
                                          std::string("nul\0x", 5)};
    // A dot, an apostrophe or a hyphen inside a name is fine, though ".." by itself is refused
    // above. 79 characters is the upper edge of the allowed length.
    const std::vector<std::string> good = {"pat", "Anne-Marie", "o'neil", "j.doe",
                                           std::string(79, 'n')};
    for (const auto& b : bad)
        EXPECT_FALSE(ValidName(b)) << b;
    for (const auto& g : good)
        EXPECT_TRUE(ValidName(g)) << g;
}

TEST(ConfigTest, AddUserWritesOnlyAHashAndReplacesAnOldOne) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/school.ini";
    {
        std::ofstream o(path);
        o << "; my school\n[class Physics]\nport = 0\n";
    }
    // The program itself, with the password on standard input.
    auto addUser = [&](const std::string& password) {
        // The exit status of a shell pipeline is that of its last command, so a result of 0 speaks
        // for the server program and not for printf. The password stands between single quotes and
        // so must not contain one.
        const std::string cmd = "printf '%s\\n' '" + password +
                                "' | '" VESTREL_SERVER_EXE "' --config '" + path +
                                "' --add-user pat 2>/dev/null";
        return std::system(cmd.c_str());
    };
    ASSERT_EQ(addUser("first secret"), 0);
    ASSERT_EQ(addUser("second secret"), 0);
    const std::string text = Slurp(path);
    // Both passwords contain the word "secret", so one search covers the two runs.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The comment written by hand must survive, so adding an account may not rebuild the file from
    // the parsed settings alone.
    EXPECT_NE(text.find("; my school"), std::string::npos);
    ServerConfig cfg;
    std::string error;
    ASSERT_TRUE(LoadConfig(path, cfg, error)) << error;
    // Two runs for the same name leave one account: the second replaces the first, and only the
    // newer password verifies.
    ASSERT_EQ(cfg.accounts.size(), 1u);
    EXPECT_TRUE(VerifyPassword(cfg.accounts[0].passwordHash, "second secret"));
    EXPECT_FALSE(VerifyPassword(cfg.accounts[0].passwordHash, "first secret"));
    // Not a name: refused, the file unchanged.
    const std::string bad = "printf 'pw\\n' | '" VESTREL_SERVER_EXE "' --config '" + path +
                            "' --add-user '../evil' 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
    EXPECT_EQ(Slurp(path), text);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Runs the program with --check-config; its exit status and what it said.
int CheckConfig(const std::string& path, std::string& said) {
    const std::string cmd = "'" VESTREL_SERVER_EXE "' --config '" + path + "' --check-config 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    said.clear();
    // Reads until the program closes its output, so it cannot stall on a full pipe while pclose
    // waits for it to end.
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p))
        said.append(buf, n);
    const int status = pclose(p);
    // -1 stands for an abnormal end and cannot be mistaken for the 0 or 1 that the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConfigTest, CheckConfigReportsEveryProblemWithoutStarting) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/school.ini";
    {
        std::ofstream o(path);
        // Many faults in one file, to show that checking goes on after the first. Physics and Art
        // share port 2301, the ping timeout of 30 is shorter than the interval of 60, Far is not
        // served here but names no host, and pat lists a class without a section and has no hash.
        o << "[server]\nmax_queue_bytes = lots\ncolour = blue\nlisten = 127.0.0.1, nowhere\n"
             "class_list_port = 2300\nping_interval = 60\nping_timeout = 30\n"
             "data_dir = data\n"
             "[class Physics]\nport = 2301\n[class Art]\nport = 2301\n"
             "[class Far]\nserve = no\n"
             "[user pat]\nclasses = Physics, Music\n";
    }
    std::string said;
    EXPECT_EQ(CheckConfig(path, said), 1);
    for (const char* problem : {"max_queue_bytes", "colour", "nowhere", "port 2301",
                                "served elsewhere", "no class Music", "no password_hash",
                                "ping_timeout"})
        EXPECT_NE(said.find(problem), std::string::npos) << problem << " not reported:\n" << said;
    // Nothing was started: no data folder.
    struct stat st {};
    EXPECT_NE(stat((dir + "/data").c_str(), &st), 0);
    {
        // Opening the stream again truncates the file, so none of the faulty settings remain for
        // the second check.
        std::ofstream o(path);
        o << "[server]\nclass_list_port = 0\n[class Physics]\nport = 0\n[user pat]\n"
             "password_hash = "
          << HashPassword("pw", true) << "\n";
    }
    EXPECT_EQ(CheckConfig(path, said), 0) << said;
    EXPECT_NE(said.find("no problems found"), std::string::npos) << said;
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(ConfigTest, AddUserKeepsTheFilesModeAndLeavesNoTemporaryFile) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/school.ini";
    // Two modes, because a rewrite that gave every file 0600 would pass the first round and fail
    // the second. Each round also writes the file anew without an account, so the [user pat] found
    // at its end comes from that round.
    for (mode_t mode : {mode_t(0600), mode_t(0640)}) {
        {
            std::ofstream o(path);
            o << "[class Physics]\nport = 0\n";
        }
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        const std::string cmd = "printf 'secret\\n' | '" VESTREL_SERVER_EXE "' --config '" + path +
                                "' --add-user pat 2>/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries and leaves the permission
        // and special bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_NE(Slurp(path).find("[user pat]"), std::string::npos);
    }
    // Only the file itself is in the folder.
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir + "')\" = school.ini").c_str()), 0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// --add-user stopped the moment its new file gets a name beside the old one
// (the worst moment): a SIGTERM or SIGINT waits until the file is in place,
// so nothing is left behind; what a SIGKILL leaves is removed by the next run.
TEST(ConfigTest, AnAddUserStoppedMidWayLeavesNoTemporaryFile) {
    InitCrypto();
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/school.ini";
    {
        std::ofstream o(path);
        o << "[class Physics]\nport = 0\n";
    }
    // Lists what lies in the folder besides the configuration file. Names that begin with a dot
    // are skipped, among them the entries for the folder itself and its parent.
    auto others = [&] {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' && std::string(e->d_name) != "school.ini")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    };
    // Runs --add-user and sends `sig` as soon as a name appears in the folder.
    auto stopped = [&](int sig, const std::string& user) {
        const int watch = inotify_init1(IN_CLOEXEC);
        // The watch has to be in place before the fork, or the program could name its file before
        // anyone is looking. Both events are needed to see a name that appears by creation as well
        // as one that appears by renaming.
        inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO);
        int in[2];
        EXPECT_EQ(pipe(in), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            // If the child kept its copy of the write end, its standard input would not reach end
            // of file when the parent closes its own.
            close(in[1]);
            freopen("/dev/null", "w", stderr);
            execl(VESTREL_SERVER_EXE, VESTREL_SERVER_EXE, "--config", path.c_str(), "--add-user",
                  user.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves without running the exit handlers and
            // flushing the buffers copied from the test process.
            _exit(127);
        }
        close(in[0]);
        EXPECT_EQ(write(in[1], "secret\n", 7), 7);
        close(in[1]);
        bool sent = false;
        pollfd p{watch, POLLIN, 0};
        // One poll waits up to 20 seconds. A timeout ends the loop with nothing sent, which the
        // check at the end reports.
        while (!sent && poll(&p, 1, 20000) == 1) {
            // One read can return several events, each a header followed by a name of varying
            // length, so the buffer is aligned for the header type.
            alignas(inotify_event) char buf[4096];
            const ssize_t n = read(watch, buf, sizeof buf);
            for (ssize_t off = 0; off < n && !sent;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                // Only the temporary name counts; an event for school.ini itself does not set off
                // the signal. An event without a name has len 0, and its name must not be read.
                if (ev->len && std::string(ev->name).find(".new-") != std::string::npos) {
                    kill(pid, sig);
                    sent = true;
                }
                // len already includes the padding after the name, so header plus len is the exact
                // distance to the next event.
                off += ssize_t(sizeof(inotify_event) + ev->len);
            }
        }
        int status = 0;
        // The folder and the file are examined only after this returns, when the program can no
        // longer change them.
        waitpid(pid, &status, 0);
        close(watch);
        EXPECT_TRUE(sent) << "no temporary file was ever named";
    };
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        stopped(sig, "pat");
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(others().empty()) << others().front() << " left behind";
        // The account was written all the same: the signal waited for it.
        EXPECT_NE(Slurp(path).find("[user pat]"), std::string::npos);
    }
    // SIGKILL cannot be caught or delayed, so a leftover is allowed here and is not checked. The
    // run for kim that follows must clear it away.
    stopped(SIGKILL, "sam");
    const std::string cmd = "printf 'secret\\n' | '" VESTREL_SERVER_EXE "' --config '" + path +
                            "' --add-user kim 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(others().empty()) << others().front() << " left behind by a killed run";
    EXPECT_NE(Slurp(path).find("[user kim]"), std::string::npos);
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace

// The ports file names each class this process serves with its own port,
// also when a class served elsewhere comes first in the file.
TEST(ConfigTest, ThePortsFileNamesTheServedClassesWithTheirPorts) {
    const std::string dir = MakeTempDir(), config = dir + "/server.ini";
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the server starts. Port 0 lets the system choose, so the real port of
    // Physics is known only from the ports file.
    std::ofstream(config) << "[server]\nlisten = 127.0.0.1\nclass_list_port = 0\ndata_dir = data\n"
                             "\n[class Elsewhere]\nserve = no\nhost = 10.0.0.9\nport = 2999\n"
                             "\n[class Physics]\nport = 0\n";
    ServerProcess s(config, dir);
    std::map<std::string, int> p;
    ASSERT_TRUE(s.Ports(p)) << s.Log();
    EXPECT_EQ(p.count("Elsewhere"), 0u);
    WireClient c; // the port named is Physics's own
    // Being refused for the name or password shows that a login service answers on the reported
    // port. A wrong entry, such as the 2999 of Elsewhere, would not lead to this reply.
    EXPECT_EQ(c.TryLogin(p["Physics"], "nobody", "x"), std::string("wrong name or password\n"));
    std::system(("rm -rf '" + dir + "'").c_str());
}
