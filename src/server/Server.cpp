// The event loop: listening sockets, accepting, the loop turn, timers, and
// closing connections. Connection input and output: Connection.cpp; the
// socket calls: ConnectionIO.cpp; relayed bodies: Spool.cpp.
#include "server/Server.h"

#include "server/AddressKey.h"
#include "server/Log.h"

#include "net/Opcodes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <thread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {
// epoll tags below the first connection id.
constexpr std::uint64_t kTagStop = 1;
constexpr std::uint64_t kTagAuth = 2;
constexpr std::uint64_t kTagListenBase = 16;
constexpr std::uint64_t kFirstConnId = 1 << 20;
} // namespace


namespace {
LoginGuard::Limits GuardLimits(const Limits& l) {
    LoginGuard::Limits g;
    g.capacity = std::size_t(l.maxPendingLogins);
    g.perAddress = std::size_t(l.maxPendingLoginsPerAddress);
    return g;
}
} // namespace

Server::Server(ServerConfig cfg) : m_cfg(std::move(cfg)), m_guard(GuardLimits(m_cfg.limits)) {
    // The summaries cover ten seconds each from the start, so the first loop
    // turn does not cut the first period short into a summary of its own.
    m_lastSummary = Now();
}

Server::~Server() {
    for (auto& [id, c] : m_conns)
        if (c->fd >= 0)
            close(c->fd);
    for (const auto& l : m_listeners)
        close(l.fd);
    if (m_epoll >= 0)
        close(m_epoll);
    if (m_stopFd >= 0)
        close(m_stopFd);
}

std::int64_t Server::Now() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

std::int64_t Server::NowMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// "127.0.0.1", "::1", "[::1]", "0.0.0.0", "::".
static int Listen(std::string address, int port, int& boundPort, std::string& error,
                  bool& unsupported) {
    unsupported = false;
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    sockaddr_storage st{};
    socklen_t len = 0;
    auto* a4 = reinterpret_cast<sockaddr_in*>(&st);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&st);
    if (inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a4;
    } else if (inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof *a6;
    } else {
        error = "invalid listen address " + address;
        return -1;
    }
    const int fd = socket(st.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        unsupported = errno == EAFNOSUPPORT;
        error = "cannot listen on " + address + ": " + std::strerror(errno);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (st.ss_family == AF_INET6) // "::" beside "0.0.0.0": each family its own socket
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&st), len) != 0 || listen(fd, 1024) != 0) {
        unsupported = st.ss_family == AF_INET6 && errno == EADDRNOTAVAIL;
        error = "cannot listen on " + address + " port " + std::to_string(port) + ": " +
                std::strerror(errno);
        close(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&st), &len);
    boundPort = ntohs(st.ss_family == AF_INET6 ? a6->sin6_port : a4->sin_port);
    return fd;
}

bool Server::ListenAll(int& port, ClassState* cls, std::string& error) {
    // With any free port, the port the first address got may be taken on
    // another: then all of them try again with a new one.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::size_t first = m_listeners.size();
        int wanted = port, bound = 0;
        std::string skipped;
        bool retry = false, failed = false;
        for (const auto& address : m_cfg.listenAddresses) {
            bool unsupported = false;
            const int fd = Listen(address, wanted, bound, error, unsupported);
            if (fd < 0 && unsupported) { // a host without IPv6 serves on the others
                skipped += (skipped.empty() ? "" : "; ") + error;
                continue;
            }
            if (fd < 0) {
                retry = port == 0 && wanted != 0 && errno == EADDRINUSE;
                failed = true;
                break;
            }
            wanted = bound;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = kTagListenBase + m_listeners.size();
            epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
            m_listeners.push_back({fd, cls});
        }
        if (!failed && bound) {
            port = bound;
            if (!skipped.empty())
                Log("%s (left out)", skipped.c_str());
            return true;
        }
        while (m_listeners.size() > first) {
            close(m_listeners.back().fd);
            m_listeners.pop_back();
        }
        if (!failed)
            error = skipped.empty() ? "no listen address" : skipped;
        if (!retry)
            return false;
    }
    return false;
}

