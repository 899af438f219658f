// The server's core: the connections it holds, their output (queueing,
// fan-out to a class or a session, the end-of-turn send), back-pressure and
// allowances, and closing a connection. It calls nothing of the files above
// it: what a closing connection ends there, and what a drained one is given
// next, are the hooks the loop sets (m_closing, m_drained).
#include "server/Server.h"

#include "server/Clock.h"
#include "server/FrameRules.h"
#include "server/Log.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <unistd.h>

namespace {
LoginGuard::Limits GuardLimits(const Limits& l) {
    LoginGuard::Limits g;
    g.capacity = std::size_t(l.maxPendingLogins);
    g.perAddress = std::size_t(l.maxPendingLoginsPerAddress);
    return g;
}

constexpr std::size_t kLightOutput = 4096;
// Relayed frames for one session are gathered up to this (or less: ToSession).
constexpr std::size_t kGatherBytes = 256 * 1024;
} // namespace

Server::Server(ServerConfig cfg)
    : m_cfg(std::move(cfg)), m_guard(GuardLimits(m_cfg.limits)),
      m_handshakeAllowance(m_cfg.limits.handshakeRate, m_cfg.limits.handshakeBurst) {
    // The summaries cover ten seconds each from the start, so the first loop
    // turn does not cut the first period short into a summary of its own.
    m_lastSummary = Now();
}

Server::~Server() {
    m_handshakes.reset(); // its threads stop using the sockets first
    m_conns.clear();      // each connection closes its socket
    for (const auto& l : m_listeners)
        if (l.fd >= 0)
            close(l.fd);
    if (m_epoll >= 0)
        close(m_epoll);
    if (m_stopFd >= 0)
        close(m_stopFd);
}

const std::string& Server::Fingerprint() const {
    return m_fingerprint;
}
int Server::ClassListPort() const {
    return m_classListPort;
}
int Server::ClassPort(std::size_t i) const {
    return m_classes[i]->port;
}
bool Server::ClassServed(std::size_t i) const {
    return m_classes[i]->serving;
}
const std::string& Server::ClassName(std::size_t i) const {
    return m_classes[i]->cfg.name;
}
std::size_t Server::ClassCount() const {
    return m_classes.size();
}
std::size_t Server::ConnectionCount() const {
    return m_conns.size();
}

void Server::Kill(Connection& c, const char* why) {
    if (c.dead)
        return;
    if (why)
        Log("%s%s%s: disconnected: %s", c.peer.c_str(), c.user.empty() ? "" : " ", c.user.c_str(),
            why);
    CloseNow(c);
}

void Server::CloseNow(Connection& c) {
    if (c.dead)
        return;
    FlushRelay();
    c.dead = true;
    // Its relayed body ends, its message goes, its member logs out.
    if (m_closing)
        m_closing(c);
    c.msg.reset();
    c.auth = Connection::Auth::None;
    c.DropOutput();
    LoggedIn(c); // no longer counted against its address either
    if (c.inHandshake) { // its socket is closed once the handshake thread lets go of it
        m_handshakes->Cancel(c.Id());
        return;
    }
    ReleaseSocket(c);
}

void Server::ReleaseSocket(Connection& c) {
    if (!c.Socketless()) {
        c.CloseSocket();
        if (m_acceptPaused) { // a descriptor is free again
            m_outOfDescriptors = false;
            PauseAccepting(false);
        }
    }
    m_dead.push_back(c.Id());
}

void Server::Reap() {
    for (auto id : m_dead)
        m_conns.erase(id);
    m_dead.clear();
}

void Server::LoggedIn(Connection& c) {
    if (!c.countedUnauth)
        return;
    c.countedUnauth = false;
    auto it = m_unauthByAddress.find(c.address);
    if (it != m_unauthByAddress.end() && --it->second <= 0)
        m_unauthByAddress.erase(it);
}

