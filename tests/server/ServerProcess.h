#pragma once
// The server binary run as a child process with a configuration file, its
// standard error going to DIR/server.log, optionally under a descriptor limit
// and a file size limit (a disk that fills: writes past it fail with EFBIG),
// or in a network namespace (its name, as `ip netns` made it).
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

class ServerProcess {
public:
    ServerProcess(const std::string& config, const std::string& dir, rlim_t fdLimit = 0,
                  rlim_t fileSizeLimit = 0, const std::string& netns = {}) {
        m_ports = dir + "/ports";
        m_log = dir + "/server.log";
        unlink(m_ports.c_str());
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a test that died
            if (!freopen(m_log.c_str(), "a", stderr))
                _exit(126);
            if (!netns.empty()) {
                const int ns = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
                if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                    _exit(125);
            }
            if (fdLimit > 0) {
                rlimit r{fdLimit, fdLimit};
                setrlimit(RLIMIT_NOFILE, &r);
            }
            if (fileSizeLimit > 0) {
                rlimit r{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &r);
            }
            execl(VESTREL_SERVER_EXE, VESTREL_SERVER_EXE, "--config", config.c_str(),
                  "--ports-file", m_ports.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~ServerProcess() { Kill(SIGTERM); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // Waits for the ports file that the server writes once it listens, until
    // it names `wanted` (a class, or "classlist").
    bool Ports(std::map<std::string, int>& out, const std::string& wanted = "Physics") {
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
            if (out.count(wanted))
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
    // A signal without waiting for the end (SIGSTOP, SIGCONT).
    void Signal(int sig) {
        if (m_pid > 0)
            kill(m_pid, sig);
    }
    void Kill(int sig) {
        if (m_pid > 0) {
            kill(m_pid, sig);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // SIGTERM, then true when the process has ended within `guardMs`
    // (otherwise it is killed).
    bool Terminate(int guardMs) {
        if (m_pid <= 0)
            return false;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < guardMs / 5; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            usleep(5000);
        }
        Kill(SIGKILL);
        return false;
    }
    pid_t Pid() const { return m_pid; }
    // CPU seconds (user and system) the process has used so far.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = s.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream rest(s.substr(close + 2));
        std::string f;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> f; ++i) {
            if (i == 14)
                utime = std::stol(f);
            if (i == 15)
                stime = std::stol(f);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    // True once `text` is in the log: the server writes its lines at the end
    // of a loop turn, after what the turn did (a close) is already seen.
    bool WaitForLog(const std::string& text, int guardMs = 5000) const {
        for (int i = 0; i <= guardMs / 5; ++i) {
            if (Log().find(text) != std::string::npos)
                return true;
            usleep(5000);
        }
        return false;
    }
    std::string Log() const {
        std::ifstream in(m_log, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    pid_t m_pid = -1;
    std::string m_ports, m_log;
};