bool Server::Start(std::string& error) {
    if (!CheckDescriptorLimit(error) || !m_store.Open(m_cfg.dataDir, error))
        return false;
    if (!SetUpTls(m_cfg, m_tls, m_fingerprint, error))
        return false;
    if (m_cfg.hashWorkers < 0) // from the cores: all but the loop's, at most 8 (64 MiB each)
        m_cfg.hashWorkers = std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 8);
    m_auth = std::make_unique<AuthPool>(m_cfg.hashWorkers);
    m_dummyHash = DummyHashLike(m_cfg.accounts.empty() ? std::string()
                                                        : m_cfg.accounts.front().passwordHash);
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_epoll < 0 || m_stopFd < 0) {
        error = std::strerror(errno);
        return false;
    }
    auto add = [&](int fd, std::uint64_t tag) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = tag;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    };
    add(m_stopFd, kTagStop);
    if (m_auth->WakeFd() >= 0)
        add(m_auth->WakeFd(), kTagAuth);
    std::set<std::string> names;
    for (const auto& cc : m_cfg.classes) {
        if (!names.insert(cc.name).second) {
            error = "class " + cc.name + " is configured twice";
            return false;
        }
        if (!cc.served) {
            if (cc.port <= 0) {
                error = "class " + cc.name + " is served elsewhere but has no port";
                return false;
            }
            m_listedElsewhere.push_back(cc);
            continue;
        }
        auto cls = std::make_unique<ClassState>();
        cls->cfg = cc;
        for (const auto& a : m_cfg.accounts)
            if (a.classes.empty() ||
                std::find(a.classes.begin(), a.classes.end(), cc.name) != a.classes.end())
                cls->accounts.insert(a.name);
        cls->port = cc.port;
        if (!ListenAll(cls->port, cls.get(), error)) {
            error = "class " + cc.name + ": " + error;
            return false;
        }
        m_classes.push_back(std::move(cls));
    }
    m_classListPort = m_cfg.classListPort;
    if (!ListenAll(m_classListPort, nullptr, error)) {
        error = "class list: " + error;
        return false;
    }
    std::string addresses;
    for (const auto& a : m_cfg.listenAddresses)
        addresses += (addresses.empty() ? "" : ", ") + a;
    Log("class list on %s port %d (%zu classes)", addresses.c_str(), m_classListPort,
        m_classes.size());
    Log("TLS on every port%s; certificate SHA-256 fingerprint %s",
        m_cfg.plain ? ", plain connections too" : " (plain connections refused)",
        m_fingerprint.c_str());
    for (const auto& c : m_classes)
        Log("class %s on port %d, %zu accounts, %zu course pages", c->cfg.name.c_str(), c->port, c->accounts.size(), c->cfg.pages.size());
    m_lastTick = Now();
    return true;
}

void Server::Stop() {
    m_stop = true;
    if (m_stopFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto r = write(m_stopFd, &one, sizeof one);
    }
}

void Server::Run() {
    epoll_event events[256];
    while (!m_stop) {
        // Throttled and held connections and waiting logins are looked at again soon.
        const bool soon = !m_throttled.empty() || !m_held.empty() || !m_waitingLogins.empty() ||
                          !m_idleWatch.empty();
        const int n =
            epoll_wait(m_epoll, events, 256, PendingReadable() ? 0 : soon ? 10 : 1000);
        if (n < 0 && errno != EINTR) {
            Log("epoll: %s", std::strerror(errno));
            break;
        }
        int readable = int(m_pendingRead.size());
        for (int i = 0; i < n; ++i)
            readable += (events[i].events & EPOLLIN) != 0;
        m_frameShare = std::max(kMinFrameShare, kFrameBudget / std::size_t(std::max(1, readable)));
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kTagStop)
                continue;
            if (tag == kTagAuth) {
                TakeChecks();
                continue;
            }
            if (tag < kFirstConnId) {
                const std::size_t idx = tag - kTagListenBase;
                if (idx < m_listeners.size())
                    Accept(m_listeners[idx].fd, m_listeners[idx].cls);
                continue;
            }
            auto it = m_conns.find(tag);
            if (it == m_conns.end() || it->second->dead)
                continue;
            Conn& c = *it->second;
            if (c.throttled || c.held) { // not read until it may go on; a hang-up ends it
                if (events[i].events & (EPOLLHUP | EPOLLERR))
                    Kill(c, "connection error while over its rate");
            } else if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                OnReadable(c);
            if (!c.dead && (events[i].events & EPOLLOUT))
                OnWritable(c);
        }
        if (Now() != m_lastTick) {
            m_lastTick = Now();
            Tick();
        }
        ReadPending();
        ResumeThrottled();
        ResumeHeld();
        if (!m_waitingLogins.empty())
            TakeLogins();
        FlushDirty();
        EndIdleWatches();
        Reap();
        if (m_acceptPaused && !m_outOfDescriptors && m_conns.size() < std::size_t(m_maxConns))
            PauseAccepting(false); // room again: the backlog is taken next turn
        FlushLog();
    }
    for (const auto& line : m_guard.Summary(NowMs())) // refusals since the last summary
        Log("%s", line.c_str());
    LogRefusedConnections();
    LogHandshakeFailures(std::clamp<std::int64_t>(Now() - m_lastSummary, 1, 10));
    FlushLog();
}

