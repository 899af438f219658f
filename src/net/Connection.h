#pragma once
// CConnection: the life of the client's connection to a server, from the
// first name look-up to the loss and the waits between reconnection attempts.
// One state says where it is; the connect attempt, the connect tick, the
// silence watchdog, the reconnection timer and its back-off, and the host and
// port of the current attempt all live here, one set per controller, so two
// clients in one process connect independently. CSession drives it (the
// session's login state stays its SessionState; this is about the link).
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

class QObject;

// The highest TCP port.
inline constexpr std::int32_t kMaxPort = 65535;

// One address a server name resolved to (IPv4 or IPv6), port not yet set.
struct NetAddress {
    sockaddr_storage addr{};
    socklen_t length = 0;
    int family() const { return addr.ss_family; }
};
NetAddress NetAddressV4(std::uint32_t hostOrderAddress);
// Reads a numeric IPv4 or IPv6 address; false for anything else.
bool ParseNetAddress(const std::string& text, NetAddress& out);

// Name look-up: every address of the name, in the order to try them; false
// when it cannot be resolved. The default asks getaddrinfo for both families.
using HostResolver = std::function<bool(const std::string& host, std::vector<NetAddress>& out)>;
bool ResolveHostDefault(const std::string& host, std::vector<NetAddress>& out);

// Where the GUI thread's reports go: the network window while it exists. A
// worker holds it, so a report that comes after the window has gone (the
// application ended during a slow look-up) is dropped instead of touching a
// controller that no longer exists.
class CMailbox {
public:
    // Runs fn on the target's thread later; false when there is no target.
    bool Post(std::function<void()> fn);
    // Like Post, but waits until fn has run (or the target went away).
    void PostAndWait(std::function<void()> fn);
    void SetTarget(QObject* target);

private:
    std::mutex m_mutex;
    QObject* m_target = nullptr;
};

class CConnection {
public:
    enum class State {
        Idle,          // no socket, nothing under way
        Resolving,     // the worker looks the name up and starts the connect
        Connecting,    // the connect is started; waiting for its completion
        Handshaking,   // the TLS handshake runs
        AwaitingTrust, // the user is asked whether to trust the certificate
        ClassList,     // the class-list conversation (OP_CLASS_LIST sent)
        LoggingIn,     // OP_LOGIN sent; the snapshot has not ended yet
        LoggedIn,      // OP_LOGIN_DONE received
        Lost,          // the connection of a login went away; the loss is being said
        BackingOff,    // waiting before the next reconnection attempt
    };

    // One connect attempt. The worker of an attempt owns its flags, so an
    // attempt that is abandoned (a newer one started, or it timed out while
    // still resolving) can finish quietly without touching the current one.
    struct Attempt {
        Attempt(std::string h, std::int32_t p, HostResolver r)
            : host(std::move(h)), port(p), resolve(std::move(r)) {}
        const std::string host;
        const std::int32_t port;
        const HostResolver resolve;       // the worker's own copy
        std::atomic<bool> cancel{false};  // set by the GUI thread: give up
        std::atomic<bool> running{false}; // set while the worker runs
        std::atomic<bool> abandoned{false};
        bool plain = false; // GUI thread: a fallback attempt, made without TLS
        // GUI thread: the addresses not tried yet, after the worker's first.
        std::vector<NetAddress> moreAddresses;
    };

    // What tests (and nothing else) change: the look-up, the length of a
    // connect tick, the waits between reconnection attempts.
    struct Settings {
        HostResolver resolve = ResolveHostDefault;
        int tickMs = 1000;
        int tickLimit = 20;
        // The first wait between reconnection attempts; it doubles up to
        // kMaxBackoffFactor times this.
        int reconnectBaseMs = 1000;
        // A login that lasted this long starts the back-off afresh at its loss.
        int stableMs = 60'000;
        // The shortest silence bound of the watchdog (see SilenceBoundMs).
        int minSilenceMs = 45'000;
    };
    static constexpr int kMaxBackoffFactor = 30;

    CConnection();
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    Settings& Seams() { return m_settings; }
    const Settings& Seams() const { return m_settings; }