void Server::PauseAccepting(bool pause) {
    if (m_acceptPaused == pause)
        return;
    m_acceptPaused = pause;
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        if (m_listeners[i].fd < 0) // a class this host no longer serves
            continue;
        epoll_event ev{};
        ev.events = pause ? 0u : unsigned(EPOLLIN);
        ev.data.u64 = kTagListenBase + i;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listeners[i].fd, &ev);
    }
}

bool Server::Allow(Connection& c, std::uint8_t op, std::size_t bytes) {
    if (c.Socketless()) // detached (fuzzer): no clock to slow it by
        return true;
    const bool was = c.Limiter().Throttled();
    if (c.Limiter().TakeFrame(m_cfg.limits, IsClassWide(op), bytes, NowMs()))
        return true;
    if (!was)
        Throttled(c);
    return false;
}

bool Server::AllowRecords(Connection& c) {
    if (!c.Io().Encrypted() || c.Socketless())
        return true;
    const std::uint64_t records = c.Io().RecordsRead();
    const std::uint64_t fresh = records - c.recordsCounted;
    c.recordsCounted = records;
    const bool was = c.Limiter().Throttled();
    if (c.Limiter().TakeRecords(m_cfg.limits, fresh, NowMs()))
        return true;
    if (!was)
        Throttled(c);
    return false;
}

void Server::Throttled(Connection& c) {
    m_throttled.push_back(c.Id());
    c.UpdateInterest();
}

// A receiver other than c in c's chat or group is over the mark.
bool Server::SessionCongested(const Connection& c) {
    if (c.Socketless() || !c.online || c.online->conn != &c || !c.online->session)
        return false;
    return c.online->session->congested - (c.overMark ? 1 : 0) > 0;
}

bool Server::HeldBack(Connection& c, std::uint8_t op) {
    if (!FansOutToSession(op) || !SessionCongested(c))
        return false;
    if (!c.held) {
        c.held = true;
        m_held.push_back(c.Id());
        c.UpdateInterest();
    }
    return true;
}

// Queue marks: over a quarter of the bound a receiver holds its session's
// senders back; under an eighth it lets them go again. Relayed frames are
// the only ones a member can make the server queue at will, and this keeps
// them far from the bound whatever the senders do.
void Server::UpdateMark(Connection& c) {
    const std::size_t high = m_cfg.limits.maxQueueBytes / 4;
    const bool over = c.overMark ? c.QueuedBytes() > high / 2 : c.QueuedBytes() > high;
    if (over == c.overMark)
        return;
    c.overMark = over;
    if (c.online && c.online->conn == &c && c.online->session)
        c.online->session->congested += over ? 1 : -1;
}

void Server::SetSession(Online& o, ChatSession* s) {
    if (o.conn && o.conn->overMark) {
        if (o.session)
            --o.session->congested;
        if (s)
            ++s->congested;
    }
    o.session = s;
}

void Server::CheckHolders() {
    const std::int64_t now = Now();
    std::set<const ChatSession*> waiting; // sessions with a sender held back
    for (auto id : m_held)
        if (auto it = m_conns.find(id); it != m_conns.end() && !it->second->dead &&
                                        it->second->online && it->second->online->session)
            waiting.insert(it->second->online->session);
    const std::uint64_t enough = m_cfg.limits.maxQueueBytes / 8;
    std::vector<std::pair<Connection*, const char*>> drop;
    for (auto& [id, cp] : m_conns) {
        Connection& c = *cp;
        if (c.dead || !c.overMark || !c.online || c.online->conn != &c ||
            !waiting.count(c.online->session)) {
            c.holdingSince = 0;
            continue;
        }
        if (c.holdingSince == 0) {
            c.holdingSince = now;
            c.takenAtHold = c.takenBytes;
            continue;
        }
        if (c.outputBlocked && now - std::max(c.lastTaken, c.holdingSince) >= kStallSec)
            drop.push_back({&c, "not reading while its group waits"});
        else if (now - c.holdingSince >= kHoldSec) {
            if (c.takenBytes - c.takenAtHold < enough)
                drop.push_back({&c, "reading too slowly for its group"});
            c.holdingSince = now;
            c.takenAtHold = c.takenBytes;
        }
    }
    for (auto [c, why] : drop)
        Kill(*c, why);
}

