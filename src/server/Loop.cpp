// The top of the server: start, the loop turn, accepting, reading and
// dispatching each connection's input, resuming connections that waited, and
// the timers. It sets the core's hooks, so the core calls nothing above it.
#include "server/Server.h"

#include "server/AddressKey.h"
#include "server/Clock.h"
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
// What one read takes at most (a body in transit is read in several per turn).
constexpr std::size_t kRecvChunk = 256 * 1024;

} // namespace

bool Server::Start(std::string& error) {
    // What the core leaves to the layers above it when a connection closes
    // or its output drains.
    m_closing = [this](Connection& c) {
        if (c.phase == InPhase::RelayBody)
            EndRelay(c, false);
        if (c.auth == Connection::Auth::In && c.cls) {
            auto it = c.cls->online.find(c.user);
            if (it != c.cls->online.end() && it->second.conn == &c) {
                Log("%s logged out of %s", c.user.c_str(), c.cls->cfg.name.c_str());
                Logout(*c.cls, c.user);
            }
        }
    };
    m_drained = [this](Connection& c) { TopUpMessageList(c); };
    if (!CheckDescriptorLimit(error))
        return false;
    // Without hash workers (the fuzzer) the store answers at once, too.
    m_store = std::make_unique<StoreWorker>(MakeStoreEngine(m_cfg), m_cfg.hashWorkers != 0);
    StoreEngine& engine = m_store->Engine(); // no call is under way yet
    if (!engine.Open(m_cfg.dataDir, error))
        return false;
    m_incomingDir = engine.IncomingDir();
    m_fileAccounts = m_cfg.accounts;
    if (engine.HoldsAccounts()) {
        std::vector<Account> stored;
        if (!engine.LoadAccounts(stored, error))
            return false;
        ApplyAccounts(stored);
    }
    if (!SetUpTls(m_cfg, m_tls, m_fingerprint, error))
        return false;
    if (m_cfg.hashWorkers < 0) // from the cores: all but the loop's, at most 8 (64 MiB each)
        m_cfg.hashWorkers = std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 8);
    m_auth = std::make_unique<AuthPool>(m_cfg.hashWorkers);
    if (m_cfg.handshakeThreads < 0) // from the cores: half of them, 1 to 4
        m_cfg.handshakeThreads = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, 4);
    if (m_cfg.handshakeThreads > 0)
        m_handshakes = std::make_unique<HandshakePool>(m_cfg.handshakeThreads);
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
    if (m_store->WakeFd() >= 0)
        add(m_store->WakeFd(), kTagStore);
    if (m_handshakes)
        add(m_handshakes->WakeFd(), kTagHandshakes);
    const bool shared = engine.HoldsAccounts();
    std::vector<Placement::Wish> wishes;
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
        if (shared) { // served here once the placement says so
            cls->serving = false;
            wishes.push_back({cc.name, cc.prefer});
            m_classes.push_back(std::move(cls));
            continue;
        }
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
    if (shared) {
        std::string host = m_cfg.hostName;
        if (host.empty()) {
            char name[256] = {};
            gethostname(name, sizeof name - 1);
            host = name;
        }
        m_placement = std::make_unique<Placement>(m_cfg.database, host, m_cfg.advertise, wishes);
        if (!m_placement->Start(error))
            return false;
        add(m_placement->WakeFd(), kTagPlacement);
        TakePlacement(); // the classes this host takes at once listen before Start returns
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
        if (c->serving)
            Log("class %s on port %d, %zu accounts, %zu course pages", c->cfg.name.c_str(),
                c->port, c->accounts.size(), c->cfg.pages.size());
        else
            Log("class %s: standing by (another host serves it)", c->cfg.name.c_str());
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
            if (tag == kTagStore) {
                m_store->Take();
                continue;
            }
            if (tag == kTagPlacement) {
                TakePlacement();
                continue;
            }
            if (tag == kTagHandshakes) {
                TakeHandshakes();
                continue;
            }
            if (tag < kFirstConnId) {
                const std::size_t idx = tag - kTagListenBase;
                if (idx < m_listeners.size() && m_listeners[idx].fd >= 0)
                    AcceptFrom(m_listeners[idx].fd, m_listeners[idx].cls);
                continue;
            }
            auto it = m_conns.find(tag);
            if (it == m_conns.end() || it->second->dead)
                continue;
            Connection& c = *it->second;
            if (c.Limiter().Throttled() || c.held) { // not read until it may go on; a hang-up ends it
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
        ResumeStoreWaits();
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

void Server::AcceptFrom(int listenFd, ClassState* cls) {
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
            m_refusedConns.Count(key); // logged as a bounded summary (Tick)
            close(fd);
            continue;
        }
        // An address over its handshake allowance gets no connection until
        // it has room again: nothing of it is read, no handshake begun.
        if (!m_handshakeAllowance.Allows(key, NowMs())) {
            m_refusedHandshakes.Count(key);
            if (unauth == 0)
                m_unauthByAddress.erase(key);
            close(fd);
            continue;
        }
        ++unauth;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string peer =
            (a.ss_family == AF_INET6 && address == ip ? "[" + address + "]" : address) + ":" +
            std::to_string(port);
        auto c = std::make_unique<Connection>(kFirstConnId + m_nextId++, fd, m_epoll,
                                              Channel(fd, peer, m_tls.get(), m_cfg.plain));
        c->cls = cls;
        c->peer = peer;
        c->address = key;
        c->countedUnauth = true;
        c->connectedAt = c->lastHeard = c->lastTaken = Now();
        m_conns[c->Id()] = std::move(c);
    }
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
    auto c = std::make_unique<Connection>(kFirstConnId + m_nextId++, -1, m_epoll, Channel());
    c->cls = classIndex < m_classes.size() ? m_classes[classIndex].get() : nullptr;
    c->peer = "detached";
    c->connectedAt = c->lastHeard = c->lastTaken = Now();
    const auto id = c->Id();
    Connection& ref = *c;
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
    Connection& c = *it->second;
    c.Received(data, n);
    Process(c);
    ResumeStoreWaits();
    FlushDirty();
}

