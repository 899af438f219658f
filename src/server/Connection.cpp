// Connection input and output above the socket: frames and bodies taken
// from the input buffer, and the ordered, bounded output queue of each
// connection. The socket calls themselves are in ConnectionIO.cpp.
#include "server/Server.h"

#include "server/ConnectionIO.h"
#include "server/Log.h"

#include "net/Opcodes.h"
#include "net/WireProtocol.h"

#include <cerrno>
#include <cstring>

namespace {
constexpr std::size_t kRecvChunk = 256 * 1024;
constexpr int kGatherPieces = 64;
constexpr std::size_t kLightOutput = 4096;

// Frames that make the server tell the whole class something, or touch the
// message store: they have an allowance of their own.
bool ClassWide(std::uint8_t op) {
    switch (op) {
    case OP_CREATE_GROUP:
    case OP_DISCONNECT:
    case OP_CHAT_REQUEST:
    case OP_CHAT_ACCEPT:
    case OP_CHAT_REFUSE:
    case OP_GROUP_REQUEST:
    case OP_GROUP_ACCEPT:
    case OP_GROUP_REFUSE:
    case OP_LEADERSHIP:
    case OP_LOGIN:
    case OP_SEND_MESSAGE:
    case OP_READ_MESSAGE:
    case OP_DELETE_MESSAGE:
        return true;
    default:
        return false;
    }
}
} // namespace

// Refills the allowances of `c` for the time since they were last taken.
static void Refill(Conn& c, const Limits& L, std::int64_t now) {
    if (c.tokensAtMs == 0) {
        c.frameTokens = double(L.frameBurst);
        c.classTokens = double(L.classFrameBurst);
        c.byteTokens = double(L.frameByteBurst);
        c.recordTokens = double(L.frameBurst);
    } else {
        const double dt = double(now - c.tokensAtMs) / 1000.0;
        c.frameTokens = std::min(double(L.frameBurst), c.frameTokens + dt * L.frameRate);
        c.classTokens = std::min(double(L.classFrameBurst), c.classTokens + dt * L.classFrameRate);
        c.byteTokens =
            std::min(double(L.frameByteBurst), c.byteTokens + dt * double(L.frameByteRate));
        c.recordTokens = std::min(double(L.frameBurst), c.recordTokens + dt * L.frameRate);
    }
    c.tokensAtMs = now;
}

bool Server::Allow(Conn& c, std::uint8_t op, std::size_t bytes) {
    if (c.fd < 0) // detached (fuzzer): no clock to slow it by
        return true;
    const auto& L = m_cfg.limits;
    const std::int64_t now = NowMs();
    Refill(c, L, now);
    const bool classWide = ClassWide(op);
    const bool classOk = !classWide || c.classTokens >= 1;
    if (c.frameTokens >= 1 && classOk && c.byteTokens >= double(bytes)) {
        c.frameTokens -= 1;
        c.classTokens -= classWide ? 1 : 0;
        c.byteTokens -= double(bytes);
        return true;
    }
    Throttle(c, !classOk, now);
    return false;
}

bool Server::AllowRecords(Conn& c) {
    if (!c.tls || c.fd < 0)
        return true;
    const std::uint64_t records = c.tls->RecordsRead();
    if (records == c.recordsCounted)
        return true;
    const std::int64_t now = NowMs();
    Refill(c, m_cfg.limits, now);
    c.recordTokens -= double(records - c.recordsCounted);
    c.recordsCounted = records;
    if (c.recordTokens >= 0)
        return true;
    Throttle(c, false, now);
    return false;
}

void Server::Throttle(Conn& c, bool classWide, std::int64_t now) {
    if (c.throttled)
        return;
    c.throttled = true;
    c.throttledClassWide = classWide;
    if (classWide && c.throttledSinceMs == 0)
        c.throttledSinceMs = now;
    m_throttled.push_back(c.id);
    UpdateEvents(c);
}

