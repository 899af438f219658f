// Benchmarks of vestrel-server, run as its own process on loopback:
//  1. 2,000 members log into one class: time for all logins, the server's
//     memory per connected member, and the directory fan-out of one more login;
//     reference: 2,000 connections with one round trip each to a plain echo.
//  2. A group of 50, 10,000 chat lines: lines per second relayed, against a
//     plain loopback forwarder that copies the same bytes to the same sockets;
//     then ten members sending 10,000 lines each while a member outside the
//     group measures its round trips (p50, p99, max). Also 500 logins.
//  3. A 100 MiB file in a chat: throughput through the server, against the
//     plain receive loop of the same bytes sent straight to the receiver.
//  4. (tls) Memory per idle member after a 2,000-login storm, the storm itself,
//     the chat fan-out to 50 and to 500 and the file over TLS, each beside the
//     same figure over plain connections to the same server.
//  5. (latency) A probe member's round trips while 50 members chat at full
//     speed, plain and TLS; a chat's latency while another address opens
//     500 TLS connections a second, beside the same chat with none.
//  6. (store) The chat of 2. on the SQLite store and then on PostgreSQL (a
//     throw-away cluster): chat does not touch the store, so the same within noise.
// Each figure is printed beside its reference, the ratio last.
#include "../tests/server/PgCluster.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"
#include "server/Auth.h"
#include "tls/Tls.h"

#include <openssl/ssl.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <memory>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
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

int ConnectTo(int port, bool blocking = true) {
    const int fd = socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// The same from another loopback address (127.0.0.2: "another machine").
int ConnectFrom(const char* source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in b{};
    b.sin_family = AF_INET;
    inet_pton(AF_INET, source, &b.sin_addr);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t w = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        if (w <= 0)
            return false;
        done += std::size_t(w);
    }
    return true;
}

// Counts frames by opcode on one connection, across reads.
struct FrameCounter {
    bool atStart = true;
    std::map<int, long> counts;
    std::uint8_t current = 0;
    void Feed(const char* p, std::size_t n) {
        std::size_t i = 0;
        while (i < n) {
            if (atStart) {
                current = std::uint8_t(p[i]);
                atStart = p[i] == '\0';
                ++i;
                continue;
            }
            const void* nul = std::memchr(p + i, 0, n - i);
            if (!nul)
                return;
            ++counts[current];
            atStart = true;
            i = std::size_t(static_cast<const char*>(nul) - p) + 1;
        }
    }
};

long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string k;
    long v = 0;
    while (in >> k)
        if (k == "VmRSS:") {
            in >> v;
            return v;
        }
    return 0;
}

// More [server] settings for the benchmark's server (the store to use).
std::string g_serverExtra;

struct ServerProc {
    pid_t pid = -1;
    int classList = 0, port = 0;
    std::string dir;
    // A school's server instead: the shipped password cost and limits (only
    // the connections per address raised, all pupils share one), and
    // `workers` hash workers (-1: the default, from the cores).
    bool StartSchool(int accounts, int workers) {
        char d[] = "/tmp/vestrel-bench-server-XXXXXX";
        dir = mkdtemp(d);
        std::ofstream c(dir + "/server.ini");
        c << "[server]\nclass_list_port = 0\ndata_dir = data\nping_interval = 3600\n"
             "ping_timeout = 7200\nmax_connections_per_address = 1000\n";
        if (workers >= 0)
            c << "hash_workers = " << workers << "\n";
        c << "\n[class Bench]\nport = 0\n";
        const std::string hash = HashPassword("pw");
        for (int i = 0; i < accounts; ++i)
            c << "\n[user m" << i << "]\npassword_hash = " << hash << "\n";
        c.close();
        return Run();
    }
    bool Start(int accounts) {
        char d[] = "/tmp/vestrel-bench-server-XXXXXX";
        dir = mkdtemp(d);
        std::ofstream c(dir + "/server.ini");
        c << "[server]\nclass_list_port = 0\ndata_dir = data\nhash_workers = 4\n"
             "ping_interval = 3600\nping_timeout = 7200\nmax_connections = 10000\n"
             "max_pending_logins = 10000\nmax_relay_bytes = 209715200\n"
             // Every benchmark client comes from one address and sends at
             // full speed: the limits meant for single clients are lifted.
             "max_connections_per_address = 100000\nmax_pending_logins_per_address = 10000\n"
             "frame_rate = 10000000\nframe_burst = 100000000\n"
             "class_frame_rate = 10000000\nclass_frame_burst = 100000000\n"
             "frame_byte_rate = 1099511627776\nframe_byte_burst = 1099511627776\n"
             "handshake_rate = 10000000\nhandshake_burst = 10000000\n"
          << g_serverExtra << "\n[class Bench]\nport = 0\n";
        const std::string hash = HashPassword("pw", true);
        for (int i = 0; i < accounts; ++i)
            c << "\n[user m" << i << "]\npassword_hash = " << hash << "\n";
        c.close();
        return Run();
    }
    bool Run() {
        const std::string ports = dir + "/ports";
        pid = fork();
        if (pid == 0) {
            freopen((dir + "/server.log").c_str(), "w", stderr);
            execl(VESTREL_SERVER_EXE, VESTREL_SERVER_EXE, "--config", (dir + "/server.ini").c_str(),
                  "--ports-file", ports.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 3000 && port == 0; ++i) {
            std::ifstream in(ports);
            std::string kind, name;
            int p = 0;
            while (in >> kind)
                if (kind == "classlist" && in >> p)
                    classList = p;
                else if (kind == "class" && in >> name >> p)
                    port = p;
            usleep(10000);
        }
        return port != 0;
    }
    ~ServerProc() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::system(("rm -rf '" + dir + "'").c_str());
    }
};

