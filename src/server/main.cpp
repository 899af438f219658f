// vestrel-server: the class-list server and the class servers in one process.
#include "server/Auth.h"
#include "server/Config.h"
#include "server/Log.h"
#include "server/Migrate.h"
#include "server/PgStore.h"
#include "server/Server.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace {

// Null until the server has started; OnSignal reads it.
Server* g_server = nullptr;

// Runs in signal context, so Stop has to keep to async-signal-safe operations.
void OnSignal(int) {
    if (g_server)
        g_server->Stop();
}

void Usage() {
    std::fprintf(stderr, "usage: vestrel-server [--config FILE] [--demo] [--data-dir DIR]\n"
                         "                      [--class-list-port N] [--ports-file FILE]\n"
                         "       vestrel-server --config FILE --add-user NAME [--classes A,B]\n"
                         "       vestrel-server --config FILE --check-config\n"
                         "       vestrel-server --config FILE --migrate-to-postgresql\n");
}

// Reads one line without echo when standard input is a terminal.
bool ReadSecret(const char* prompt, std::string& out) {
    // With piped input there is no prompt and no terminal call, just the line read.
    const bool tty = isatty(STDIN_FILENO);
    termios old{};
    if (tty) {
        std::fprintf(stderr, "%s", prompt);
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        // Only the echo goes off; line editing such as backspace keeps working. TCSAFLUSH also
        // drops anything typed before the prompt.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, out));
    if (tty) {
        // Restored whether or not a line was read, or the shell would be left without echo. The
        // newline stands in for the Enter that was not shown.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fprintf(stderr, "\n");
    }
    return ok;
}

// Writes the account to the database or to the configuration file, depending on the configured
// store. Returns 0 when written, 2 for a bad name or password entry, 1 when hashing or writing
// fails.
int AddUser(const std::string& config, const std::string& name, const std::string& classes) {
    if (!ValidName(name)) {
        std::fprintf(stderr,
                     "vestrel-server: \"%s\" is not a valid user name (1 to 79 characters,"
                     " no blanks, none of , [ ] ~ / \\)\n",
                     name.c_str());
        return 2;
    }
    std::string pw, again;
    if (!ReadSecret("Password: ", pw) || pw.empty()) {
        std::fprintf(stderr, "vestrel-server: no password given\n");
        return 2;
    }
    // Asked twice only at a terminal, where a typing slip would go unseen; a script pipes the
    // password once.
    if (isatty(STDIN_FILENO) && (!ReadSecret("Again: ", again) || again != pw)) {
        Scrub(pw);
        Scrub(again);
        std::fprintf(stderr, "vestrel-server: the passwords differ\n");
        return 2;
    }
    // An empty hash means that hashing failed. Both branches below test it before they write, so
    // the typed copies can be wiped right here.
    const std::string hash = HashPassword(pw);
    Scrub(pw);
    Scrub(again);
    std::string error;
    // With the shared store the account is a row every host sees; the
    // database gets the hash only.
    ServerConfig cfg;
    // A configuration that does not load is no failure at this point: the account then goes to the
    // file branch below.
    if (LoadConfig(config, cfg, error) && cfg.store == ServerConfig::StoreKind::Postgresql) {
        Account a{name, hash, {}};
        std::stringstream ss(classes);
        // Empty pieces are skipped but blanks are kept: "A,,B" gives A and B, while "A, B" gives A
        // and " B".
        for (std::string c; std::getline(ss, c, ',');)
            if (!c.empty())
                a.classes.push_back(c);
        PgStore store(cfg.database);
        // The order matters: without a hash the database is not even opened, and PutAccount needs
        // the open connection.
        if (hash.empty() || !store.OpenDatabase(error) || !store.PutAccount(a, error)) {
            std::fprintf(stderr, "vestrel-server: %s\n",
                         hash.empty() ? "hashing failed" : error.c_str());
            return 1;
        }
        std::fprintf(stderr, "vestrel-server: account %s written to the database\n", name.c_str());
        return 0;
    }
    // Drops what LoadConfig may have left, so that the message below tells of WriteAccount alone.
    error.clear();
    if (hash.empty() || !WriteAccount(config, name, hash, classes, error)) {
        std::fprintf(stderr, "vestrel-server: %s\n",
                     hash.empty() ? "hashing failed" : error.c_str());
        return 1;
    }
    std::fprintf(stderr, "vestrel-server: account %s written to %s\n", name.c_str(),
                 config.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string config, addUser, classes, dataDir, portsFile;
    bool demo = false, checkConfig = false, migrate = false;
    // -1 stands for "not given", so that a 0 from the command line still replaces the configured
    // port.
    int classListPort = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as the option's value and moves i past it. As the last
        // argument an option has no value, so its condition fails and the chain ends in the usage
        // text with exit code 2. The value is not examined: "--config --demo" names a file
        // "--demo".
        auto next = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // The empty bodies are intended: next() has already stored the value inside the condition.
        if (a == "--config" && next(config)) {
        } else if (a == "--add-user" && next(addUser)) {
        } else if (a == "--classes" && next(classes)) {
        } else if (a == "--data-dir" && next(dataDir)) {
        } else if (a == "--ports-file" && next(portsFile)) {
        } else if (a == "--class-list-port" && next(v)) {
            classListPort = std::atoi(v.c_str());
        } else if (a == "--demo") {
            demo = true;
        } else if (a == "--check-config") {
            checkConfig = true;
        } else if (a == "--migrate-to-postgresql") {
            migrate = true;
        } else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        } else {
            Usage();
            return 2;
        }
    }
    // Answered before anything is started or loaded. Exit code 1 means that problems were listed,
    // 2 that the command line lacks the file.
    if (checkConfig) {
        if (config.empty()) {
            std::fprintf(stderr, "vestrel-server: --check-config needs --config FILE\n");
            return 2;
        }
        const auto problems = CheckConfigFile(config, dataDir);
        for (const auto& p : problems)
            std::fprintf(stderr, "vestrel-server: %s: %s\n", config.c_str(), p.c_str());
        if (problems.empty())
            std::printf("%s: no problems found\n", config.c_str());
        return problems.empty() ? 0 : 1;
    }
    // Has to come before AddUser, which hashes a password.
    if (!InitCrypto()) {
        std::fprintf(stderr, "vestrel-server: libsodium cannot start\n");
        return 1;
    }
    if (!addUser.empty()) {
        if (config.empty()) {
            std::fprintf(stderr, "vestrel-server: --add-user needs --config FILE\n");
            return 2;
        }
        return AddUser(config, addUser, classes);
    }
    ServerConfig cfg;
    std::string error;
    if (!config.empty() && !LoadConfig(config, cfg, error)) {
        std::fprintf(stderr, "vestrel-server: %s\n", error.c_str());
        return 2;
    }
    // Applied after loading, so the command line wins over the file, and before the migration, so
    // that it uses the same directory.
    if (!dataDir.empty())
        cfg.dataDir = dataDir;
    if (migrate) {
        if (config.empty()) {
            std::fprintf(stderr, "vestrel-server: --migrate-to-postgresql needs --config FILE\n");
            return 2;
        }
        std::string report;
        const int rc = MigrateToPostgresql(cfg, report);
        std::fprintf(stderr, "vestrel-server: %s\n", report.c_str());
        return rc;
    }
    if (classListPort >= 0)
        cfg.classListPort = classListPort;
    std::vector<DemoAccount> demoAccounts;
    if (demo) {
        demoAccounts = MakeDemo(cfg);
        cfg.plain = false; // the demo shows the protocol as it should run: encrypted
    }
    // Checked after MakeDemo, so that --demo can do without a configuration file.
    if (cfg.classes.empty()) {
        std::fprintf(stderr, "vestrel-server: no class configured (use --config FILE or --demo)\n");
        return 2;
    }
    Server server(cfg);
    const bool started = server.Start(error);
    FlushLog(); // the start lines at once, before the loop runs
    if (!started) {
        std::fprintf(stderr, "vestrel-server: %s\n", error.c_str());
        return 1;
    }
    // Set before the handlers are installed, so a handled signal finds the server. Until then
    // SIGINT and SIGTERM keep the disposition the process began with.
    g_server = &server;
    // Zeroed flags leave out SA_RESTART, so a blocking call that a signal interrupts can return
    // with EINTR instead of being resumed.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    // Over a file size limit a write fails (EFBIG) like on a full disk, and
    // is handled the same way, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // Written under a second name, closed so that the buffer reaches the file, then renamed over
    // the real one: a reader polling for the file does not meet a half-written list. A class
    // "Algebra" on port 5001 becomes "class Algebra 5001".
    if (!portsFile.empty()) {
        std::ofstream p(portsFile + ".new");
        p << "classlist " << server.ClassListPort() << "\n";
        for (std::size_t i = 0; i < server.ClassCount(); ++i)
            if (server.ClassServed(i)) // standing by for the others
                p << "class " << server.ClassName(i) << " " << server.ClassPort(i) << "\n";
        p.close();
        std::rename((portsFile + ".new").c_str(), portsFile.c_str());
    }
    // For clients to compare with the fingerprint they are asked to trust.
    std::printf("Certificate SHA-256 fingerprint: %s\n", server.Fingerprint().c_str());
    // Run blocks next, and a piped stdout is buffered, so without the flush the fingerprint could
    // stay unseen while the server runs.
    std::fflush(stdout);
    if (demo) {
        // Printed once for the person trying the client, never logged.
        std::printf("Demo class \"Demo\" is ready. Accounts (name  password):\n");
        // By reference, so that Scrub wipes the stored password and not a copy.
        for (auto& d : demoAccounts) {
            std::printf("  %-8s %s\n", d.name.c_str(), d.password.c_str());
            Scrub(d.password);
        }
        std::fflush(stdout);
    }
    server.Run();
    Log("stopped");
    FlushLog();
    return 0;
}
