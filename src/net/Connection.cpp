// The connection's life: attempt, ticks, watchdog, reconnection back-off.
#include "net/Connection.h"

#include <QCoreApplication>
#include <QObject>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <future>
#include <netdb.h>
#include <netinet/in.h>

// Turns server names into socket addresses, carries calls from worker threads to the window's
// thread, and keeps the timers and counters of one connection. NewAttempt opens an attempt and
// zeroes its tick count; once a conversation is open the watchdog measures the server's silence;
// after a loss BeginReconnect picks the first wait and ScheduleAttempt starts the timer for each
// retry. The waits follow a back-off level that outlives single attempts and short logins. A
// worker meets this state through its shared Attempt and the mailbox, so both can outlive the
// connection.
NetAddress NetAddressV4(std::uint32_t hostOrderAddress) {
    NetAddress a;
    auto* sin = reinterpret_cast<sockaddr_in*>(&a.addr);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = htonl(hostOrderAddress);
    a.length = sizeof(sockaddr_in);
    return a;
}

bool ParseNetAddress(const std::string& text, NetAddress& out) {
    out = NetAddress{};
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.addr);
    if (::inet_pton(AF_INET, text.c_str(), &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        out.length = sizeof(sockaddr_in);
        return true;
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.addr);
    if (::inet_pton(AF_INET6, text.c_str(), &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        out.length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

bool ResolveHostDefault(const std::string& host, std::vector<NetAddress>& out) {
    out.clear();
    if (host.empty())
        return false;
    // Both families, in the order the system prefers, so a name with only an
    // IPv6 address (or only an IPv4 one) works.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once for each type, and each
    // would be tried again.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0) {
        for (addrinfo* ai = result; ai; ai = ai->ai_next) {
            if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) ||
                ai->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            NetAddress a;
            std::memcpy(&a.addr, ai->ai_addr, ai->ai_addrlen);
            a.length = ai->ai_addrlen;
            out.push_back(a);
        }
        ::freeaddrinfo(result);
    }
    // Reached when the look-up failed as well as when it returned no address of a usable family.
    if (out.empty()) {
        // A numeric address needs no look-up: reading it is enough.
        NetAddress a;
        if (ParseNetAddress(host, a))
            out.push_back(a);
    }
    return !out.empty();
}

// The lock is held across the queueing, so SetTarget cannot swap or clear the target between the
// test and its use.
bool CMailbox::Post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    if (!m_target)
        return false;
    // Queued to the target: a call still queued when it goes away is dropped.
    QMetaObject::invokeMethod(m_target, std::move(fn), Qt::QueuedConnection);
    return true;
}

// Must not be called on the target's own thread: the queued call could not run while that thread
// waits here. The promise sits behind a shared_ptr because std::function needs a copyable
// callable.
void CMailbox::PostAndWait(std::function<void()> fn) {
    // The promise lives in the posted call; if the target goes away first the
    // call is destroyed unrun, the promise breaks and the wait ends.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    bool posted = Post([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    // This reference has to go before the wait. If it stayed, a dropped call would not break the
    // promise and the wait would never end. wait() rather than get() lets a broken promise pass
    // without an exception.
    done.reset();
    if (posted)
        finished.wait();
}

void CMailbox::SetTarget(QObject* target) {
    std::lock_guard lock(m_mutex);
    m_target = target;
}

CConnection::CConnection() {
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_tickTimer, &QTimer::timeout, [this] {
        if (m_onTick)
            m_onTick();
    });
    m_watchdog.setSingleShot(true);
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
        if (!m_lastByte)
            return;
        // Every byte received counts (a body read on the window's thread
        // included): the watchdog only looks when its bound may be over.
        const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - m_lastByte())
                                .count();
        const int bound = SilenceBoundMs();
        if (silent < bound) {
            // The timer is not restarted for each byte; it is set again for what is left. With a
            // bound of 45000 ms and a last byte 10000 ms ago, it looks again in 35000 ms.
            m_watchdog.start(static_cast<int>(bound - silent));
            return;
        }
        // Copied first because DisarmWatchdog clears the member; the copy also stays alive if the
        // callback closes the connection and disarms again.
        auto onSilent = m_onSilent;
        DisarmWatchdog();
        if (onSilent)
            onSilent();
    });
    m_reconnectTimer.setSingleShot(true);
    m_reconnectTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_reconnectTimer, &QTimer::timeout, [this] {
        if (m_onAttempt)
            m_onAttempt();
    });
}

CConnection::~CConnection() {
    AbandonAttempt();
}

const char* CConnection::StateName(State s) {
    switch (s) {
    case State::Idle:
        return "Idle";
    case State::Resolving:
        return "Resolving";
    case State::Connecting:
        return "Connecting";
    case State::Handshaking:
        return "Handshaking";
    case State::AwaitingTrust:
        return "AwaitingTrust";
    case State::ClassList:
        return "ClassList";
    case State::LoggingIn:
        return "LoggingIn";
    case State::LoggedIn:
        return "LoggedIn";
    case State::Lost:
        return "Lost";
    case State::BackingOff:
        return "BackingOff";
    }
    return "?";
}

