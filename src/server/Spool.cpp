// Bodies relayed in a chat: taken from the sender, handed straight to the
// receivers that keep up, spooled to an unlinked file for the others, and
// sent from there (sendfile) at each receiver's own pace.
#include "server/Server.h"

#include "server/ConnectionIO.h"
#include "server/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Spool::~Spool() {
    if (fd >= 0)
        close(fd);
    if (diskTotal)
        *diskTotal -= diskBytes;
}

std::int64_t Server::SpooledFor(const Conn& r) const {
    std::int64_t n = 0;
    for (const auto& item : r.out)
        if (item.spool && item.spool->path.empty() && item.spool->written > item.spoolOff)
            n += item.spool->written - item.spoolOff;
    return n;
}

// How far behind the sender a receiver may be for it to try to catch up
// before the sender's next bytes go to the file for it.
static constexpr std::int64_t kCatchUpBytes = 1 << 20;

void Server::ConsumeBody(Conn& c) {
    const std::size_t avail = c.in.size() - c.inStart;
    const std::size_t take = std::size_t(std::min<std::int64_t>(c.remaining, std::int64_t(avail)));
    if (c.phase == InPhase::RelayBody && c.relay) {
        Spool& s = *c.relay;
        const char* p = c.in.data() + c.inStart;
        // Receivers that have taken everything so far get the new bytes
        // straight from here; the spool file gets them only when one of them
        // could not take them all.
        bool allTook = true;
        for (auto id : s.readers) {
            auto it = m_conns.find(id);
            if (it == m_conns.end() || it->second->dead)
                continue;
            Conn& r = *it->second;
            // A receiver a little behind (its last send met a full socket)
            // first sends what it owes: caught up, it takes the new bytes
            // straight, rather than every later byte going through the file.
            if (r.fd >= 0 && !r.out.empty() && r.out.front().spool.get() == &s &&
                r.out.front().spoolOff < s.written &&
                s.written - r.out.front().spoolOff <= kCatchUpBytes) {
                Flush(r);
                if (r.dead)
                    continue;
            }
            if (r.fd < 0 || r.out.empty() || r.out.front().spool.get() != &s ||
                r.out.front().spoolOff != s.written) {
                allTook = false;
                continue;
            }
            ssize_t w = ConnWrite(r, p, take);
            if (w < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    Kill(r, "send failed");
                    continue;
                }
                w = 0;
            }
            if (w > 0)
                r.lastTaken = Now();
            r.out.front().spoolOff += w;
            s.waiters.insert(r.id);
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
                Conn& r = *it->second;
                if (r.out.empty() || r.out.front().spool.get() != &s ||
                    r.out.front().spoolOff != s.written + std::int64_t(take))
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
                SpooledFor(*it->second) > m_cfg.limits.maxSpoolBytesPerReceiver)
                Kill(*it->second, "relayed bodies waiting over its bound (client not reading)");
        }
    }
    c.inStart += take;
    c.remaining -= std::int64_t(take);
    if (c.remaining == 0)
        EndRelay(c, true);
    else if (c.relay)
        NotifySpool(*c.relay);
}

void Server::CutRelay(Conn& c) {
    // Zeros for the missing bytes would pass for the body: every receiver
    // still taking it, and the sender, are disconnected instead, the one
    // way their clients learn that it is not whole.
    const auto spool = c.relay;
    for (auto id : spool->readers) {
        auto it = m_conns.find(id);
        if (it == m_conns.end() || it->second->dead)
            continue;
        for (const auto& item : it->second->out)
            if (item.spool == spool) {
                Kill(*it->second, "a relayed body was cut (it could not be spooled)");
                break;
            }
    }
    Kill(c, "a relayed body was cut (it could not be spooled)");
}

void Server::EndRelay(Conn& c, bool complete) {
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

// The file holds fewer bytes than it should (a stored attachment restored
// from an old backup, a damaged disk): the rest goes out as zeros, so the
// reader's stream stays in step and the loop never waits on bytes that will
// not come.
static void CutShort(Spool& s, std::int64_t have) {
    Log("attachment file %s is shorter than its %lld bytes (%lld there); the rest is sent as zeros",
        s.path.empty() ? "(spool)" : s.path.c_str(), static_cast<long long>(s.size),
        static_cast<long long>(have));
    s.written = have;
    s.aborted = true;
}

ssize_t Server::SendSpooled(Conn& c, OutItem& it) {
    Spool& s = *it.spool;
    if (s.fd < 0 && !s.path.empty() && !s.aborted) {
        s.fd = open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (s.fd < 0 && (errno == EMFILE || errno == ENFILE)) {
            // Zeros would pass for the attachment: the reader reads it again later.
            Log("attachment file %s: no descriptor free; the reader is disconnected",
                s.path.c_str());
            return -1;
        }
        if (s.fd < 0) {
            Log("attachment file %s cannot be opened (%s); it is sent as zeros", s.path.c_str(),
                std::strerror(errno));
            s.written = 0;
            s.aborted = true;
        } else if (fstat(s.fd, &st) == 0 && st.st_size < s.size)
            CutShort(s, st.st_size);
    }
    const std::int64_t left = s.size - it.spoolOff;
    const std::int64_t ready = s.written - it.spoolOff;
    ssize_t w = 0;
    if (ready > 0) {
        w = ConnWriteFile(c, s.fd, it.spoolOff, std::size_t(std::min<std::int64_t>(ready, 1 << 20)));
        if (w != 0)
            return w < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : w;
        CutShort(s, it.spoolOff); // the file ended early (shrunk while being sent)
    }
    if (!s.aborted) {
        s.waiters.insert(c.id); // more arrives from the sender
        return 0;
    }
    static const char zeros[8192] = {};
    w = ConnWrite(c, zeros, std::size_t(std::min<std::int64_t>(left, sizeof zeros)));
    return w < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : w;
}