// Many non-blocking members, driven by one epoll loop.
struct Crowd {
    int ep = epoll_create1(0);
    std::vector<int> fds;
    std::vector<FrameCounter> counters;
    ~Crowd() {
        for (int fd : fds)
            close(fd);
        close(ep);
    }
    int Add(int fd) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = std::uint32_t(fds.size());
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        fds.push_back(fd);
        counters.emplace_back();
        return int(fds.size() - 1);
    }
    // Reads until done() or the guard time passes.
    bool Pump(const std::function<bool()>& done, double guard = 120) {
        static char buf[1 << 16];
        const auto start = Clock::now();
        epoll_event evs[512];
        while (!done()) {
            if (Secs(start, Clock::now()) > guard)
                return false;
            const int n = epoll_wait(ep, evs, 512, 100);
            for (int i = 0; i < n; ++i) {
                const auto idx = evs[i].data.u32;
                for (;;) {
                    const ssize_t r = recv(fds[idx], buf, sizeof buf, MSG_DONTWAIT);
                    if (r <= 0)
                        break;
                    counters[idx].Feed(buf, std::size_t(r));
                }
            }
        }
        return true;
    }
};

std::string LoginFrame(const std::string& user) {
    return EncodeFrame(OP_LOGIN, "Bench\n" + user + "\npw\n<no subject>\n");
}

// A plain echo on loopback: the reference for connection set-up.
double EchoReference(int clients) {
    const int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(ls, 4096);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::thread echo([&] {
        const int ep = epoll_create1(0);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = ls;
        epoll_ctl(ep, EPOLL_CTL_ADD, ls, &ev);
        int served = 0;
        std::vector<int> open;
        char buf[4096];
        while (served < clients) {
            epoll_event evs[256];
            const int n = epoll_wait(ep, evs, 256, 1000);
            for (int i = 0; i < n; ++i) {
                if (evs[i].data.fd == ls) {
                    const int c = accept(ls, nullptr, nullptr);
                    ev.data.fd = c;
                    epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                    open.push_back(c);
                    continue;
                }
                const ssize_t r = recv(evs[i].data.fd, buf, sizeof buf, 0);
                if (r > 0) {
                    send(evs[i].data.fd, buf, std::size_t(r), MSG_NOSIGNAL);
                    ++served;
                }
            }
        }
        for (int c : open)
            close(c);
        close(ep);
    });
    Crowd crowd;
    const auto t0 = Clock::now();
    const std::string msg = LoginFrame("m0");
    for (int i = 0; i < clients; ++i) {
        const int fd = ConnectTo(port);
        SendAll(fd, msg);
        crowd.Add(fd);
    }
    long got = 0;
    crowd.Pump([&] {
        got = 0;
        for (auto& c : crowd.counters)
            got += c.counts[OP_LOGIN];
        return got >= clients;
    });
    const double t = Secs(t0, Clock::now());
    echo.join();
    close(ls);
    return t;
}

// 500 pupils of a school behind one address log in at once, with the
// shipped password cost: how long until all are in, and how many were told
// "busy", with the default hash workers and, as the reference, with two.
double SchoolLogins(int workers, int& refused, int& in) {
    constexpr int kPupils = 500;
    ServerProc srv;
    refused = in = 0;
    if (!srv.StartSchool(kPupils, workers))
        return -1;
    Crowd crowd;
    const auto t0 = Clock::now();
    for (int i = 0; i < kPupils; ++i) {
        crowd.Add(ConnectTo(srv.port));
        SendAll(crowd.fds.back(), LoginFrame("m" + std::to_string(i)));
    }
    auto answered = [&] {
        for (auto& c : crowd.counters)
            if (c.counts[OP_MESSAGE_LIST_END] < 1 && c.counts[OP_LOGIN_FAILED] < 1)
                return false;
        return true;
    };
    crowd.Pump(answered);
    const double t = Secs(t0, Clock::now());
    for (auto& c : crowd.counters) {
        refused += c.counts[OP_LOGIN_FAILED] > 0;
        in += c.counts[OP_MESSAGE_LIST_END] > 0;
    }
    return t;
}

void BenchSchool() {
    int refusedDefault = 0, inDefault = 0, refusedTwo = 0, inTwo = 0;
    const double tDefault = SchoolLogins(-1, refusedDefault, inDefault);
    const double tTwo = SchoolLogins(2, refusedTwo, inTwo);
    std::printf("school500_default_workers_seconds: %.2f (%d in, %d refused; %u cores)\n",
                tDefault, inDefault, refusedDefault, std::thread::hardware_concurrency());
    std::printf("school500_reference_two_workers_seconds: %.2f (%d in, %d refused)\n", tTwo,
                inTwo, refusedTwo);
    std::printf("school500_ratio_two_to_default: %.2f\n", tTwo / tDefault);
}