void Server::ResumeThrottled() {
    if (m_throttled.empty())
        return;
    const auto& L = m_cfg.limits;
    const std::int64_t now = NowMs();
    auto ids = std::move(m_throttled);
    m_throttled.clear();
    for (auto id : ids) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead)
            continue;
        Conn& c = *it->second;
        // Only a flood of class-wide frames is a reason to close: too many
        // relayed frames (a long paste) are just taken more slowly.
        if (c.throttledClassWide &&
            now - c.throttledSinceMs > std::int64_t(L.floodTimeoutSec) * 1000) {
            Kill(c, "sending faster than allowed for too long");
            continue;
        }
        // Back when every allowance has room for a frame, the largest included.
        Refill(c, L, now);
        const double largest =
            double(std::min<std::int64_t>(L.frameByteBurst, std::int64_t(L.maxFrameBytes)));
        if (c.frameTokens < 1 || (c.throttledClassWide && c.classTokens < 1) ||
            c.byteTokens < largest || c.recordTokens < 1) {
            m_throttled.push_back(id);
            continue;
        }
        c.throttled = false;
        UpdateEvents(c);
        Process(c);
    }
}

// A receiver other than c in c's chat or group is over the mark.
static bool SessionCongested(const Conn& c) {
    if (c.fd < 0 || !c.online || c.online->conn != &c || !c.online->session)
        return false;
    return c.online->session->congested - (c.overMark ? 1 : 0) > 0;
}

bool Server::HeldBack(Conn& c, std::uint8_t op) {
    if (!FansOutToSession(op) || !SessionCongested(c))
        return false;
    if (!c.held) {
        c.held = true;
        m_held.push_back(c.id);
        UpdateEvents(c);
    }
    return true;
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
        Conn& c = *it->second;
        if (SessionCongested(c)) {
            m_held.push_back(id);
            continue;
        }
        c.held = false;
        UpdateEvents(c);
        if (!c.throttled)
            Process(c);
    }
}