void Server::LogHandshakeFailures(std::int64_t seconds) {
    auto& f = m_handshakeFailures;
    if (f.count == 0)
        return;
    Log("%ld TLS handshakes failed in the last %lld s, from %s%zu addresses; the last: %s",
        f.count, static_cast<long long>(seconds),
        f.addresses.size() >= kMaxSummaryAddresses ? "at least " : "", f.addresses.size(),
        f.last.c_str());
    f = {};
}

void Server::Accept(int listenFd, ClassState* cls) {
    const auto& L = m_cfg.limits;
    for (int i = 0; i < 64; ++i) {
        if (m_conns.size() >= std::size_t(m_maxConns)) {
            // Waiting clients stay in the backlog until a connection closes.
            PauseAccepting(true);
            return;
        }
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        const int fd =
            accept4(listenFd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                Log("cannot accept: %s; accepting again when a connection closes",
                    std::strerror(errno));
                PauseAccepting(true);
                m_outOfDescriptors = true;
            }
            return;
        }
        char ip[INET6_ADDRSTRLEN] = "?";
        int port = 0;
        if (a.ss_family == AF_INET6) {
            const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
            inet_ntop(AF_INET6, &a6.sin6_addr, ip, sizeof ip);
            port = ntohs(a6.sin6_port);
        } else {
            const auto& a4 = reinterpret_cast<const sockaddr_in&>(a);
            inet_ntop(AF_INET, &a4.sin_addr, ip, sizeof ip);
            port = ntohs(a4.sin_port);
        }
        std::string address = ip;
        if (address.rfind("::ffff:", 0) == 0) // an IPv4 client on the IPv6 socket
            address.erase(0, 7);
        // The limits per address count an IPv6 /64 as one address.
        const std::string key = AddressKey(address);
        int& unauth = m_unauthByAddress[key];
        if (unauth >= L.maxConnectionsPerAddress) {
            // Logged as a bounded summary (Tick); past kMaxRefusedKept
            // addresses the rest are only counted.
            if (m_refusedConns.size() < kMaxRefusedKept || m_refusedConns.count(key))
                ++m_refusedConns[key];
            else
                ++m_refusedElsewhere;
            close(fd);
            continue;
        }
        ++unauth;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Conn>();
        c->id = kFirstConnId + m_nextId++;
        c->fd = fd;
        c->cls = cls;
        c->peer = (a.ss_family == AF_INET6 && address == ip ? "[" + address + "]" : address) + ":" +
                  std::to_string(port);
        c->address = key;
        c->countedUnauth = true;
        c->tlsCtx = m_tls.get();
        c->plainAllowed = m_cfg.plain;
        c->connectedAt = c->lastHeard = c->lastTaken = Now();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = c->id;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
        m_conns[c->id] = std::move(c);
    }
}

void Server::PauseAccepting(bool pause) {
    if (m_acceptPaused == pause)
        return;
    m_acceptPaused = pause;
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        epoll_event ev{};
        ev.events = pause ? 0u : unsigned(EPOLLIN);
        ev.data.u64 = kTagListenBase + i;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listeners[i].fd, &ev);
    }
}

void Server::LoggedIn(Conn& c) {
    if (!c.countedUnauth)
        return;
    c.countedUnauth = false;
    auto it = m_unauthByAddress.find(c.address);
    if (it != m_unauthByAddress.end() && --it->second <= 0)
        m_unauthByAddress.erase(it);
}

