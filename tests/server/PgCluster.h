#pragma once
// A throw-away PostgreSQL cluster for tests and benchmarks: initdb in a fresh
// temporary folder, the server listening on a unix socket in that folder (and
// on 127.0.0.1 when asked), stopped and removed at the end. PostgreSQL
// refuses to run as root, so as root it runs as the user postgres.
// Available() is false only when the PostgreSQL programs are not installed;
// a cluster that is installed but does not start is a failure (Error()).
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <csignal>
#include <sys/prctl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class PgCluster {
public:
    // `durable`: fsync as in production (benchmarks); otherwise off (tests).
    // `listen`: TCP addresses to listen on besides the socket (none: "").
    explicit PgCluster(bool durable = false, const std::string& listen = "") {
        m_bin = FindBin();
        if (m_bin.empty())
            return;
        m_available = true;
        char tmpl[] = "/tmp/vestrel-pg-XXXXXX";
        if (!mkdtemp(tmpl)) {
            m_error = "cannot make a temporary folder";
            return;
        }
        m_dir = tmpl;
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) {
                m_error = "running as root and there is no user postgres to run PostgreSQL as";
                return;
            }
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            if (chown(m_dir.c_str(), m_uid, m_gid) != 0) {
                m_error = "cannot give " + m_dir + " to postgres";
                return;
            }
        }
        m_port = FreePort();
        if (!Run({m_bin + "/initdb", "-D", m_dir + "/data", "-A", "trust", "-U", "postgres",
                  "--no-sync", "-E", "UTF8"})) {
            m_error = "initdb failed (see " + m_dir + "/run.log)";
            return;
        }
        if (!listen.empty()) { // clients in other namespaces on private links
            std::FILE* hba = std::fopen((m_dir + "/data/pg_hba.conf").c_str(), "a");
            if (hba) {
                std::fputs("host all all 10.0.0.0/8 trust\n", hba);
                std::fclose(hba);
            }
        }
        std::string opts = "-c listen_addresses='" + listen +
                           "' -c unix_socket_directories='" + m_dir + "' -p " +
                           std::to_string(m_port) + " -c max_connections=200";
        if (!durable)
            opts += " -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        if (!Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-o", opts, "-w", "-t", "60", "-l",
                  m_dir + "/server.log", "start"})) {
            m_error = "pg_ctl start failed (see " + m_dir + "/server.log)";
            return;
        }
        m_started = true;
        Watch();
    }
    ~PgCluster() {
        if (m_watchdog > 0) {
            kill(m_watchdog, SIGKILL);
            waitpid(m_watchdog, nullptr, 0);
        }
        if (m_started)
            Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "immediate", "-w", "stop"});
        if (!m_dir.empty() && !getenv("VESTREL_KEEP_PG"))
            Run({"/bin/rm", "-rf", m_dir}, false);
    }
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    bool Available() const { return m_available; }
    bool Started() const { return m_started; }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_port; }
    const std::string& Dir() const { return m_dir; }
    // A libpq connection string for `db` over the unix socket (or TCP to `host`).
    std::string ConnInfo(const std::string& db = "postgres", const std::string& host = "") const {
        return "host=" + (host.empty() ? m_dir : host) +
               " port=" + std::to_string(m_port) + " user=postgres dbname=" + db;
    }
    // Makes an empty database; false on failure.
    bool CreateDatabase(const std::string& db) const { return Sql("CREATE DATABASE " + db); }
    // Runs one statement in `db`.
    bool Sql(const std::string& sql, const std::string& db = "postgres") const {
        PGconn* c = PQconnectdb(ConnInfo(db).c_str());
        bool ok = PQstatus(c) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(c, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        PQfinish(c);
        return ok;
    }
    // The first column of the first row, or "" (also on failure).
    std::string Value(const std::string& sql, const std::string& db = "postgres") const {
        PGconn* c = PQconnectdb(ConnInfo(db).c_str());
        std::string out;
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0)
                out = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        PQfinish(c);
        return out;
    }
    // Why tests that need PostgreSQL are skipped.
    static const char* MissingMessage() {
        return "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb); "
               "scripts/install-deps installs it";
    }

private:
    // A process that stops and removes the cluster if this one dies without
    // doing so (a crash, a time-out's SIGKILL): no server is left running.
    void Watch() {
        const pid_t parent = getpid();
        std::fflush(nullptr);
        m_watchdog = fork();
        if (m_watchdog != 0)
            return;
        // The parent's death (SIGHUP), or a signal to the whole group (a
        // time-out, Ctrl-C): either way the cluster goes.
        sigset_t ends;
        sigemptyset(&ends);
        for (int sig : {SIGHUP, SIGTERM, SIGINT})
            sigaddset(&ends, sig);
        sigprocmask(SIG_BLOCK, &ends, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (getppid() == parent) {
            int sig = 0;
            sigwait(&ends, &sig);
        }
        Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "immediate", "-w", "stop"});
        Run({"/bin/rm", "-rf", m_dir}, false);
        _exit(0);
    }
    static std::string FindBin() {
        std::string best;
        if (DIR* d = opendir("/usr/lib/postgresql")) {
            while (dirent* e = readdir(d)) {
                const std::string bin = std::string("/usr/lib/postgresql/") + e->d_name + "/bin";
                if (e->d_name[0] != '.' && access((bin + "/initdb").c_str(), X_OK) == 0 &&
                    access((bin + "/pg_ctl").c_str(), X_OK) == 0 &&
                    (best.empty() || std::atoi(e->d_name) > std::atoi(best.c_str() + 20)))
                    best = bin;
            }
            closedir(d);
        }
        return best;
    }
    static int FreePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        close(fd);
        return port ? port : 54329;
    }
    // Runs a program (as postgres when root), its output in DIR/run.log.
    bool Run(const std::vector<std::string>& args, bool asPostgres = true) const {
        std::fflush(nullptr); // the child's freopen would write the parent's buffers again
        const pid_t pid = fork();
        if (pid == 0) {
            if (!m_dir.empty()) {
                const std::string log = m_dir + "/run.log";
                if (freopen(log.c_str(), "a", stdout) && freopen(log.c_str(), "a", stderr)) {
                }
            }
            if (asPostgres && m_uid) {
                if (setgroups(0, nullptr) != 0 || setgid(m_gid) != 0 || setuid(m_uid) != 0)
                    _exit(126);
            }
            if (chdir("/tmp") != 0)
                _exit(126);
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    std::string m_bin, m_dir, m_error;
    bool m_available = false, m_started = false;
    int m_port = 0;
    uid_t m_uid = 0;
    pid_t m_watchdog = -1;
    gid_t m_gid = 0;
};