bool Server::MayLogRefusal() {
    Connection* c = m_sender;
    if (!c)
        return true;
    if (c->refusalsLogged < kRefusalLines) {
        ++c->refusalsLogged;
        return true;
    }
    ++c->refusalsUnlogged;
    return false;
}

void Server::ChargeFanOut(double frames, double bytes) {
    Connection* c = m_sender;
    if (!c || c->Socketless() || c->dead)
        return;
    // The allowance may go below zero: the sender then waits until it is
    // back, however many copies one frame made.
    c->Limiter().Charge(frames, bytes);
}

void Server::Flush(Connection& c) {
    if (c.dead)
        return;
    bool progressed = false;
    const bool ok = c.WriteOut(progressed); // detached: output goes nowhere
    if (c.Socketless()) {
        UpdateMark(c);
        return;
    }
    if (!ok) {
        Kill(c, "send failed");
        return;
    }
    // A message list under way gets its next entries as the queue drains:
    // they are read on the store's thread, and the loop flushes them when
    // they come back, so the socket need not be watched for them.
    if (c.listing && m_drained)
        m_drained(c);
    if (c.dead)
        return;
    if (progressed)
        c.lastTaken = Now();
    UpdateMark(c);
    if (c.OutputEmpty() && c.closeAfterFlush) {
        CloseNow(c);
        return;
    }
    // Waiting on a spool that has nothing new is not a reason to watch the socket.
    const bool blocked = c.WaitsForSocket();
    c.outputBlocked = blocked;
    if (blocked) {
        c.idleWatchTurns = 0;
        c.WatchWrite(true);
    } else if (c.WatchingWrite() && !c.idleWatchListed) {
        c.idleWatchListed = true;
        c.idleWatchTurns = 0;
        m_idleWatch.push_back(c.Id());
    }
}

void Server::EndIdleWatches() {
    if (m_idleWatch.empty())
        return;
    auto ids = std::move(m_idleWatch);
    m_idleWatch.clear();
    for (auto id : ids) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead)
            continue;
        Connection& c = *it->second;
        if (c.outputBlocked || !c.WatchingWrite()) {
            c.idleWatchListed = false;
            continue;
        }
        if (++c.idleWatchTurns < 2) {
            m_idleWatch.push_back(id);
            continue;
        }
        c.idleWatchListed = false;
        c.WatchWrite(false);
    }
}

void Server::Queue(Connection& c, const std::string& bytes) {
    FlushRelay();
    QueueNow(c, bytes);
}

void Server::FlushRelay() {
    ChatSession* s = m_relaySession;
    if (!s)
        return;
    m_relaySession = nullptr;
    auto bytes = std::make_shared<const std::string>(std::move(m_relayBytes));
    m_relayBytes.clear();
    for (Online* o : s->entries)
        if (o->session == s && o->conn && o->name != m_relayExcept)
            QueueShared(*o->conn, bytes);
}

void Server::QueueNow(Connection& c, const std::string& bytes) {
    if (c.dead || c.closeAfterFlush)
        return;
    c.Append(bytes);
    Queued(c);
}

void Server::QueueShared(Connection& c, const std::shared_ptr<const std::string>& bytes) {
    if (c.dead || c.closeAfterFlush)
        return;
    c.AppendShared(bytes);
    Queued(c);
}

void Server::Queued(Connection& c) {
    if (c.QueuedBytes() > m_cfg.limits.maxQueueBytes && !c.killReason)
        c.killReason = "output queue over its bound (client not reading)";
    UpdateMark(c);
    // Sent at the end of the loop turn, so that frames travel together.
    if (!c.dirty) {
        c.dirty = true;
        m_dirty.push_back(c.Id());
    }
}