// The replaced attempt is flagged, not waited for; its worker keeps it alive through its own
// shared_ptr.
std::shared_ptr<CConnection::Attempt> CConnection::NewAttempt(const std::string& host,
                                                              std::int32_t port) {
    if (m_attempt && m_attempt->running) {
        m_attempt->cancel = true;
        m_attempt->abandoned = true;
    }
    m_host = host;
    m_port = port;
    m_ticks = 0;
    m_attempt = std::make_shared<Attempt>(host, port, m_settings.resolve);
    // Set here, before the thread exists, so that CancelConnect cannot see an attempt as finished
    // when its worker has not begun yet.
    m_attempt->running = true;
    m_state = State::Resolving;
    return m_attempt;
}

// The attempt stays in m_attempt, so CurrentAttempt still returns it, but IsCurrent is false from
// now on and its late reports are ignored.
void CConnection::AbandonAttempt() {
    if (m_attempt) {
        m_attempt->cancel = true;
        m_attempt->abandoned = true;
    }
}

// Restarts the interval but not the count, which NewAttempt or ResetTicks zeroes. With the default
// settings the limit falls at the 20th tick, about 20 s after the start.
void CConnection::StartTicking(std::function<void()> onTick) {
    m_onTick = std::move(onTick);
    m_tickTimer.start(m_settings.tickMs);
}

void CConnection::ArmWatchdog(std::function<std::chrono::steady_clock::time_point()> lastByte,
                              std::function<void()> onSilent) {
    m_lastByte = std::move(lastByte);
    m_onSilent = std::move(onSilent);
    // The gap learnt from an earlier connection must not stretch this one's bound. The clock
    // starts here, so the first keepalive is measured from the arming.
    m_keepalivePeriodMs = 0;
    m_sinceKeepalive.start();
    m_watchdog.start(SilenceBoundMs());
}

void CConnection::DisarmWatchdog() {
    m_watchdog.stop();
    m_lastByte = nullptr;
    m_onSilent = nullptr;
}

// Keeps the longest gap seen since the arming, so one quick keepalive cannot shorten the bound.
void CConnection::KeepaliveSeen() {
    if (m_sinceKeepalive.isValid())
        m_keepalivePeriodMs = std::max(m_keepalivePeriodMs, m_sinceKeepalive.elapsed());
    m_sinceKeepalive.start();
}

// Gaps of 30000 ms give 45000, gaps of 60000 ms give 90000. The upper limit of one day keeps the
// cast to int in range.
int CConnection::SilenceBoundMs() const {
    const qint64 shown = m_keepalivePeriodMs + m_keepalivePeriodMs / 2;
    return static_cast<int>(std::clamp<qint64>(shown, m_settings.minSilenceMs, 24 * 3600 * 1000));
}

int CConnection::DelayForLevel(int level) const {
    if (level <= 0)
        return 0;
    // Levels 1 to 6 give factors 1, 2, 4, 8, 16 and 30 (32 cut to the maximum). Capping the shift
    // at 5 keeps it valid however high the level climbs.
    const int factor = std::min(kMaxBackoffFactor, 1 << std::min(level - 1, 5));
    return m_settings.reconnectBaseMs * factor;
}

int CConnection::BeginReconnect(std::function<void()> onAttempt) {
    m_onAttempt = std::move(onAttempt);
    m_reconnecting = true;
    m_attemptNumber = 0;
    m_loggingIn = false;
    // Only a login that lasted starts afresh; a server that takes each login
    // and drops it again sees the waits grow across the drops.
    if (m_loggedInFor.isValid() && m_loggedInFor.elapsed() >= m_settings.stableMs)
        m_backoffLevel = 0;
    // A login counts once: a second loss without a new LoggedInNow must not reset the level. A
    // login of 61 s leads to a wait of 0; one of 5 s with the level at 3 leads to 4000 ms.
    m_loggedInFor.invalidate();
    const int delay = DelayForLevel(m_backoffLevel);
    ScheduleAttempt(delay);
    return delay;
}

// Does not raise the level itself; CountAttempt does, so asking twice gives the same wait.
int CConnection::NextAttemptDelayMs() {
    return DelayForLevel(m_backoffLevel);
}

// Starting a running timer replaces its wait, so at most one attempt is pending. CloseConnection
// leaves the BackingOff state alone while reconnecting.
void CConnection::ScheduleAttempt(int delayMs) {
    m_state = State::BackingOff;
    m_reconnectTimer.start(delayMs);
}

// The back-off level is kept; ResetBackoff or a login that lasted clears it.
void CConnection::StopReconnect() {
    m_reconnecting = false;
    m_loggingIn = false;
    m_reconnectTimer.stop();
}

void CConnection::LoggedInNow() {
    m_state = State::LoggedIn;
    m_loggedInFor.start();
}
