/*
 * Takes classes for this host through PostgreSQL advisory locks on one long-lived session, and
 * tells the server's loop by queued events which classes to serve or stop. Start connects and runs
 * one Round on the caller's thread; after that Run repeats rounds on its own thread, which uses
 * the session and m_held until the destructor has joined it. The loop answers through Ask and
 * Stopped: m_mu guards the request queue, the stop flag and the stop counters, and an eventfd
 * wakes the thread. When a statement fails or is late, Lose has the held classes stopped before
 * the session and its locks go.
 */
#include "server/Placement.h"

#include "server/Log.h"
#include "server/PgStore.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace {
// The first key of every advisory lock the server takes; the second is the
// class's row number in the placement table (never two classes on one key).
constexpr const char* kLockSpace = "1448301650";

// Names go to the database as bytes (bytea in hex), whatever their encoding.
std::string Hex(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string out = "\\x";
    // Unsigned, so that a byte above 127 does not become a negative index: 0xE9 gives d[14] and
    // d[9], "e9".
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The inverse of Hex, for bytea as the server prints it; text without the \x prefix comes back
// unchanged. "\x4a" gives 4 * 16 + 10 = 74, the letter J.
std::string FromHex(const std::string& s) {
    std::string out;
    if (s.rfind("\\x", 0) != 0)
        return s;
    auto v = [](char c) { return c <= '9' ? c - '0' : (c | 32) - 'a' + 10; };
    for (std::size_t i = 2; i + 1 < s.size(); i += 2)
        out += char(v(s[i]) * 16 + v(s[i + 1]));
    return out;
}
} // namespace