bool Server::CheckDescriptorLimit(std::string& error) {
    // Each connection is a descriptor, and may hold a body's spool file or
    // an attachment file; the store, the listeners and the loop need a few.
    const rlim_t conns = rlim_t(m_cfg.limits.maxConnections);
    const rlim_t need = conns + conns / 4 + 64;
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
        error = std::string("cannot read the descriptor limit: ") + std::strerror(errno);
        return false;
    }
    if (r.rlim_cur < need) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max == RLIM_INFINITY ? need : std::min(need, r.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            r = raised;
    }
    m_maxConns = m_cfg.limits.maxConnections;
    if (r.rlim_cur < need) {
        m_maxConns = r.rlim_cur > 80 ? int((r.rlim_cur - 64) * 4 / 5) : 1;
        Log("the descriptor limit (%llu) is too low for max_connections = %d, which needs %llu: "
            "serving at most %d connections; raise the limit (LimitNOFILE= in the systemd unit, "
            "ulimit -n) or lower max_connections",
            static_cast<unsigned long long>(r.rlim_cur), m_cfg.limits.maxConnections,
            static_cast<unsigned long long>(need), m_maxConns);
    }
    return true;
}

std::uint64_t Server::AddDetached(std::size_t classIndex, const std::string& user) {
    auto c = std::make_unique<Conn>();
    c->id = kFirstConnId + m_nextId++;
    c->cls = classIndex < m_classes.size() ? m_classes[classIndex].get() : nullptr;
    c->peer = "detached";
    c->connectedAt = c->lastHeard = c->lastTaken = Now();
    const auto id = c->id;
    Conn& ref = *c;
    m_conns[id] = std::move(c);
    if (!user.empty() && ref.cls) {
        ref.user = user;
        FinishLogin(ref, true);
    }
    return id;
}

void Server::FeedDetached(std::uint64_t id, const char* data, std::size_t n) {
    auto it = m_conns.find(id);
    if (it == m_conns.end() || it->second->dead)
        return;
    Conn& c = *it->second;
    c.in.append(data, n);
    Process(c);
    FlushDirty();
}

void Server::DropDetached(std::uint64_t id) {
    auto it = m_conns.find(id);
    if (it != m_conns.end())
        CloseNow(*it->second);
    Reap();
}

void Server::Watch(Conn& c, bool write) {
    if (c.fd < 0 || c.watchingWrite == write)
        return;
    c.watchingWrite = write;
    UpdateEvents(c);
}