// Queue marks: over a quarter of the bound a receiver holds its session's
// senders back; under an eighth it lets them go again. Relayed frames are
// the only ones a member can make the server queue at will, and this keeps
// them far from the bound whatever the senders do.
void Server::UpdateMark(Conn& c) {
    const std::size_t high = m_cfg.limits.maxQueueBytes / 4;
    const bool over = c.overMark ? c.queuedBytes > high / 2 : c.queuedBytes > high;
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
    std::vector<std::pair<Conn*, const char*>> drop;
    for (auto& [id, cp] : m_conns) {
        Conn& c = *cp;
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
    Conn* c = m_sender;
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
    Conn* c = m_sender;
    if (!c || c->fd < 0 || c->dead)
        return;
    // The allowance may go below zero: the sender then waits until it is
    // back, however many copies one frame made.
    c->frameTokens -= frames;
    c->byteTokens -= bytes;
}

void Server::OnReadable(Conn& c) {
    if (m_recvBuf.empty())
        m_recvBuf.resize(kRecvChunk);
    if (c.tls && c.auth == Conn::Auth::In) // no password comes after the login
        c.tls->StopWipingReceived();
    // A body in transit is read in several gulps per turn; frames in one.
    for (int round = 0; round < 8 && !c.dead; ++round) {
        const std::size_t want = c.phase == InPhase::Frames ? m_frameShare : m_recvBuf.size();
        const ssize_t r = ConnRead(c, m_recvBuf.data(), want);
        const int readError = errno;
        const bool recordsOk = AllowRecords(c);
        errno = readError;
        if (r <= 0) {
            if (r < 0 && (errno == EAGAIN || errno == EINTR))
                break;
            if (c.handshakeFailed) {
                auto& f = m_handshakeFailures;
                ++f.count;
                if (f.addresses.size() < kMaxSummaryAddresses)
                    f.addresses.insert(c.address);
                f.last = c.peer + ": " + c.tls->LastError();
                Kill(c, nullptr);
            } else if (c.phase != InPhase::Frames)
                Kill(c, "closed in the middle of a body");
            else
                Kill(c, r == 0 ? nullptr : "connection error");
            return;
        }
        if (c.inStart > 0) {
            c.in.erase(0, c.inStart);
            c.inStart = 0;
        }
        c.in.append(m_recvBuf.data(), std::size_t(r));
        if (c.auth != Conn::Auth::In) // may hold a password
            explicit_bzero(m_recvBuf.data(), std::size_t(r));
        c.lastHeard = Now();
        Process(c);
        if (c.phase != InPhase::RelayBody || std::size_t(r) < want || !recordsOk)
            break;
    }
    // Bytes the TLS layer took from the socket but did not hand over yet
    // (the turn's share was used up): the socket will not announce them again.
    if (!c.dead && c.tls && c.tls->Pending() && !c.pendingListed) {
        c.pendingListed = true;
        m_pendingRead.push_back(c.id);
    }
    // An idle connection keeps no large buffer.
    if (c.in.empty() && c.in.capacity() > 64 * 1024)
        std::string().swap(c.in);
}

void Server::Process(Conn& c) {
    while (!c.dead && !c.closeAfterFlush) {
        const std::size_t avail = c.in.size() - c.inStart;
        if (c.phase == InPhase::Frames) {
            if (avail == 0)
                break;
            const char* start = c.in.data() + c.inStart;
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
                explicit_bzero(const_cast<char*>(start), len);
            c.inStart += len + 1;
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
    if (c.inStart == c.in.size()) {
        c.in.clear();
        c.inStart = 0;
        if (!c.throttled)
            c.throttledSinceMs = 0; // caught up: a later excess starts a new count
    }
}

void Server::OnWritable(Conn& c) {
    Flush(c);
}

void Server::Flush(Conn& c) {
    if (c.dead)
        return;
    if (c.fd < 0) { // detached: output goes nowhere
        c.out.clear();
        c.queuedBytes = 0;
        c.queuedBodies = 0;
        UpdateMark(c);
        return;
    }
    bool progressed = false;
    // A message list under way gets its next entries as the queue drains.
    TopUpMessageList(c);
    for (int round = 0; round < 8; ++round) {
    while (!c.out.empty()) {
        OutItem& it = c.out.front();
        if (!it.spool) {
            // Every frame item up to the next body goes out in one call.
            iovec pieces[kGatherPieces];
            int n = 0;
            std::size_t want = 0;
            for (auto i = c.out.begin(); i != c.out.end() && n < kGatherPieces && !i->spool; ++i) {
                const std::string& b = i->shared ? *i->shared : i->bytes;
                pieces[n].iov_base = const_cast<char*>(b.data() + i->off);
                pieces[n].iov_len = b.size() - i->off;
                want += pieces[n++].iov_len;
            }
            const ssize_t w = ConnWritev(c, pieces, n);
            if (w < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    break;
                Kill(c, "send failed");
                return;
            }
            progressed = progressed || w > 0;
            c.queuedBytes -= std::size_t(w);
            c.takenBytes += std::uint64_t(w);
            for (std::size_t left = std::size_t(w); left > 0;) {
                OutItem& f = c.out.front();
                const std::size_t size = (f.shared ? f.shared->size() : f.bytes.size()) - f.off;
                if (left < size) {
                    f.off += left;
                    break;
                }
                left -= size;
                c.out.pop_front();
            }
            if (std::size_t(w) < want)
                break; // the socket is full
            continue;
        }
        Spool& s = *it.spool;
        const std::int64_t left = s.size - it.spoolOff;
        if (left <= 0) {
            s.waiters.erase(c.id);
            --c.queuedBodies;
            c.out.pop_front();
            continue;
        }
        const ssize_t w = SendSpooled(c, it);
        if (w == 0)
            break;
        if (w < 0) {
            Kill(c, "send failed");
            return;
        }
        progressed = progressed || w > 0;
        it.spoolOff += w;
        c.takenBytes += std::uint64_t(w);
    }
    if (c.dead)
        return;
    if (!c.out.empty() || !c.listing)
        break; // the socket is full, or nothing more is to be made
    TopUpMessageList(c);
    }
    if (progressed)
        c.lastTaken = Now();
    UpdateMark(c);
    if (c.out.empty() && c.closeAfterFlush) {
        CloseNow(c);
        return;
    }
    // Waiting on a spool that has nothing new is not a reason to watch the socket.
    const bool blocked =
        c.listing || (!c.out.empty() &&
                      !(c.out.front().spool &&
                        c.out.front().spool->written <= c.out.front().spoolOff &&
                        !c.out.front().spool->aborted));
    c.outputBlocked = blocked;
    if (blocked) {
        c.idleWatchTurns = 0;
        Watch(c, true);
    } else if (c.watchingWrite && !c.idleWatchListed) {
        c.idleWatchListed = true;
        c.idleWatchTurns = 0;
        m_idleWatch.push_back(c.id);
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
        Conn& c = *it->second;
        if (c.outputBlocked || !c.watchingWrite) {
            c.idleWatchListed = false;
            continue;
        }
        if (++c.idleWatchTurns < 2) {
            m_idleWatch.push_back(id);
            continue;
        }
        c.idleWatchListed = false;
        Watch(c, false);
    }
}

bool Server::PendingReadable() const {
    for (auto id : m_pendingRead)
        if (auto it = m_conns.find(id);
            it != m_conns.end() && !it->second->dead && !it->second->throttled && !it->second->held)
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
        Conn& c = *it->second;
        c.pendingListed = false;
        if (c.throttled || c.held) { // read once it may go on
            c.pendingListed = true;
            m_pendingRead.push_back(id);
            continue;
        }
        OnReadable(c);
    }
}

void Server::Queue(Conn& c, const std::string& bytes) {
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

void Server::QueueNow(Conn& c, const std::string& bytes) {
    if (c.dead || c.closeAfterFlush)
        return;
    c.queuedBytes += bytes.size();
    if (!c.out.empty() && !c.out.back().spool && !c.out.back().shared &&
        c.out.back().bytes.size() < kRecvChunk)
        c.out.back().bytes += bytes;
    else
        c.out.push_back(OutItem{bytes, nullptr, 0, nullptr, 0});
    Queued(c);
}

void Server::QueueShared(Conn& c, const std::shared_ptr<const std::string>& bytes) {
    if (c.dead || c.closeAfterFlush)
        return;
    c.queuedBytes += bytes->size();
    c.out.push_back(OutItem{{}, bytes, 0, nullptr, 0});
    Queued(c);
}

void Server::Queued(Conn& c) {
    if (c.queuedBytes > m_cfg.limits.maxQueueBytes && !c.killReason)
        c.killReason = "output queue over its bound (client not reading)";
    UpdateMark(c);
    // Sent at the end of the loop turn, so that frames travel together.
    if (!c.dirty) {
        c.dirty = true;
        m_dirty.push_back(c.id);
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
            Conn& c = *it->second;
            if (!c.dirty || (pass == 0 && c.queuedBytes > kLightOutput))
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

void Server::Send(Conn& c, std::uint8_t op, const std::string& text) {
    auto frame = EncodeFrame(op, text);
    if (FitsAClient(op, frame))
        Queue(c, frame);
}

void Server::QueueBody(Conn& c, std::shared_ptr<Spool> spool) {
    FlushRelay();
    if (c.dead || c.closeAfterFlush)
        return;
    if (++c.queuedBodies > m_cfg.limits.maxQueuedBodies && !c.killReason)
        c.killReason = "too many bodies waiting (client not reading)";
    c.out.push_back(OutItem{{}, nullptr, 0, std::move(spool), 0});
    if (!c.dirty) {
        c.dirty = true;
        m_dirty.push_back(c.id);
    }
}

void Server::Broadcast(ClassState& cls, std::uint8_t op, const std::string& text,
                       const std::string& except) {
    auto bytes = EncodeFrame(op, text);
    if (!FitsAClient(op, bytes))
        return;
    std::vector<Conn*> targets;
    for (auto& [name, o] : cls.online)
        if (name != except && o.conn)
            targets.push_back(o.conn);
    for (Conn* t : targets)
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
    const std::size_t gather = std::min(kRecvChunk, m_cfg.limits.maxQueueBytes / 16);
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