Placement::Placement(std::string conninfo, std::string hostName, std::string address,
                     std::vector<Wish> wishes, Timing timing)
    : m_conninfo(std::move(conninfo)), m_host(std::move(hostName)), m_address(std::move(address)),
      m_wishes(std::move(wishes)), m_t(timing) {
    // Non-blocking, because Run also reads it after a wait that merely timed out, and a blocking
    // read would then hang.
    m_kick = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// The order matters: the flag is set first, then both places where the thread may sleep are woken
// (the wait in Lose and the poll in Run). The session is closed only after the join, since the
// thread uses it until then; closing it frees the locks.
Placement::~Placement() {
    {
        std::lock_guard lock(m_mu);
        m_stop = true;
    }
    m_stopped.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto r = write(m_kick, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    if (m_conn)
        PQfinish(m_conn);
    if (m_kick >= 0)
        close(m_kick);
}

// Monotonic, so that setting the wall clock neither stretches nor cuts short a deadline. The
// values mean something only when compared with each other on this host.
std::int64_t Placement::NowMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Placement::Post(Event e) {
    m_events.Post(std::move(e));
}

void Placement::Ask(Request r) {
    {
        std::lock_guard lock(m_mu);
        m_requests.push_back(std::move(r));
    }
    // Several kicks may add up to a single wake-up. That loses nothing: Round takes the whole
    // queue, and the counter's value is not looked at.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = write(m_kick, &one, sizeof one);
}

void Placement::Bound(const std::string& cls, std::int64_t epoch, int port) {
    Ask({Request::Bound, cls, epoch, port});
}

void Placement::Unable(const std::string& cls) {
    // The epoch and number stay 0 because Round looks only at the class for this kind.
    Ask({Request::Unable, cls, 0, 0});
}

void Placement::Online(const std::string& cls, std::int64_t epoch, int members) {
    Ask({Request::Online, cls, epoch, members});
}

void Placement::Stopped() {
    {
        std::lock_guard lock(m_mu);
        ++m_stopsDone;
    }
    m_stopped.notify_all();
}

bool Placement::Connect(std::string& error) {
    m_conn = pg::Connect(m_conninfo, error);
    if (!m_conn)
        return false;
    // The database ends this session (and frees its locks) when it falls
    // silent: the heartbeat keeps a live host's session busy well within it.
    const std::string idle = std::to_string(m_t.idleRelease);
    // Both timeouts are plain numbers, which PostgreSQL reads as milliseconds. An error ends the
    // whole string, so the one result checked below answers for all the statements in it.
    const std::string sets =
        "SET idle_session_timeout = " + idle + "; SET tcp_user_timeout = " + idle +
        "; SET tcp_keepalives_idle = 1; SET tcp_keepalives_interval = 1;"
        " SET tcp_keepalives_count = 2; LISTEN vestrel_placement; LISTEN vestrel_accounts";
    PGresult* r = PQexec(m_conn, sets.c_str());
    const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok)
        error = std::string("cannot set up the lock session: ") + PQerrorMessage(m_conn);
    PQclear(r);
    if (!ok || !pg::MakeSchema(m_conn, error)) {
        PQfinish(m_conn);
        m_conn = nullptr;
        return false;
    }
    // Query flushes and polls by itself; a blocking send could hold the thread beyond the
    // deadline.
    if (PQsetnonblocking(m_conn, 1) != 0) {
        error = "cannot make the lock session non-blocking";
        PQfinish(m_conn);
        m_conn = nullptr;
        return false;
    }
    // Notifications sent while no session was listening do not come later, so the table has to be
    // read afresh.
    m_tableDirty = true;
    m_accountsDirty = true; // accounts may have changed while the session was down
    return true;
}

void Placement::Lose(const std::string& why) {
    if (!m_conn)
        return;
    Log("placement: the database session is lost (%s); this host stops serving its classes",
        why.c_str());
    // First stop serving, then let go: no moment with two hosts serving.
    // The loop says when it has closed them (Stopped()); a loop that does
    // not is given a second, then the session goes anyway.
    std::uint64_t wanted = 0;
    {
        std::lock_guard lock(m_mu);
        // Both counters only grow, so answers to an earlier loss are counted too. With 3 stops
        // posted before and 2 classes held now, the wait below ends when 5 are done.
        wanted = m_stopsPosted += m_held.size();
    }
    for (const auto& [cls, epoch] : m_held)
        Post({Event::Stop, cls, epoch, "this host lost its database session", {}});
    m_held.clear();
    {
        std::unique_lock lock(m_mu);
        m_stopped.wait_for(lock, std::chrono::seconds(1),
                           [&] { return m_stop || m_stopsDone >= wanted; });
    }
    // Closing the session frees the locks. With the default timing, a heartbeat sent 250 ms after
    // the last answer is given up at 1750 and the wait is over by about 2750, before the database
    // would end the silent session at 3000.
    PQfinish(m_conn);
    m_conn = nullptr;
}

void Placement::TakeNotifications() {
    if (!m_conn)
        return;
    // Hands out only what libpq has already read; it does not read the socket. Since just a flag
    // is set, a burst of notifications costs one reading of the table.
    while (PGnotify* n = PQnotifies(m_conn)) {
        if (std::strcmp(n->relname, "vestrel_accounts") == 0)
            m_accountsDirty = true;
        else
            m_tableDirty = true;
        PQfreemem(n);
    }
}

bool Placement::Query(const std::string& sql, const std::vector<std::string>& params,
                      std::vector<std::string>* row,
                      std::vector<std::vector<std::string>>* rows) {
    if (!m_conn)
        return false;
    // One deadline for the whole statement: sending, waiting and every result share it.
    const std::int64_t deadline = NowMs() + m_t.deadline;
    // Pointers into `params`, sent as text with no types given, which is why the statements cast
    // them, as in $1::bytea.
    std::vector<const char*> v;
    for (const auto& p : params)
        v.push_back(p.c_str());
    if (!PQsendQueryParams(m_conn, sql.c_str(), int(v.size()), nullptr, v.data(), nullptr, nullptr, 0)) {
        Lose(PQerrorMessage(m_conn));
        return false;
    }
    bool ok = true;
    std::string error;
    for (;;) {
        const int f = PQflush(m_conn);
        if (f < 0) {
            Lose(PQerrorMessage(m_conn));
            return false;
        }
        // PQgetResult would block while the connection is busy, so it is called only when it can
        // answer at once. It must be called until it returns null, or the next statement could not
        // be sent.
        if (f == 0 && !PQisBusy(m_conn)) {
            PGresult* r = PQgetResult(m_conn);
            if (!r)
                break;
            const auto st = PQresultStatus(r);
            if (st == PGRES_TUPLES_OK) {
                for (int i = 0; i < PQntuples(r); ++i) {
                    std::vector<std::string> one;
                    for (int j = 0; j < PQnfields(r); ++j)
                        one.emplace_back(PQgetvalue(r, i, j), std::size_t(PQgetlength(r, i, j)));
                    if (row && i == 0)
                        *row = one;
                    if (rows)
                        rows->push_back(std::move(one));
                }
            } else if (st != PGRES_COMMAND_OK) {
                ok = false;
                error = PQresultErrorMessage(r);
            }
            PQclear(r);
            continue;
        }
        const std::int64_t left = deadline - NowMs();
        if (left <= 0) {
            Lose("no answer within " + std::to_string(m_t.deadline) + " ms");
            return false;
        }
        // POLLOUT is asked for only while PQflush reports unsent data (1); otherwise a writable
        // socket would end each poll immediately and the loop would spin.
        pollfd p{PQsocket(m_conn), short(POLLIN | (f == 1 ? POLLOUT : 0)), 0};
        if (poll(&p, 1, int(left)) < 0 && errno != EINTR) {
            Lose(std::strerror(errno));
            return false;
        }
        if (!PQconsumeInput(m_conn)) {
            Lose(PQerrorMessage(m_conn));
            return false;
        }
    }
    // Notifications may have arrived along with the answer. They are already out of the socket, so
    // the poll in Run would not wake for them.
    TakeNotifications();
    if (!ok) {
        while (!error.empty() && error.back() == '\n')
            error.pop_back();
        // A statement the database refuses costs the session as well, just like a timeout, so a
        // caller that sees false has no classes left in m_held.
        Lose(error);
    }
    return ok;
}

bool Placement::ReadTable() {
    std::vector<std::vector<std::string>> rows;
    // A class is held when its lock is: the table alone would still name a
    // host that vanished.
    if (!Query(std::string("SELECT p.class, p.host, p.address, p.port, p.epoch, p.online,"
                           " EXISTS(SELECT 1 FROM pg_locks l WHERE l.locktype = 'advisory'"
                           "  AND l.granted AND l.classid = ") +
                   kLockSpace +
                   "::oid AND l.objid = p.id::oid AND l.objsubid = 2)"
                   " FROM placement p ORDER BY p.class",
               {}, nullptr, &rows))
        return false;
    Event e;
    e.kind = Event::Table;
    for (const auto& r : rows) {
        if (r.size() < 7)
            continue;
        PlacementRow row;
        row.cls = FromHex(r[0]);
        row.host = r[1];
        row.address = r[2];
        row.port = std::atoi(r[3].c_str());
        row.epoch = std::atoll(r[4].c_str());
        row.online = std::atoi(r[5].c_str());
        row.held = r[6] == "t";
        // Not reset afterwards: from now on Round ignores the preference for this class.
        if (row.held)
            m_seenHeld[row.cls] = true;
        e.table.push_back(std::move(row));
    }
    Post(std::move(e));
    return true;
}

bool Placement::Round(bool first) {
    const std::int64_t now = NowMs();
    // The loop's answers first.
    std::deque<Request> reqs;
    {
        // Swapped out so that the mutex is free during the statements and the loop never waits for
        // the database in Ask.
        std::lock_guard lock(m_mu);
        reqs.swap(m_requests);
    }
    for (const auto& r : reqs) {
        auto held = m_held.find(r.cls);
        if (held == m_held.end())
            continue;
        if (r.kind == Request::Bound || r.kind == Request::Online) {
            const bool bound = r.kind == Request::Bound;
            // $3 is the port or the number of members. The address is added for Bound only, since
            // the count of parameters must match the statement. The epoch in the WHERE makes an
            // answer from an earlier takeover change no row.
            std::vector<std::string> params = {Hex(r.cls), std::to_string(r.epoch),
                                               std::to_string(r.number)};
            if (bound)
                params.push_back(m_address);
            if (!Query(bound ? "UPDATE placement SET port = $3::int, address = $4"
                               " WHERE class = $1::bytea AND epoch = $2::int8"
                             : "UPDATE placement SET online = $3::int"
                               " WHERE class = $1::bytea AND epoch = $2::int8",
                       params) ||
                !Query("NOTIFY vestrel_placement", {}))
                return false;
        } else {
            // If this fails, Lose has emptied m_held and `held` is no longer valid, hence the
            // immediate return.
            if (!Query(std::string("SELECT pg_advisory_unlock(") + kLockSpace +
                           ", (SELECT id FROM placement WHERE class = $1::bytea))",
                       {Hex(r.cls)}))
                return false;
            m_held.erase(held);
            // With `now` at 20000 and the default backoff, this host passes over the class until
            // 30000, which gives another host the chance to take it.
            m_leaveUntil[r.cls] = now + m_t.unableBackoff;
        }
    }
    bool tried = false;
    for (const auto& w : m_wishes) {
        // Also keeps the lock from being taken twice: advisory locks are counted per session, and
        // the single unlock above would then not free it.
        if (m_held.count(w.cls))
            continue;
        if (auto l = m_leaveUntil.find(w.cls); l != m_leaveUntil.end() && l->second > now)
            continue;
        // The preference counts at a cold start only: a class this host has
        // seen served since it started goes to whoever is there when it is free.
        if (!w.prefer.empty() && w.prefer != m_host && now - m_startMs < m_t.preferGrace &&
            !m_seenHeld[w.cls])
            continue;
        (void)first;
        tried = true;
        std::vector<std::string> row;
        // The row must exist first, because its id is the second key of the lock. An existing row,
        // with its epoch, is left as it is.
        if (!Query("INSERT INTO placement(class) VALUES($1::bytea) ON CONFLICT DO NOTHING",
                   {Hex(w.cls)}) ||
            !Query(std::string("SELECT pg_try_advisory_lock(") + kLockSpace +
                       ", (SELECT id FROM placement WHERE class = $1::bytea))",
                   {Hex(w.cls)}, &row))
            return false;
        // The try does not wait; anything but "t" means that another session has the lock, and the
        // next round asks again.
        if (row.empty() || row[0] != "t")
            continue;
        // Ours: a new epoch, so that whatever the host before wrote late is refused.
        row.clear();
        // If the row said epoch 7, this host serves under 8. The port is 0 until the loop reports
        // the real one through Bound.
        if (!Query("UPDATE placement SET epoch = epoch + 1, host = $2, address = $3, port = 0,"
                   " since = now() WHERE class = $1::bytea RETURNING epoch",
                   {Hex(w.cls), m_host, m_address}, &row) ||
            row.empty() || !Query("NOTIFY vestrel_placement", {}))
            return false;
        const std::int64_t epoch = std::atoll(row[0].c_str());
        // Recorded before Serve is posted, so that a later Lose sends the matching Stop.
        m_held[w.cls] = epoch;
        Log("placement: this host (%s) takes class %s, epoch %lld", m_host.c_str(),
            w.cls.c_str(), static_cast<long long>(epoch));
        Post({Event::Serve, w.cls, epoch, {}, {}});
    }
    // When each wish is held or passed over, the loop above sent nothing; this statement keeps the
    // session from falling idle and shows whether the database still answers.
    if (!tried && !Query("SELECT 1", {})) // the heartbeat
        return false;
    if (m_tableDirty) {
        // Cleared before the reading, so that a notification arriving during it sets the flag
        // again and leads to another one.
        m_tableDirty = false;
        if (!ReadTable())
            return false;
    }
    if (m_accountsDirty) {
        m_accountsDirty = false;
        Post({Event::Accounts, {}, 0, {}, {}});
    }
    return true;
}

bool Placement::Start(std::string& error) {
    // The grace for preferred hosts runs from here: by default a class that prefers another host
    // is passed over for the first 1500 ms, unless it has been seen held.
    m_startMs = NowMs();
    if (!Connect(error))
        return false;
    m_accountsDirty = false; // the server has just loaded them
    // Run here, before the thread exists, so that the first Serve and Table events are waiting
    // when Start returns.
    if (!Round(true)) {
        error = "the placement of classes failed at the start";
        return false;
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void Placement::Run() {
    std::int64_t nextRound = NowMs() + m_t.heartbeat;
    std::int64_t nextConnect = 0;
    for (;;) {
        {
            std::lock_guard lock(m_mu);
            if (m_stop)
                return;
        }
        const std::int64_t now = NowMs();
        if (!m_conn) {
            if (now < nextConnect) {
                // Without a session only the kick can end the wait early, as the destructor does.
                // Requests that arrive meanwhile stay queued for the next round.
                pollfd p{m_kick, POLLIN, 0};
                poll(&p, 1, int(nextConnect - now));
                std::uint64_t v;
                [[maybe_unused]] auto r = read(m_kick, &v, sizeof v);
                continue;
            }
            std::string error;
            if (!Connect(error)) {
                Log("placement: %s; trying again", error.c_str());
                nextConnect = NowMs() + 1000;
                continue;
            }
            Log("placement: connected to the database again");
            // A round at once, to try for the classes again without waiting for a heartbeat.
            nextRound = 0;
        }
        if (NowMs() >= nextRound) {
            if (!Round(false)) {
                nextConnect = NowMs() + 250;
                continue;
            }
            nextRound = NowMs() + m_t.heartbeat;
        }
        // Until the next round: notifications, or a request from the loop.
        pollfd p[2] = {{PQsocket(m_conn), POLLIN, 0}, {m_kick, POLLIN, 0}};
        // Never below 0, as a negative timeout would make poll wait without end.
        const std::int64_t wait = std::max<std::int64_t>(0, nextRound - NowMs());
        if (poll(p, 2, int(wait)) > 0) {
            if (p[1].revents & POLLIN) {
                std::uint64_t v;
                [[maybe_unused]] auto r = read(m_kick, &v, sizeof v);
                nextRound = 0; // answer the request now
            }
            // Any event counts, errors and hang-ups included, so that a broken connection shows up
            // in PQconsumeInput now and not at the next heartbeat.
            if (p[0].revents) {
                if (!PQconsumeInput(m_conn)) {
                    Lose(PQerrorMessage(m_conn));
                    continue;
                }
                TakeNotifications();
                if (m_tableDirty || m_accountsDirty)
                    nextRound = 0;
            }
        }
    }
}