// A storm of `kMembers` logins into one class; the full report (memory,
// fan-out, reference) for the large storm only.
void BenchLogins(const int kMembers, bool full) {
    ServerProc srv;
    if (!srv.Start(kMembers + 1)) {
        std::printf("logins: server did not start\n");
        return;
    }
    const long rss0 = RssKb(srv.pid);
    Crowd crowd;
    const auto t0 = Clock::now();
    for (int i = 0; i < kMembers; ++i) {
        const int fd = ConnectTo(srv.port);
        SendAll(fd, LoginFrame("m" + std::to_string(i)));
        crowd.Add(fd);
        if (i % 200 == 199) // keep reading while the crowd grows
            crowd.Pump([] { return true; });
    }
    auto allIn = [&] {
        for (auto& c : crowd.counters)
            if (c.counts[OP_MESSAGE_LIST_END] < 1)
                return false;
        return true;
    };
    // Every member also sees every later login in its directory.
    auto allAdds = [&] {
        for (int i = 0; i < kMembers; ++i)
            if (crowd.counters[std::size_t(i)].counts[OP_DIRECTORY_ADD] < kMembers)
                return false;
        return true;
    };
    const bool ok = crowd.Pump(allIn) && crowd.Pump(allAdds);
    const double tLogin = Secs(t0, Clock::now());
    if (!full) {
        std::printf("logins%d_seconds: %.3f%s (target < 0.5)\n", kMembers, tLogin,
                    ok ? "" : " (INCOMPLETE)");
        return;
    }
    const long rss1 = RssKb(srv.pid);
    // One more login: until all 2,000 have its directory entry.
    std::vector<long> before;
    for (auto& c : crowd.counters)
        before.push_back(c.counts[OP_DIRECTORY_ADD]);
    const auto t1 = Clock::now();
    const int fd = ConnectTo(srv.port);
    SendAll(fd, LoginFrame("m" + std::to_string(kMembers)));
    const int last = crowd.Add(fd);
    const bool ok2 = crowd.Pump([&] {
        for (int i = 0; i < kMembers; ++i)
            if (crowd.counters[std::size_t(i)].counts[OP_DIRECTORY_ADD] <= before[std::size_t(i)])
                return false;
        return true;
    });
    const double tFan = Secs(t1, Clock::now());
    crowd.Pump([&] { return crowd.counters[std::size_t(last)].counts[OP_MESSAGE_LIST_END] > 0; });
    const double tEcho = EchoReference(kMembers);
    std::printf("logins_members: %d%s\n", kMembers, ok && ok2 ? "" : " (INCOMPLETE)");
    std::printf("logins_all_seconds: %.3f (each sees the whole snapshot and every later login)\n",
                tLogin);
    std::printf("logins_reference_plain_echo_seconds: %.3f\n", tEcho);
    std::printf("server_rss_kb_idle: %ld\n", rss0);
    std::printf("server_rss_kb_with_members: %ld\n", rss1);
    std::printf("server_kb_per_member: %.1f\n", double(rss1 - rss0) / kMembers);
    std::printf("directory_fanout_one_login_ms: %.2f (to %d members)\n", tFan * 1000, kMembers);
    std::printf("logins_ratio_reference_to_server: %.3f\n", tEcho / tLogin);
}

