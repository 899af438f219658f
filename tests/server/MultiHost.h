#pragma once
// Helpers of the tests with several server processes on one PostgreSQL
// database: the shared throw-away cluster, a database each, host
// configurations, accounts added through the binary, the class list.
#include "PgCluster.h"
#include "ServerProcess.h"
#include "WireClient.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

inline PgCluster& Cluster() {
    static PgCluster cluster;
    return cluster;
}

#define NEED_POSTGRESQL()                                                                          \
    do {                                                                                           \
        if (!Cluster().Available())                                                                \
            GTEST_SKIP() << PgCluster::MissingMessage();                                           \
        ASSERT_TRUE(Cluster().Started()) << Cluster().Error();                                     \
    } while (0)

inline std::string NewDatabase() {
    static int n = 0;
    const std::string db = "hosts_" + std::to_string(getpid()) + "_" + std::to_string(++n);
    return Cluster().CreateDatabase(db) ? db : std::string();
}

// A host's configuration on the shared database `db`: class Physics on
// `port` (0: any), preferring host a; `extra` goes into [server].
inline std::string HostConfig(const std::string& dir, const std::string& host,
                              const std::string& db, int port = 0,
                              const std::string& extra = "") {
    const std::string config = dir + "/" + host + ".ini";
    std::ofstream c(config);
    c << "[server]\nlisten = 127.0.0.1\nclass_list_port = 0\ndata_dir = data-" << host
      << "\nstore = postgresql\ndatabase = " << Cluster().ConnInfo(db) << "\nhost_name = " << host
      << "\nmax_attachment_bytes = 8388608\n"
      << extra << "\n[class Physics]\ndescription = Intro\nport = " << port << "\nprefer = a\n";
    return config;
}

// `vestrel-server --add-user NAME` with the password on standard input.
inline bool AddUser(const std::string& config, const std::string& name) {
    const std::string cmd = std::string(VESTREL_SERVER_EXE) + " --config '" + config +
                            "' --add-user " + name + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "w");
    if (!p)
        return false;
    std::fprintf(p, "pw-%s\n", name.c_str());
    return pclose(p) == 0;
}

struct ListedClass {
    std::string host;
    int port = 0;
    int online = 0;
};

// The class list of the host at `port`: Physics's address, or nothing.
inline std::optional<ListedClass> Listed(int port) {
    WireClient c;
    if (!c.Connect(port) || !c.Send(OP_CLASS_LIST, ""))
        return std::nullopt;
    std::optional<ListedClass> out;
    while (auto m = c.Next(2000)) {
        if (m->opcode == OP_CLASS_ENTRY) {
            std::vector<std::string> f;
            FieldReader r(m->text);
            while (auto x = r.ReadField())
                f.emplace_back(*x);
            if (f.size() >= 5 && f[0] == "Physics")
                out = ListedClass{f[2], std::atoi(f[3].c_str()), std::atoi(f[4].c_str())};
        }
        if (m->opcode == OP_LOGGED_OUT)
            break;
    }
    return out;
}

// Waits (up to `guardMs`) until the class list at `listPort` names a port
// for Physics other than `notPort`; 0 when it never does.
inline int WaitListedElsewhere(int listPort, int notPort, int guardMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
    while (std::chrono::steady_clock::now() < until) {
        auto l = Listed(listPort);
        if (l && l->port > 0 && l->port != notPort)
            return l->port;
        usleep(20000);
    }
    return 0;
}

inline bool WaitForLog(const ServerProcess& p, const std::string& text, int guardMs) {
    for (int i = 0; i < guardMs / 10; ++i) {
        if (p.Log().find(text) != std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