void Server::DropDetached(std::uint64_t id) {
    auto it = m_conns.find(id);
    if (it != m_conns.end())
        CloseNow(*it->second);
    Reap();
}

void Server::Refusals::Count(const std::string& address) {
    if (byAddress.size() < kMaxRefusedKept || byAddress.count(address))
        ++byAddress[address];
    else
        ++elsewhere;
}

void Server::LogRefused(Refusals& r, const char* why) {
    std::vector<std::pair<long, std::string>> refused;
    for (auto& [address, n] : r.byAddress)
        refused.emplace_back(n, address);
    const std::size_t shown = std::min(refused.size(), LoginGuard::kSummaryLines);
    std::partial_sort(refused.begin(), refused.begin() + long(shown), refused.end(),
                      [](const auto& x, const auto& y) { return x.first > y.first; });
    long rest = r.elsewhere;
    for (std::size_t i = 0; i < refused.size(); ++i)
        if (i < shown)
            Log("%s: %ld connections refused in the last 10 s: %s this address",
                refused[i].second.c_str(), refused[i].first, why);
        else
            rest += refused[i].first;
    const std::size_t others = refused.size() - shown + (r.elsewhere > 0 ? 1 : 0);
    if (rest > 0)
        Log("%s%zu more addresses: %ld connections refused in the last 10 s: %s each",
            r.elsewhere > 0 ? "at least " : "", others, rest, why);
    r = {};
}