    State CurrentState() const { return m_state; }
    void SetState(State s) { m_state = s; }
    static const char* StateName(State s);

    // The attempt and where it goes.
    const std::string& Host() const { return m_host; }
    std::int32_t Port() const { return m_port; }
    // A new attempt replaces the current one (given up if still resolving).
    std::shared_ptr<Attempt> NewAttempt(const std::string& host, std::int32_t port);
    const std::shared_ptr<Attempt>& CurrentAttempt() const { return m_attempt; }
    bool IsCurrent(const std::shared_ptr<Attempt>& a) const {
        return a && a == m_attempt && !a->abandoned;
    }
    // The attempt may still be resolving: its worker ends quietly.
    void AbandonAttempt();
    std::shared_ptr<CMailbox> Mailbox() const { return m_mailbox; }

    // The connect tick: counts the attempt (and the handshake) against tickLimit.
    void StartTicking(std::function<void()> onTick);
    void StopTicking() { m_tickTimer.stop(); }
    bool Ticking() const { return m_tickTimer.isActive(); }
    int Ticks() const { return m_ticks; }
    void ResetTicks() { m_ticks = 0; }
    // Counts one tick; true when the limit is reached.
    bool CountTick() { return ++m_ticks >= m_settings.tickLimit; }

    // The silence watchdog: armed while a conversation is open; `lastByte`
    // tells when the server's last byte came, `onSilent` ends the connection.
    void ArmWatchdog(std::function<std::chrono::steady_clock::time_point()> lastByte,
                     std::function<void()> onSilent);
    void DisarmWatchdog();
    bool WatchdogArmed() const { return m_watchdog.isActive(); }
    // A keepalive came: the period the server shows is the gap since the last.
    void KeepaliveSeen();
    // How long a silence may last: half as long again as the longest gap
    // between keepalives the server has shown, and never below minSilenceMs
    // (45 s: the project's server pings every 30 s, so a silent server is
    // noticed 45 s after its last byte, well inside its own 120 s time-out).
    int SilenceBoundMs() const;

    // Reconnecting after the loss of a login.
    bool Reconnecting() const { return m_reconnecting; }
    // The loss of a login: a login that lasted Settings::stableMs starts the
    // back-off afresh. Returns the wait before the first attempt.
    int BeginReconnect(std::function<void()> onAttempt);
    // The wait before the next attempt after a failed one (grows with each).
    int NextAttemptDelayMs();
    // Schedules the next attempt after `delayMs`.
    void ScheduleAttempt(int delayMs);
    int AttemptNumber() const { return m_attemptNumber; }
    void CountAttempt() {
        ++m_attemptNumber;
        ++m_backoffLevel;
        m_loggingIn = false;
    }
    bool ReconnectLoggingIn() const { return m_loggingIn; }
    void SetReconnectLoggingIn() { m_loggingIn = true; }
    void StopReconnect();
    // A login completed: its time starts (the back-off restarts only once it has lasted).
    void LoggedInNow();
    // The user logged in by hand: no back-off is carried over.
    void ResetBackoff() { m_backoffLevel = 0; }
    int BackoffLevel() const { return m_backoffLevel; }

private:
    int DelayForLevel(int level) const;

    Settings m_settings;
    State m_state = State::Idle;
    std::string m_host;
    std::int32_t m_port = 0;
    std::shared_ptr<Attempt> m_attempt;
    std::shared_ptr<CMailbox> m_mailbox = std::make_shared<CMailbox>();
    QTimer m_tickTimer;
    std::function<void()> m_onTick;
    int m_ticks = 0;
    QTimer m_watchdog;
    std::function<std::chrono::steady_clock::time_point()> m_lastByte;
    std::function<void()> m_onSilent;
    QElapsedTimer m_sinceKeepalive;
    qint64 m_keepalivePeriodMs = 0;
    QTimer m_reconnectTimer;
    std::function<void()> m_onAttempt;
    bool m_reconnecting = false;
    bool m_loggingIn = false; // the class list is in; OP_LOGIN went to the class's server
    int m_attemptNumber = 0;
    int m_backoffLevel = 0; // attempts made since the last login that lasted
    QElapsedTimer m_loggedInFor;
};
