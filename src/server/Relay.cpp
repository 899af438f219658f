// A relayed body's life: its frame starts it (StartBody), its bytes are
// taken from the sender and handed straight to the receivers that keep up,
// spooled to an unlinked file for the others (ConsumeBody), and it ends
// whole, cut, or with its sender gone (EndRelay, CutRelay). Each receiver
// sends it from its queue at its own pace (Connection::WriteOut).
#include "server/Server.h"

#include "server/Clock.h"
#include "server/Log.h"

#include "net/WireProtocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void Server::StartBody(Connection& c, std::int64_t size, bool relay, ChatSession* s, std::uint8_t op,
                       const std::string& text) {
    c.remaining = size;
    c.phase = InPhase::DrainBody;
    if (!relay || !s)
        return;
    auto spool = std::make_shared<Spool>();
    spool->size = size;
    spool->diskTotal = &m_spoolBytes;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/spool-XXXXXX", m_incomingDir.c_str());
    spool->fd = mkostemp(path, O_CLOEXEC);
    if (spool->fd < 0) {
        // Nobody has the frame yet; the sender learns that the body did not go.
        Log("%s: cannot make a spool file: %s", c.user.c_str(), std::strerror(errno));
        Kill(c, "a relayed body could not be spooled");
        return;
    }
    unlink(path);
    c.relay = spool;
    c.phase = InPhase::RelayBody;
    const auto bytes = std::make_shared<const std::string>(EncodeFrame(op, text));
    FlushRelay();
    for (Online* o : s->entries) {
        if (o->name == c.user || o->session != s || !o->conn)
            continue;
        QueueShared(*o->conn, bytes);
        spool->readers.push_back(o->conn->Id());
        QueueBody(*o->conn, spool);
    }
    ChargeFanOut(0, double(bytes->size()) * double(spool->readers.size()));
}

// How far behind the sender a receiver may be for it to try to catch up
// before the sender's next bytes go to the file for it.
static constexpr std::int64_t kCatchUpBytes = 1 << 20;

void Server::ConsumeBody(Connection& c) {
    const std::size_t avail = c.Unread();
    const std::size_t take = std::size_t(std::min<std::int64_t>(c.remaining, std::int64_t(avail)));
    if (c.phase == InPhase::RelayBody && c.relay) {
        Spool& s = *c.relay;
        const char* p = c.UnreadBytes();
        // Receivers that have taken everything so far get the new bytes
        // straight from here; the spool file gets them only when one of them
        // could not take them all.
        bool allTook = true;
        for (auto id : s.readers) {
            auto it = m_conns.find(id);
            if (it == m_conns.end() || it->second->dead)
                continue;
            Connection& r = *it->second;
            // A receiver a little behind (its last send met a full socket)
            // first sends what it owes: caught up, it takes the new bytes
            // straight, rather than every later byte going through the file.
            const OutItem* front = r.Front();
            if (!r.Socketless() && front && front->spool.get() == &s &&
                front->spoolOff < s.written && s.written - front->spoolOff <= kCatchUpBytes) {
                Flush(r);
                if (r.dead)
                    continue;
            }
            OutItem* at = r.Front();
            if (r.Socketless() || !at || at->spool.get() != &s || at->spoolOff != s.written) {
                allTook = false;
                continue;
            }
            ssize_t w = r.Io().WriteSome(p, take);
            if (w < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    Kill(r, "send failed");
                    continue;
                }
                w = 0;
            }
            if (w > 0)
                r.lastTaken = Now();
            at->spoolOff += w;
            s.waiters.insert(r.Id());
            allTook = allTook && std::size_t(w) == take;
        }
        std::size_t done = allTook ? take : 0;
        if (!allTook && m_spoolBytes + std::int64_t(take) > m_cfg.limits.maxSpoolBytes) {
            // The server's disk allowance for lagging receivers is used up:
            // this body's laggards go, the others take it as it comes.
            for (auto id : s.readers) {
                auto it = m_conns.find(id);
                if (it == m_conns.end() || it->second->dead)
                    continue;
                Connection& r = *it->second;
                const OutItem* at = r.Front();
                if (!at || at->spool.get() != &s || at->spoolOff != s.written + std::int64_t(take))
                    Kill(r, "relayed bodies over the server's spool bound (client not reading)");
            }
            done = take;
        }
        while (done < take) {
            const ssize_t w = pwrite(s.fd, p + done, take - done, s.written + std::int64_t(done));
            if (w <= 0) {
                Log("%s: spool write failed: %s", c.user.c_str(), std::strerror(errno));
                CutRelay(c);
                return;
            }
            done += std::size_t(w);
            s.diskBytes += w;
            m_spoolBytes += w;
        }
        s.written += std::int64_t(done);
        // A receiver with too much waiting for it on disk goes.
        for (auto id : s.readers) {
            if (allTook)
                break;
            auto it = m_conns.find(id);
            if (it != m_conns.end() && !it->second->dead &&
                it->second->SpooledBytes() > m_cfg.limits.maxSpoolBytesPerReceiver)
                Kill(*it->second, "relayed bodies waiting over its bound (client not reading)");
        }
    }
    c.Consume(take);
    c.remaining -= std::int64_t(take);
    if (c.remaining == 0)
        EndRelay(c, true);
    else if (c.relay)
        NotifySpool(*c.relay);
}

void Server::CutRelay(Connection& c) {
    // Zeros for the missing bytes would pass for the body: every receiver
    // still taking it, and the sender, are disconnected instead, the one
    // way their clients learn that it is not whole.
    const auto spool = c.relay;
    for (auto id : spool->readers) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead)
            continue;
        if (it->second->Awaits(spool))
            Kill(*it->second, "a relayed body was cut (it could not be spooled)");
    }
    Kill(c, "a relayed body was cut (it could not be spooled)");
}

void Server::EndRelay(Connection& c, bool complete) {
    if (c.relay) {
        if (complete && !c.relay->aborted)
            c.relay->done = true;
        else
            c.relay->aborted = true;
        auto s = std::move(c.relay);
        NotifySpool(*s);
    }
    c.phase = InPhase::Frames;
    c.remaining = 0;
}

void Server::NotifySpool(Spool& s) {
    const auto waiters = s.waiters;
    for (auto id : waiters) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead) {
            s.waiters.erase(id);
            continue;
        }
        Flush(*it->second);
    }
}