void Server::FlushDirty() {
    FlushRelay();
    auto dirty = std::move(m_dirty);
    m_dirty.clear();
    // Small outputs (answers, a member's own frames) go before the large
    // fan-outs of the turn, so that they wait for none of them.
    for (int pass = 0; pass < 2; ++pass)
        for (auto id : dirty) {
            auto it = m_conns.find(id);
            if (it == m_conns.end())
                continue;
            Connection& c = *it->second;
            if (!c.dirty || (pass == 0 && c.QueuedBytes() > kLightOutput))
                continue;
            c.dirty = false;
            if (c.killReason)
                Kill(c, c.killReason);
            else
                Flush(c);
        }
}

// A frame of the server's making that a client could not take whole is
// not sent (the client would read its rest as other frames); none is
// expected, since every field it is built from is bounded.
static bool FitsAClient(std::uint8_t op, const std::string& frame) {
    if (frame.size() <= kMaxInboundFrame)
        return true;
    Log("a %s frame of %zu bytes is longer than a client takes; not sent",
        OpcodeName(op) ? OpcodeName(op) : "server", frame.size());
    return false;
}

void Server::Send(Connection& c, std::uint8_t op, const std::string& text) {
    auto frame = EncodeFrame(op, text);
    if (FitsAClient(op, frame))
        Queue(c, frame);
}

void Server::QueueBody(Connection& c, std::shared_ptr<Spool> spool) {
    FlushRelay();
    if (c.dead || c.closeAfterFlush)
        return;
    if (c.AppendBody(std::move(spool)) > m_cfg.limits.maxQueuedBodies && !c.killReason)
        c.killReason = "too many bodies waiting (client not reading)";
    if (!c.dirty) {
        c.dirty = true;
        m_dirty.push_back(c.Id());
    }
}

void Server::Broadcast(ClassState& cls, std::uint8_t op, const std::string& text,
                       const std::string& except) {
    auto bytes = EncodeFrame(op, text);
    if (!FitsAClient(op, bytes))
        return;
    std::vector<Connection*> targets;
    for (auto& [name, o] : cls.online)
        if (name != except && o.conn)
            targets.push_back(o.conn);
    for (Connection* t : targets)
        Queue(*t, bytes);
}

void Server::ToSession(ChatSession& s, std::uint8_t op, const std::string& text,
                       const std::string& except) {
    // Every relayed frame must fit what a client takes: a longer one would
    // be cut at the client's limit and its rest read as frames of the
    // sender's making. Such a frame is dropped here, whole.
    if (text.size() + 2 > kMaxInboundFrame) {
        if (MayLogRefusal())
            Log("%s: %s refused: frame too long for the receivers", except.c_str(),
                OpcodeName(op) ? OpcodeName(op) : "frame");
        return;
    }
    // Gathered up to a sixteenth of the queue bound, so that the marks of
    // the receivers are looked at again before they pass far beyond them.
    const std::size_t gather = std::min(kGatherBytes, m_cfg.limits.maxQueueBytes / 16);
    if (m_relaySession != &s || m_relayExcept != except || m_relayBytes.size() > gather) {
        FlushRelay();
        m_relaySession = &s;
        m_relayExcept = except;
    }
    const std::size_t start = m_relayBytes.size();
    m_relayBytes.push_back(static_cast<char>(op));
    m_relayBytes.append(text.data(), std::min(text.size(), text.find('\0')));
    m_relayBytes.push_back('\0');
    // Every receiver's copy is a reference to the one gathered buffer: the
    // copies cost the sender their bytes, not a frame each.
    const std::size_t receivers =
        except.empty() ? s.entries.size() : std::max<std::size_t>(1, s.entries.size()) - 1;
    ChargeFanOut(0, double(m_relayBytes.size() - start) * double(receivers));
}