void Server::LogRefusedConnections() {
    LogRefused(m_refusedConns, "too many not logged in from");
    LogRefused(m_refusedHandshakes, "too many TLS handshakes a second from");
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
    if (m_placement) // how many are in each class, for the other hosts' class lists
        for (auto& cls : m_classes)
            if (cls->serving && cls->online.size() != cls->onlineSaid) {
                cls->onlineSaid = cls->online.size();
                m_placement->Online(cls->cfg.name, cls->epoch, int(cls->onlineSaid));
            }
    m_handshakeAllowance.Forget(NowMs()); // addresses with a full allowance again
    if (m_acceptPaused) { // descriptors may have been freed elsewhere
        m_outOfDescriptors = false;
        PauseAccepting(false);
    }
    CheckHolders();
    // Near the connection limit, connections that have not logged in get less time.
    const bool crowded = m_conns.size() >= std::size_t(m_maxConns) * 3 / 4;
    std::vector<Connection*> all;
    for (auto& [id, c] : m_conns)
        if (!c->dead && !c->Socketless())
            all.push_back(c.get());
    for (Connection* c : all) {
        if (c->dead)
            continue;
        if (summary) {
            if (c->refusalsUnlogged > 0)
                Log("%s: %ld more frames refused in the last 10 s (only the first %d logged)",
                    c->user.c_str(), c->refusalsUnlogged, kRefusalLines);
            c->refusalsLogged = 0;
            c->refusalsUnlogged = 0;
        }
        if (c->auth != Connection::Auth::In) {
            if (c->loginWaiting && now - c->connectedAt > L.loginTimeoutSec) {
                // Its turn never came: the client is told to try again.
                m_guard.CountRefusal(c->address, "waited too long for its turn", NowMs());
                c->loginWaiting = false;
                c->auth = Connection::Auth::None;
                Send(*c, OP_LOGIN_FAILED, "the server is busy, please try again\n");
                c->closeAfterFlush = true;
                Flush(*c);
            } else if (now - c->connectedAt > L.loginTimeoutSec &&
                       (!c->closeAfterFlush || now - c->connectedAt > L.loginTimeoutSec + 10))
                Kill(*c, "no login in time");
            else if (crowded && c->auth == Connection::Auth::None &&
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
        const OutItem* front = c->Front();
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

void Server::OnReadable(Connection& c) {
    if (m_recvBuf.empty())
        m_recvBuf.resize(kRecvChunk);
    if (c.auth == Connection::Auth::In) // no password comes after the login
        c.Io().StopWiping();
    // A body in transit is read in several gulps per turn; frames in one.
    for (int round = 0; round < 8 && !c.dead; ++round) {
        const std::size_t want = c.phase == InPhase::Frames ? m_frameShare : m_recvBuf.size();
        const ssize_t r = c.Io().ReadSome(m_recvBuf.data(), want);
        const int readError = errno;
        if (r < 0 && readError == EINPROGRESS) { // a TLS handshake begins
            if (!BeginHandshake(c))
                return;
            continue;
        }
        const bool recordsOk = AllowRecords(c);
        errno = readError;
        if (r <= 0) {
            if (r < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (c.Io().HandshakeFailed()) {
                CountHandshakeFailure(c);
                Kill(c, nullptr);
            } else if (c.phase != InPhase::Frames)
                Kill(c, "closed in the middle of a body");
            else
                Kill(c, r == 0 ? nullptr : "connection error");
            return;
        }
        c.Received(m_recvBuf.data(), std::size_t(r));
        if (c.auth != Connection::Auth::In) // may hold a password
            explicit_bzero(m_recvBuf.data(), std::size_t(r));
        c.lastHeard = Now();
        Process(c);
        if (c.phase != InPhase::RelayBody || std::size_t(r) < want || !recordsOk)
            break;
    }
    // Bytes the TLS layer took from the socket but did not hand over yet
    // (the turn's share was used up): the socket will not announce them again.
    if (!c.dead && c.Io().HoldsUnread() && !c.pendingListed) {
        c.pendingListed = true;
        m_pendingRead.push_back(c.Id());
    }
    // An idle connection keeps no large buffer.
    c.ShrinkIdle();
}

bool Server::BeginHandshake(Connection& c) {
    if (!m_handshakeAllowance.Take(c.address, NowMs())) {
        m_refusedHandshakes.Count(c.address);
        Kill(c, nullptr);
        return false;
    }
    if (!m_handshakes)
        return true; // the next reads drive it here
    c.inHandshake = true;
    m_handshakes->Start(c.Id(), c.LendChannel());
    return false;
}

void Server::TakeHandshakes() {
    for (auto& done : m_handshakes->Take()) {
        auto it = m_conns.find(done.id);
        if (it == m_conns.end())
            continue;
        Connection& c = *it->second;
        c.inHandshake = false;
        c.ReturnChannel(std::move(done.channel));
        if (c.dead) { // closed meanwhile (its time ran out, the server stops serving its class)
            ReleaseSocket(c);
            continue;
        }
        if (done.outcome != HandshakePool::Outcome::Established) {
            CountHandshakeFailure(c);
            Kill(c, nullptr);
            continue;
        }
        // What the client sent after its last handshake message (a login)
        // may be in OpenSSL's hands already, where the socket does not show it.
        OnReadable(c);
    }
}

void Server::CountHandshakeFailure(Connection& c) {
    auto& f = m_handshakeFailures;
    ++f.count;
    if (f.addresses.size() < kMaxSummaryAddresses)
        f.addresses.insert(c.address);
    f.last = c.peer + ": " + c.Io().LastError();
}

void Server::Process(Connection& c) {
    while (!c.dead && !c.closeAfterFlush && !c.storeWait) {
        const std::size_t avail = c.Unread();
        if (c.phase == InPhase::Frames) {
            if (avail == 0)
                break;
            const char* start = c.UnreadBytes();
            const void* nul = std::memchr(start, 0, std::min(avail, m_cfg.limits.maxFrameBytes));
            if (!nul) {
                if (avail >= m_cfg.limits.maxFrameBytes)
                    Kill(c, "frame too long");
                break;
            }
            const std::size_t len = static_cast<const char*>(nul) - start;
            const std::uint8_t op = static_cast<std::uint8_t>(start[0]);
            if (HeldBack(c, op))
                break; // the rest waits until the session's receivers have caught up
            // A lone NUL is a frame too: it costs reading and scanning like any other.
            if (!Allow(c, op, len + 1))
                break; // the rest waits until the connection is back under its rate
            std::string text(start + (len > 0 ? 1 : 0), len > 0 ? len - 1 : 0);
            if (op == 10) // a login carries a password: no copy of it stays behind
                c.WipeUnread(len);
            c.Consume(len + 1);
            if (len == 0) // a lone NUL carries no opcode
                continue;
            m_sender = &c;
            OnFrame(c, op, std::move(text));
            m_sender = nullptr;
        } else if (c.phase == InPhase::RelayBody || c.phase == InPhase::DrainBody) {
            if (avail == 0)
                break;
            ConsumeBody(c);
        } else {
            if (avail == 0)
                break;
            ConsumeMessage(c);
        }
    }
    FlushRelay();
    if (c.AllTaken())
        c.Limiter().CaughtUp(); // a later excess starts a new count

}

void Server::OnWritable(Connection& c) {
    Flush(c);
}

bool Server::PendingReadable() const {
    for (auto id : m_pendingRead)
        if (auto it = m_conns.find(id);
            it != m_conns.end() && !it->second->dead && !it->second->Limiter().Throttled() && !it->second->held &&
                !it->second->storeWait)
            return true;
    return false;
}

void Server::ReadPending() {
    if (m_pendingRead.empty())
        return;
    auto ids = std::move(m_pendingRead);
    m_pendingRead.clear();
    for (auto id : ids) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead)
            continue;
        Connection& c = *it->second;
        c.pendingListed = false;
        if (c.Limiter().Throttled() || c.held || c.storeWait) { // read once it may go on
            c.pendingListed = true;
            m_pendingRead.push_back(id);
            continue;
        }
        OnReadable(c);
    }
}

void Server::ResumeThrottled() {
    if (m_throttled.empty())
        return;
    const std::int64_t now = NowMs();
    auto ids = std::move(m_throttled);
    m_throttled.clear();
    for (auto id : ids) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead)
            continue;
        Connection& c = *it->second;
        switch (c.Limiter().TryResume(m_cfg.limits, now)) {
        case RateLimiter::Resume::Flood:
            Kill(c, "sending faster than allowed for too long");
            continue;
        case RateLimiter::Resume::Wait:
            m_throttled.push_back(id);
            continue;
        case RateLimiter::Resume::Go:
            break;
        }
        c.UpdateInterest();
        Process(c);
    }
}

void Server::ResumeHeld() {
    if (m_held.empty())
        return;
    auto ids = std::move(m_held);
    m_held.clear();
    for (auto id : ids) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead)
            continue;
        Connection& c = *it->second;
        if (SessionCongested(c)) {
            m_held.push_back(id);
            continue;
        }
        c.held = false;
        c.UpdateInterest();
        if (!c.Limiter().Throttled())
            Process(c);
    }
}

void Server::ResumeStoreWaits() {
    while (!m_storeResume.empty()) {
        auto ids = std::move(m_storeResume);
        m_storeResume.clear();
        for (auto id : ids) {
            auto it = m_conns.find(id);
            // One held back or over its rate goes on when that ends.
            if (it != m_conns.end() && !it->second->dead && !it->second->storeWait &&
                !it->second->Limiter().Throttled() && !it->second->held)
                Process(*it->second);
        }
    }
}