// Reference forwarder: reads the sender's bytes and writes them to every other socket.
double ForwarderReference(const std::string& bytes, int members) {
    const int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(ls, 256);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::vector<int> recvFds;
    for (int i = 1; i < members; ++i)
        recvFds.push_back(ConnectTo(port));
    std::vector<int> served;
    for (int i = 1; i < members; ++i)
        served.push_back(accept(ls, nullptr, nullptr));
    const int sender = ConnectTo(port);
    const int from = accept(ls, nullptr, nullptr);
    std::thread fwd([&] {
        char buf[1 << 16];
        std::size_t total = 0;
        while (total < bytes.size()) {
            const ssize_t r = recv(from, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            total += std::size_t(r);
            for (int s : served)
                SendAll(s, std::string(buf, std::size_t(r)));
        }
    });
    Crowd crowd;
    for (int fd : recvFds)
        crowd.Add(fd);
    const auto t0 = Clock::now();
    std::thread tx([&] { SendAll(sender, bytes); });
    const long want = 10000;
    crowd.Pump([&] {
        for (auto& c : crowd.counters)
            if (c.counts[OP_CHAT_TEXT] < want)
                return false;
        return true;
    });
    const double t = Secs(t0, Clock::now());
    tx.join();
    fwd.join();
    for (int s : served)
        close(s);
    close(sender);
    close(from);
    close(ls);
    return t;
}

void BenchChat() {
    const int kMembers = 50, kLines = 10000;
    ServerProc srv;
    if (!srv.Start(kMembers + 1)) { // the last one measures round trips
        std::printf("chat: server did not start\n");
        return;
    }
    std::vector<int> fds;
    for (int i = 0; i < kMembers; ++i) {
        const int fd = ConnectTo(srv.port);
        SendAll(fd, LoginFrame("m" + std::to_string(i)));
        fds.push_back(fd);
    }
    // Blocking, frame by frame: the leader creates the group and admits everyone.
    auto waitOp = [](int fd, std::uint8_t op) {
        FrameDecoder d;
        char buf[4096];
        std::string pending;
        for (;;) {
            WireMessage m;
            while (d.Next(m) == FrameDecoder::Result::Frame)
                if (m.opcode == op)
                    return m.text;
            const ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                return std::string();
            d.Feed(buf, std::size_t(r));
        }
    };
    // Byte-at-a-time reads would be slow; the waits below are for set-up only.
    for (int fd : fds)
        waitOp(fd, OP_MESSAGE_LIST_END);
    SendAll(fds[0], EncodeFrame(OP_CREATE_GROUP, "Bench\n"));
    waitOp(fds[0], OP_LEADERSHIP);
    for (int i = 1; i < kMembers; ++i) {
        const std::string name = "m" + std::to_string(i);
        SendAll(fds[std::size_t(i)], EncodeFrame(OP_GROUP_REQUEST, name + "\n1\n"));
        waitOp(fds[0], OP_GROUP_REQUEST);
        SendAll(fds[0], EncodeFrame(OP_GROUP_ACCEPT, name + "\nm0\n"));
        waitOp(fds[std::size_t(i)], OP_GROUP_ACCEPT);
    }
    std::string lines;
    for (int i = 0; i < kLines; ++i)
        lines += EncodeFrame(OP_CHAT_TEXT, "m0\nline number " + std::to_string(i) +
                                               " of the fan-out benchmark, some words\n");
    Crowd crowd;
    for (int i = 1; i < kMembers; ++i)
        crowd.Add(fds[std::size_t(i)]);
    fds.erase(fds.begin() + 1, fds.end()); // the crowd owns them now
    const auto t0 = Clock::now();
    std::thread tx([&] { SendAll(fds[0], lines); });
    const bool ok = crowd.Pump([&] {
        for (auto& c : crowd.counters)
            if (c.counts[OP_CHAT_TEXT] < kLines)
                return false;
        return true;
    });
    const double t = Secs(t0, Clock::now());
    tx.join();
    const double ref = ForwarderReference(lines, kMembers);
    // Ten members each send 10,000 lines to the group at full speed while a
    // member outside it measures its round trips (a chat request to nobody,
    // refused at once by the server).
    const int kSenders = 10;
    std::vector<long> before;
    for (auto& c : crowd.counters)
        before.push_back(c.counts[OP_CHAT_TEXT]);
    crowd.Add(fds[0]); // m0 is a receiver now too
    before.push_back(0);
    const int probe = ConnectTo(srv.port);
    SendAll(probe, LoginFrame("m" + std::to_string(kMembers)));
    waitOp(probe, OP_MESSAGE_LIST_END);
    std::vector<std::string> senderLines(kSenders);
    for (int k = 0; k < kSenders; ++k)
        for (int i = 0; i < kLines; ++i)
            senderLines[std::size_t(k)] +=
                EncodeFrame(OP_CHAT_TEXT, "m" + std::to_string(k) + "\nline number " +
                                              std::to_string(i) + " of the fan-out benchmark\n");
    std::atomic<bool> sending{true};
    std::vector<double> rtts;
    std::thread prober([&] {
        const std::string ask = EncodeFrame(OP_CHAT_REQUEST, "m50\nnobody\n");
        while (sending) {
            const auto a = Clock::now();
            SendAll(probe, ask);
            if (waitOp(probe, OP_CHAT_REFUSE).empty())
                break;
            rtts.push_back(Secs(a, Clock::now()) * 1000);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const auto t2 = Clock::now();
    std::vector<std::thread> senders;
    for (int k = 0; k < kSenders; ++k)
        senders.emplace_back([&, k] {
            SendAll(k == 0 ? fds[0] : crowd.fds[std::size_t(k - 1)], senderLines[std::size_t(k)]);
        });
    // Crowd index i is member i + 1 (the last one is m0).
    const bool ok10 = crowd.Pump([&] {
        for (std::size_t i = 0; i < crowd.counters.size(); ++i) {
            const int member = i + 1 == crowd.counters.size() ? 0 : int(i) + 1;
            const long want = long(kLines) * (member < kSenders ? kSenders - 1 : kSenders);
            if (crowd.counters[i].counts[OP_CHAT_TEXT] - before[i] < want)
                return false;
        }
        return true;
    });
    const double t10 = Secs(t2, Clock::now());
    sending = false;
    for (auto& th : senders)
        th.join();
    prober.join();
    close(probe);
    std::sort(rtts.begin(), rtts.end());
    auto pct = [&](double q) {
        return rtts.empty() ? 0.0 : rtts[std::min(rtts.size() - 1, std::size_t(q * rtts.size()))];
    };
    std::printf("chat_members: %d, lines: %d%s\n", kMembers, kLines, ok ? "" : " (INCOMPLETE)");
    std::printf("chat_lines_per_second_server: %.0f (%.0f deliveries/s)\n", kLines / t,
                kLines * (kMembers - 1) / t);
    std::printf("chat_lines_per_second_plain_forwarder: %.0f\n", kLines / ref);
    std::printf("chat_ratio: %.2f (target >= 0.5)\n", ref / t);
    std::printf("chat10_senders: %d x %d lines to %d members%s: %.0f lines/s\n", kSenders, kLines,
                kMembers, ok10 ? "" : " (INCOMPLETE)", kSenders * kLines / t10);
    std::printf("chat10_round_trip_ms: p50 %.3f, p99 %.3f, max %.3f over %zu trips (target p99 < 1)\n",
                pct(0.5), pct(0.99), rtts.empty() ? 0.0 : rtts.back(), rtts.size());
}

double PlainReceive(const std::string& body) {
    const int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(ls, 4);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    const int tx = ConnectTo(ntohs(a.sin_port));
    const int rx = accept(ls, nullptr, nullptr);
    const auto t0 = Clock::now();
    std::thread s([&] { SendAll(tx, body); });
    char buf[kBodyChunk];
    std::size_t got = 0;
    while (got < body.size()) {
        const ssize_t r = recv(rx, buf, std::min(sizeof buf, body.size() - got), 0);
        if (r <= 0)
            break;
        got += std::size_t(r);
    }
    const double t = Secs(t0, Clock::now());
    s.join();
    close(tx);
    close(rx);
    close(ls);
    return t;
}

void BenchFile() {
    const std::size_t kSize = 100u << 20;
    ServerProc srv;
    if (!srv.Start(2)) {
        std::printf("file: server did not start\n");
        return;
    }
    const int a = ConnectTo(srv.port), b = ConnectTo(srv.port);
    SendAll(a, LoginFrame("m0"));
    SendAll(b, LoginFrame("m1"));
    auto waitOp = [](int fd, std::uint8_t op) {
        // Byte at a time: only the set-up frames are read this way.
        std::string text;
        char ch;
        bool start = true;
        std::uint8_t cur = 0;
        while (recv(fd, &ch, 1, 0) == 1) {
            if (start) {
                cur = std::uint8_t(ch);
                start = ch == '\0';
            } else if (ch == '\0') {
                if (cur == op)
                    return true;
                start = true;
            }
        }
        return false;
    };
    waitOp(a, OP_MESSAGE_LIST_END);
    waitOp(b, OP_MESSAGE_LIST_END);
    SendAll(a, EncodeFrame(OP_CHAT_REQUEST, "m0\nm1\n"));
    waitOp(b, OP_CHAT_REQUEST);
    SendAll(b, EncodeFrame(OP_CHAT_ACCEPT, "m0\nm1\n"));
    waitOp(a, OP_CHAT_ACCEPT);
    std::string body(kSize, '\0');
    for (std::size_t i = 0; i < kSize; i += 4096)
        body[i] = char(i >> 12);
    const auto t0 = Clock::now();
    std::thread tx([&] {
        SendAll(a, EncodeFrame(OP_FILE, std::to_string(kSize) + "\n"));
        SendAll(a, body);
    });
    waitOp(b, OP_FILE);
    // The receiving side reads as the client's body loop does: 2048 at a time.
    char buf[kBodyChunk];
    std::size_t got = 0;
    // Skip the directory updates that arrived before the frame (already consumed).
    while (got < kSize) {
        const ssize_t r = recv(b, buf, std::min(sizeof buf, kSize - got), 0);
        if (r <= 0)
            break;
        got += std::size_t(r);
    }
    const double t = Secs(t0, Clock::now());
    tx.join();
    close(a);
    close(b);
    const double ref = PlainReceive(body);
    const double mb = double(kSize) / (1 << 20);
    std::printf("file_mib: %.0f%s\n", mb, got == kSize ? "" : " (INCOMPLETE)");
    std::printf("file_mb_per_second_through_server: %.1f\n", mb / t);
    std::printf("file_mb_per_second_plain_recv: %.1f\n", mb / ref);
    std::printf("file_ratio: %.2f (target >= 0.8)\n", ref / t);
}


// ---- The same figures over TLS (bench_server tls) ----
// Members that speak TLS or plain to the same server process, so each TLS
// figure stands beside the plain one of the same run.
struct Member {
    int fd = -1;
    std::unique_ptr<tls::Session> tls;
    ~Member() {
        tls.reset();
        if (fd >= 0)
            close(fd);
    }
    // Connects (blocking), does the handshake when `ctx` is given, then
    // makes the socket non-blocking.
    bool Open(int port, const tls::Context* ctx, const char* from = nullptr) {
        fd = from ? ConnectFrom(from, port) : ConnectTo(port);
        if (fd < 0)
            return false;
        if (ctx) {
            tls = tls::Session::Connect(*ctx, fd, "127.0.0.1");
            if (!tls || tls->Handshake() != tls::Io::Done)
                return false;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return true;
    }
    bool Send(const std::string& s) {
        if (!tls)
            return SendAll(fd, s);
        std::size_t done = 0;
        while (done < s.size()) {
            tls::Io io;
            const std::size_t w = tls->Write(s.data() + done, s.size() - done, io);
            if (w == 0 && io != tls::Io::WantWrite && io != tls::Io::WantRead)
                return false;
            if (w == 0) {
                pollfd p{fd, short(io == tls::Io::WantWrite ? POLLOUT : POLLIN), 0};
                poll(&p, 1, 1000);
            }
            done += w;
        }
        return true;
    }
    // As much as the socket takes now, without waiting: the count taken.
    std::size_t TrySend(const char* p, std::size_t n) {
        if (!tls) {
            const ssize_t w = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            return w > 0 ? std::size_t(w) : 0;
        }
        tls::Io io;
        return tls->Write(p, n, io);
    }
    // Whatever is there: the count, or 0 when nothing is (or the end).
    std::size_t Read(char* buf, std::size_t n) {
        if (!tls) {
            const ssize_t r = recv(fd, buf, n, MSG_DONTWAIT);
            return r > 0 ? std::size_t(r) : 0;
        }
        tls::Io io;
        return tls->Read(buf, n, io);
    }
    // Blocks (polling) until a frame with `op` has been read; set-up only.
    bool WaitFor(std::uint8_t op) {
        char buf[4096];
        for (;;) {
            WireMessage m;
            while (decoder.Next(m) == FrameDecoder::Result::Frame)
                if (m.opcode == op)
                    return true;
            const std::size_t r = Read(buf, sizeof buf);
            if (r > 0) {
                decoder.Feed(buf, r);
                continue;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return false;
        }
    }
    FrameDecoder decoder;
};

using Members = std::vector<std::unique_ptr<Member>>;

// Logs members in a few at a time: the server admits only a few password
// checks at once from one address.
bool LogInAll(Members& out, int port, const tls::Context* ctx, int count) {
    constexpr int kBatch = 4;
    for (int i = 0; i < count; i += kBatch) {
        const std::size_t first = out.size();
        for (int j = i; j < std::min(count, i + kBatch); ++j) {
            auto m = std::make_unique<Member>();
            if (!m->Open(port, ctx) || !m->Send(LoginFrame("m" + std::to_string(j))))
                return false;
            out.push_back(std::move(m));
        }
        for (std::size_t k = first; k < out.size(); ++k)
            if (!out[k]->WaitFor(OP_MESSAGE_LIST_END))
                return false;
    }
    return true;
}

// Reads every member until each has `want` frames of `op`; false after the
// guard time. The members are separate clients, so they read (and decrypt)
// on a few threads of their own, as they would on their own machines.
bool PumpMembers(Members& ms, std::vector<FrameCounter>& counters, std::uint8_t op, long want) {
    constexpr std::size_t kThreads = 6;
    std::atomic<bool> ok{true};
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < kThreads; ++t)
        readers.emplace_back([&, t] {
            std::vector<char> buf(1 << 16);
            const int ep = epoll_create1(0);
            std::vector<std::size_t> mine;
            for (std::size_t i = t; i < ms.size(); i += kThreads) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = i;
                epoll_ctl(ep, EPOLL_CTL_ADD, ms[i]->fd, &ev);
                mine.push_back(i);
            }
            auto done = [&] {
                for (std::size_t i : mine)
                    if (counters[i].counts[op] < want)
                        return false;
                return true;
            };
            const auto start = Clock::now();
            epoll_event evs[64];
            while (!done()) {
                if (Secs(start, Clock::now()) > 120) {
                    ok = false;
                    break;
                }
                const int n = epoll_wait(ep, evs, 64, 100);
                for (int i = 0; i < n; ++i) {
                    const auto idx = evs[i].data.u64;
                    while (const std::size_t r = ms[idx]->Read(buf.data(), buf.size()))
                        counters[idx].Feed(buf.data(), r);
                }
            }
            close(ep);
        });
    for (auto& r : readers)
        r.join();
    return ok;
}

// Logs in m0 .. m<members - 1>; m0 creates a group and admits the others.
bool FormGroup(Members& ms, int port, const tls::Context* ctx, int members) {
    if (!LogInAll(ms, port, ctx, members))
        return false;
    ms[0]->Send(EncodeFrame(OP_CREATE_GROUP, "Bench\n"));
    ms[0]->WaitFor(OP_LEADERSHIP);
    for (int i = 1; i < members; ++i) {
        const std::string name = "m" + std::to_string(i);
        ms[std::size_t(i)]->Send(EncodeFrame(OP_GROUP_REQUEST, name + "\n1\n"));
        ms[0]->WaitFor(OP_GROUP_REQUEST);
        ms[0]->Send(EncodeFrame(OP_GROUP_ACCEPT, name + "\nm0\n"));
        if (!ms[std::size_t(i)]->WaitFor(OP_GROUP_ACCEPT))
            return false;
    }
    return true;
}

// Seconds for kLines chat lines to reach every member of a group of kMembers.
double ChatOver(int port, const tls::Context* ctx, int members, int lines) {
    Members ms;
    if (!FormGroup(ms, port, ctx, members))
        return -1;
    std::string bytes;
    for (int i = 0; i < lines; ++i)
        bytes += EncodeFrame(OP_CHAT_TEXT, "m0\nline number " + std::to_string(i) +
                                               " of the fan-out benchmark, some words\n");
    Member* sender = ms[0].get();
    Members receivers(std::make_move_iterator(ms.begin() + 1), std::make_move_iterator(ms.end()));
    std::vector<FrameCounter> counters(receivers.size());
    const auto t0 = Clock::now();
    std::thread tx([&] { sender->Send(bytes); });
    const bool ok = PumpMembers(receivers, counters, OP_CHAT_TEXT, lines);
    const double t = Secs(t0, Clock::now());
    tx.join();
    // The group leaves before the next run logs the same names in again.
    ms.clear();
    receivers.clear();
    usleep(200000);
    return ok ? t : -1;
}

// Seconds for a body of `size` bytes to go from one chat member to the other,
// the receiver reading 2048 bytes at a time as the client's body loop does.
double FileOver(int port, const tls::Context* ctx, const std::string& body) {
    Members ms;
    if (!LogInAll(ms, port, ctx, 2))
        return -1;
    ms[0]->Send(EncodeFrame(OP_CHAT_REQUEST, "m0\nm1\n"));
    ms[1]->WaitFor(OP_CHAT_REQUEST);
    ms[1]->Send(EncodeFrame(OP_CHAT_ACCEPT, "m0\nm1\n"));
    ms[0]->WaitFor(OP_CHAT_ACCEPT);
    const auto t0 = Clock::now();
    std::thread tx([&] {
        ms[0]->Send(EncodeFrame(OP_FILE, std::to_string(body.size()) + "\n"));
        ms[0]->Send(body);
    });
    Member& rx = *ms[1];
    rx.WaitFor(OP_FILE);
    // Bytes behind the frame that the decoder already holds count too.
    std::size_t got = rx.decoder.Buffered();
    char buf[kBodyChunk];
    while (got < body.size()) {
        const std::size_t r = rx.Read(buf, std::min(sizeof buf, body.size() - got));
        if (r == 0) {
            pollfd p{rx.fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                break;
            continue;
        }
        got += r;
    }
    const double t = Secs(t0, Clock::now());
    tx.join();
    ms.clear();
    usleep(200000);
    return got >= body.size() ? t : -1;
}

// A login storm: `count` members connect, (over TLS) finish a handshake and
// log in, on a few threads of the bench's own (the clients' handshakes cost
// them as much as the server's); seconds until every one is in.
double StormOver(int port, const tls::Context* ctx, int count, std::vector<Members>* keep = nullptr) {
    constexpr int kThreads = 6;
    std::vector<Members> per(kThreads);
    std::atomic<bool> ok{true};
    const auto t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < count && ok; i += kThreads) {
                auto m = std::make_unique<Member>();
                if (!m->Open(port, ctx) || !m->Send(LoginFrame("m" + std::to_string(i))) ||
                    !m->WaitFor(OP_MESSAGE_LIST_END))
                    ok = false;
                per[std::size_t(t)].push_back(std::move(m));
            }
        });
    for (auto& t : threads)
        t.join();
    const double s = Secs(t0, Clock::now());
    if (keep) {
        *keep = std::move(per);
        return ok ? s : -1;
    }
    per.clear();
    usleep(500000);
    return ok ? s : -1;
}

void BenchTls() {
    std::string error;
    auto ctx = tls::Context::Client(error);
    if (!ctx) {
        std::printf("tls: no client context: %s\n", error.c_str());
        return;
    }
    const int kMembers = 2000, kGroup = 50, kLines = 10000, kBigGroup = 500, kBigLines = 1000;
    ServerProc srv;
    if (!srv.Start(kMembers)) {
        std::printf("tls: server did not start\n");
        return;
    }
    // Memory per idle member after a storm of kMembers logins, plain and
    // TLS, each on a server of its own: memory the first one freed would
    // otherwise be reused by the second and hide its cost.
    auto perMember = [&](const tls::Context* c) {
        ServerProc own;
        if (!own.Start(kMembers))
            return -1.0;
        const long before = RssKb(own.pid);
        std::vector<Members> kept;
        const bool ok = StormOver(own.port, c, kMembers, &kept) > 0;
        usleep(500000);
        const long after = RssKb(own.pid);
        return ok ? double(after - before) / kMembers : -1.0;
    };
    const double kbPlain = perMember(nullptr);
    const double kbTls = perMember(ctx.get());
    // Handshake-heavy: logins over TLS against plain ones, with this
    // program's client and with one that offers the groups in the order
    // this machine's OpenSSL configuration gives (P-384 first).
    auto systemOrder = tls::Context::Client(error);
    SSL_CTX_set1_groups_list(systemOrder->Get(), "P-384:P-521:P-256:X25519");
    const double stormPlain = StormOver(srv.port, nullptr, kMembers);
    const double stormTls = StormOver(srv.port, ctx.get(), kMembers);
    const double stormP384 = StormOver(srv.port, systemOrder.get(), kMembers);
    const double chatPlain = ChatOver(srv.port, nullptr, kGroup, kLines);
    const double chatTls = ChatOver(srv.port, ctx.get(), kGroup, kLines);
    const double bigPlain = ChatOver(srv.port, nullptr, kBigGroup, kBigLines);
    const double bigTls = ChatOver(srv.port, ctx.get(), kBigGroup, kBigLines);
    std::string body(100u << 20, '\0');
    for (std::size_t i = 0; i < body.size(); i += 4096)
        body[i] = char(i >> 12);
    const double filePlain = FileOver(srv.port, nullptr, body);
    const double fileTls = FileOver(srv.port, ctx.get(), body);
    std::printf("tls_logins_per_second: %.0f (plain %.0f; %d logins on 6 client threads)\n",
                kMembers / stormTls, kMembers / stormPlain, kMembers);
    std::printf("tls_logins_p384_client_per_second: %.0f (a client offering P-384 first)\n",
                kMembers / stormP384);
    std::printf("tls_logins_ratio: %.2f (plain time / TLS time; target >= 0.83)\n", stormPlain / stormTls);
    std::printf("tls_kb_per_member: %.1f (plain %.1f; %d idle members after their storm, each)\n",
                kbTls, kbPlain, kMembers);
    std::printf("tls_kb_per_member_ratio: %.2f (target <= 1.5)\n", kbTls / kbPlain);
    std::printf("tls_chat_lines_per_second: %.0f (plain %.0f; group of %d, %d lines)\n",
                kLines / chatTls, kLines / chatPlain, kGroup, kLines);
    std::printf("tls_chat_ratio: %.2f (target >= 0.8)\n", chatPlain / chatTls);
    std::printf("tls_chat500_lines_per_second: %.0f (plain %.0f; group of %d, %d lines)\n",
                kBigLines / bigTls, kBigLines / bigPlain, kBigGroup, kBigLines);
    std::printf("tls_chat500_ratio: %.2f (target >= 0.8)\n", bigPlain / bigTls);
    std::printf("tls_file_mb_per_second: %.1f (plain %.1f; 100 MiB)\n", 100 / fileTls,
                100 / filePlain);
    std::printf("tls_file_ratio: %.2f (target >= 0.8)\n", filePlain / fileTls);
}

// ---- Latency under load (bench_server latency) ----
struct Spread {
    double p50 = 0, p99 = 0, max = 0;
    std::size_t n = 0;
};
Spread SpreadOf(std::vector<double> ms) {
    Spread s;
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    s.p50 = at(0.5);
    s.p99 = at(0.99);
    s.max = ms.back();
    s.n = ms.size();
    return s;
}

// A probe member outside the group (m<members>) measures its round trips (a
// chat request to nobody, refused at once by the server) while every member
// of a group of `members` sends `lines` lines at full speed and reads the
// others' lines, each on its own thread as separate clients would.
Spread ProbeUnderChat(int port, const tls::Context* ctx, int members, int lines, bool& ok) {
    Members ms;
    ok = FormGroup(ms, port, ctx, members);
    Member probe;
    if (!ok || !probe.Open(port, ctx) ||
        !probe.Send(LoginFrame("m" + std::to_string(members))) ||
        !probe.WaitFor(OP_MESSAGE_LIST_END)) {
        ok = false;
        return {};
    }
    std::atomic<int> running{members};
    std::atomic<bool> allOk{true};
    std::vector<std::thread> chatters;
    for (int k = 0; k < members; ++k)
        chatters.emplace_back([&, k] {
            Member& m = *ms[std::size_t(k)];
            std::string bytes;
            for (int i = 0; i < lines; ++i)
                bytes += EncodeFrame(OP_CHAT_TEXT, "m" + std::to_string(k) + "\nline number " +
                                                       std::to_string(i) + " of the load\n");
            FrameCounter fc;
            const long want = long(lines) * (members - 1);
            std::vector<char> buf(1 << 16);
            std::size_t sent = 0;
            const auto start = Clock::now();
            while (sent < bytes.size() || fc.counts[OP_CHAT_TEXT] < want) {
                if (Secs(start, Clock::now()) > 120) {
                    allOk = false;
                    break;
                }
                bool moved = false;
                if (sent < bytes.size()) {
                    const std::size_t w = m.TrySend(bytes.data() + sent,
                                                    std::min<std::size_t>(16384, bytes.size() - sent));
                    sent += w;
                    moved = w > 0;
                }
                while (const std::size_t r = m.Read(buf.data(), buf.size())) {
                    fc.Feed(buf.data(), r);
                    moved = true;
                }
                if (!moved) {
                    pollfd p{m.fd, short(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
                    poll(&p, 1, 10);
                }
            }
            --running;
        });
    std::vector<double> rtts;
    const std::string ask = EncodeFrame(OP_CHAT_REQUEST, "m" + std::to_string(members) + "\nnobody\n");
    while (running > 0) {
        const auto a = Clock::now();
        if (!probe.Send(ask) || !probe.WaitFor(OP_CHAT_REFUSE)) {
            allOk = false;
            break;
        }
        rtts.push_back(Secs(a, Clock::now()) * 1000);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    for (auto& t : chatters)
        t.join();
    ok = allOk;
    ms.clear();
    usleep(300000);
    return SpreadOf(std::move(rtts));
}

// A chat line's time from m0 to m1 in a chat of two, one line a millisecond
// for `seconds`, while (with rate > 0) another address (127.0.0.2) opens
// `rate` TLS connections a second, each a full handshake and then closed.
// `opened` gets the handshakes a second reached.
Spread ChatUnderHandshakes(int port, const tls::Context* ctx, int rate, double seconds,
                           double& opened, bool& ok) {
    Members ms;
    ok = LogInAll(ms, port, ctx, 2);
    if (!ok)
        return {};
    ms[0]->Send(EncodeFrame(OP_CHAT_REQUEST, "m0\nm1\n"));
    ms[1]->WaitFor(OP_CHAT_REQUEST);
    ms[1]->Send(EncodeFrame(OP_CHAT_ACCEPT, "m0\nm1\n"));
    ok = ms[0]->WaitFor(OP_CHAT_ACCEPT);
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<std::thread> openers;
    constexpr int kOpeners = 6;
    const auto t0 = Clock::now();
    for (int t = 0; rate > 0 && t < kOpeners; ++t)
        openers.emplace_back([&, t] {
            for (long i = t; !stop; i += kOpeners) {
                std::this_thread::sleep_until(t0 + std::chrono::microseconds(i * 1000000 / rate));
                if (stop)
                    break;
                Member m;
                if (m.Open(port, ctx, "127.0.0.2"))
                    ++done;
            }
        });
    std::vector<double> lat;
    const std::string line = EncodeFrame(OP_CHAT_TEXT, "m0\nare you there\n");
    while (ok && Secs(t0, Clock::now()) < seconds) {
        const auto a = Clock::now();
        if (!ms[0]->Send(line) || !ms[1]->WaitFor(OP_CHAT_TEXT)) {
            ok = false;
            break;
        }
        lat.push_back(Secs(a, Clock::now()) * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    opened = double(done) / Secs(t0, Clock::now());
    stop = true;
    for (auto& t : openers)
        t.join();
    ms.clear();
    usleep(300000);
    return SpreadOf(std::move(lat));
}

void BenchLatency() {
    std::string error;
    auto ctx = tls::Context::Client(error);
    ServerProc srv;
    if (!ctx || !srv.Start(60)) {
        std::printf("latency: no server or no context\n");
        return;
    }
    constexpr int kChatters = 50, kLines = 40000;
    bool okPlain = false, okTls = false;
    const Spread plain = ProbeUnderChat(srv.port, nullptr, kChatters, kLines, okPlain);
    const Spread tlsS = ProbeUnderChat(srv.port, ctx.get(), kChatters, kLines, okTls);
    auto show = [](const char* what, const Spread& s, bool ok, const char* aim) {
        std::printf("%s: p50 %.3f, p99 %.3f, max %.3f ms over %zu trips%s (aim p99 <= %s)\n", what,
                    s.p50, s.p99, s.max, s.n, ok ? "" : " (INCOMPLETE)", aim);
    };
    show("probe_rtt_under_50_senders_plain", plain, okPlain, "1");
    show("probe_rtt_under_50_senders_tls", tlsS, okTls, "2");
    double quietRate = 0, busyRate = 0;
    bool okQuiet = false, okBusy = false;
    const Spread quiet = ChatUnderHandshakes(srv.port, ctx.get(), 0, 3, quietRate, okQuiet);
    const Spread busy = ChatUnderHandshakes(srv.port, ctx.get(), 500, 3, busyRate, okBusy);
    std::printf("tls_chat_latency_no_handshakes: p50 %.3f, p99 %.3f, max %.3f ms over %zu lines%s\n",
                quiet.p50, quiet.p99, quiet.max, quiet.n, okQuiet ? "" : " (INCOMPLETE)");
    std::printf("tls_chat_latency_under_handshakes: p50 %.3f, p99 %.3f, max %.3f ms over %zu lines, "
                "%.0f handshakes/s from another address%s\n",
                busy.p50, busy.p99, busy.max, busy.n, busyRate, okBusy ? "" : " (INCOMPLETE)");
    std::printf("tls_chat_p99_ratio_handshakes_to_none: %.2f (aim <= 2)\n",
                quiet.p99 > 0 ? busy.p99 / quiet.p99 : 0.0);
}

void BenchTlsChatOnly() {
    std::string error;
    auto ctx = tls::Context::Client(error);
    ServerProc srv;
    if (!ctx || !srv.Start(50)) {
        std::printf("tlschat: no server or no context\n");
        return;
    }
    std::printf("tlschat_server_pid: %d\n", int(srv.pid));
    std::fflush(stdout);
    if (const char* wait = std::getenv("BENCH_WAIT_SECONDS")) // time to attach a tracer
        sleep(unsigned(std::atoi(wait)));
    const double t = ChatOver(srv.port, ctx.get(), 50, 10000);
    std::printf("tlschat_lines_per_second: %.0f\n", 10000 / t);
}

// One TLS login storm alone, for a profile of the server.
void BenchTlsStormOnly() {
    std::string error;
    auto ctx = tls::Context::Client(error);
    ServerProc srv;
    if (!ctx || !srv.Start(2000)) {
        std::printf("tlsstorm: no server or no context\n");
        return;
    }
    std::printf("tlsstorm_server_pid: %d\n", int(srv.pid));
    std::fflush(stdout);
    if (const char* wait = std::getenv("BENCH_WAIT_SECONDS")) // time to attach a profiler
        sleep(unsigned(std::atoi(wait)));
    const double t = StormOver(srv.port, ctx.get(), 2000);
    std::printf("tlsstorm_logins_per_second: %.0f\n", 2000 / t);
}

} // namespace

int main(int argc, char** argv) {
    InitCrypto();
    signal(SIGPIPE, SIG_IGN);
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "logins") {
        BenchLogins(500, false);
        BenchLogins(2000, true);
    }
    if (only.empty() || only == "school")
        BenchSchool();
    if (only.empty() || only == "chat")
        BenchChat();
    if (only.empty() || only == "file")
        BenchFile();
    if (only.empty() || only == "tls")
        BenchTls();
    if (only.empty() || only == "latency")
        BenchLatency();
    if (only == "tlschat") // one TLS fan-out alone, for counting the server's system calls
        BenchTlsChatOnly();
    if (only == "tlsstorm") // one TLS login storm alone, for a profile
        BenchTlsStormOnly();
    if (only == "store") { // chat does not touch the store: the same within noise
        std::printf("store: sqlite\n");
        BenchChat();
        PgCluster cluster(/*durable=*/true);
        if (!cluster.Started() || !cluster.CreateDatabase("chat")) {
            std::printf("store: no PostgreSQL: %s\n", cluster.Error().c_str());
            return 0;
        }
        g_serverExtra = "store = postgresql\ndatabase = " + cluster.ConnInfo("chat") + "\n";
        std::printf("store: postgresql\n");
        BenchChat();
    }
    return 0;
}