void Server::UpdateEvents(Conn& c) {
    if (c.fd < 0)
        return;
    epoll_event ev{};
    ev.events = (c.throttled || c.held ? 0u : unsigned(EPOLLIN)) |
                (c.watchingWrite ? unsigned(EPOLLOUT) : 0u);
    ev.data.u64 = c.id;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

void Server::Kill(Conn& c, const char* why) {
    if (c.dead)
        return;
    if (why)
        Log("%s%s%s: disconnected: %s", c.peer.c_str(), c.user.empty() ? "" : " ", c.user.c_str(),
            why);
    CloseNow(c);
}

void Server::CloseNow(Conn& c) {
    if (c.dead)
        return;
    FlushRelay();
    c.dead = true;
    if (c.phase == InPhase::RelayBody)
        EndRelay(c, false);
    c.msg.reset();
    if (c.auth == Conn::Auth::In && c.cls) {
        auto it = c.cls->online.find(c.user);
        if (it != c.cls->online.end() && it->second.conn == &c) {
            Log("%s logged out of %s", c.user.c_str(), c.cls->cfg.name.c_str());
            Logout(*c.cls, c.user);
        }
    }
    c.auth = Conn::Auth::None;
    for (auto& item : c.out)
        if (item.spool)
            item.spool->waiters.erase(c.id);
    c.out.clear();
    LoggedIn(c); // no longer counted against its address either
    if (c.fd >= 0) {
        if (c.tls)
            c.tls->Shutdown(); // close_notify, while the socket is still ours
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
        if (m_acceptPaused) { // a descriptor is free again
            m_outOfDescriptors = false;
            PauseAccepting(false);
        }
    }
    m_dead.push_back(c.id);
}

void Server::Reap() {
    for (auto id : m_dead)
        m_conns.erase(id);
    m_dead.clear();
}

void Server::LogRefusedConnections() {
    // The addresses refused most, one line each, and one line for the rest.
    std::vector<std::pair<long, std::string>> refused;
    for (auto& [address, n] : m_refusedConns)
        refused.emplace_back(n, address);
    const std::size_t shown = std::min(refused.size(), LoginGuard::kSummaryLines);
    std::partial_sort(refused.begin(), refused.begin() + long(shown), refused.end(),
                      [](const auto& x, const auto& y) { return x.first > y.first; });
    long rest = m_refusedElsewhere;
    for (std::size_t i = 0; i < refused.size(); ++i)
        if (i < shown)
            Log("%s: %ld connections refused in the last 10 s: too many not logged in from "
                "this address",
                refused[i].second.c_str(), refused[i].first);
        else
            rest += refused[i].first;
    const std::size_t others = refused.size() - shown + (m_refusedElsewhere > 0 ? 1 : 0);
    if (rest > 0)
        Log("%s%zu more addresses: %ld connections refused in the last 10 s: too many not "
            "logged in from each",
            m_refusedElsewhere > 0 ? "at least " : "", others, rest);
    m_refusedConns.clear();
    m_refusedElsewhere = 0;
}

void Server::Tick() {
    const std::int64_t now = Now();
    const auto& L = m_cfg.limits;
    const bool summary = now - m_lastSummary >= 10;
    if (summary) { // refused logins: one line per address
        m_lastSummary = now;
        for (const auto& line : m_guard.Summary(NowMs()))
            Log("%s", line.c_str());
        LogRefusedConnections();
        LogHandshakeFailures(10);
    }
    if (m_acceptPaused) { // descriptors may have been freed elsewhere
        m_outOfDescriptors = false;
        PauseAccepting(false);
    }
    CheckHolders();
    // Near the connection limit, connections that have not logged in get less time.
    const bool crowded = m_conns.size() >= std::size_t(m_maxConns) * 3 / 4;
    std::vector<Conn*> all;
    for (auto& [id, c] : m_conns)
        if (!c->dead && c->fd >= 0)
            all.push_back(c.get());
    for (Conn* c : all) {
        if (c->dead)
            continue;
        if (summary) {
            if (c->refusalsUnlogged > 0)
                Log("%s: %ld more frames refused in the last 10 s (only the first %d logged)",
                    c->user.c_str(), c->refusalsUnlogged, kRefusalLines);
            c->refusalsLogged = 0;
            c->refusalsUnlogged = 0;
        }
        if (c->auth != Conn::Auth::In) {
            if (c->loginWaiting && now - c->connectedAt > L.loginTimeoutSec) {
                // Its turn never came: the client is told to try again.
                m_guard.CountRefusal(c->address, "waited too long for its turn", NowMs());
                c->loginWaiting = false;
                c->auth = Conn::Auth::None;
                Send(*c, OP_LOGIN_FAILED, "the server is busy, please try again\n");
                c->closeAfterFlush = true;
                Flush(*c);
            } else if (now - c->connectedAt > L.loginTimeoutSec &&
                       (!c->closeAfterFlush || now - c->connectedAt > L.loginTimeoutSec + 10))
                Kill(*c, "no login in time");
            else if (crowded && c->auth == Conn::Auth::None &&
                     now - c->connectedAt > L.busyLoginTimeoutSec)
                Kill(*c, "no login in time while the server is nearly full");
            continue;
        }
        if (c->phase != InPhase::Frames && now - c->lastHeard > L.bodyTimeoutSec) {
            Kill(*c, "body stalled");
            continue;
        }
        // Alive: it answered lately, or it is taking a body (a client reading
        // a long body answers no keepalive until the body is done), or it has
        // taken all of a body that has come so far: then it waits for the
        // sender, whose own body timeout ends that wait.
        const OutItem* front = c->out.empty() ? nullptr : &c->out.front();
        const bool takingBody = front && front->spool;
        const bool waitingForSender = takingBody && !front->spool->done && !front->spool->aborted &&
                                      front->spool->written <= front->spoolOff;
        if (now - c->lastHeard > L.pingTimeoutSec &&
            !(takingBody && (waitingForSender || now - c->lastTaken <= L.pingTimeoutSec))) {
            Kill(*c, "stopped answering");
            continue;
        }
        if (now - c->lastPing >= L.pingIntervalSec) {
            c->lastPing = now;
            Send(*c, 201, c->user + "\n");
        }
    }
}
