#pragma once
// The network window: the GUI-thread object that receives the connect
// worker's reports and owns the one-second connect timer, and the connection
// globals shared by the GUI thread and the worker.
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>

class CSession;

// One connection attempt. The worker of an attempt owns its flags, so an
// attempt that is abandoned (a newer one started, or it timed out while still
// resolving) can finish quietly without touching the current attempt's state.
using HostResolver = std::function<bool(const std::string& host, in_addr& out)>;

struct ConnectAttempt {
    ConnectAttempt(std::string h, std::int32_t p, HostResolver r)
        : host(std::move(h)), port(p), resolve(std::move(r)) {}
    const std::string host;
    const std::int32_t port;
    const HostResolver resolve;       // the worker's own copy: it may outlive the globals
    std::atomic<bool> cancel{false};  // set by the GUI thread: give up
    std::atomic<bool> running{false}; // set while the worker runs
    std::atomic<bool> abandoned{false};
    bool plain = false; // GUI thread: a fallback attempt, made without TLS
};

// The highest TCP port.
inline constexpr std::int32_t kMaxPort = 65535;

// Connection globals (GUI thread only, except where an attempt's flags say).
extern std::string g_connectHost;
extern std::int32_t g_connectPort;
extern int g_connectTicks;
extern int g_connectTickLimit;
// Length of one connect tick in milliseconds; tests shorten it.
extern int g_connectTickMs;
extern std::shared_ptr<ConnectAttempt> g_connectAttempt;

// Name look-up given to each new attempt's worker; tests replace it to
// simulate slow or failing resolvers. Returns false when the name cannot be
// resolved.
extern HostResolver g_resolveHost;
bool ResolveHostDefault(const std::string& host, in_addr& out);

class CNetworkWindow : public QObject {
public:
    explicit CNetworkWindow(CSession& session);
    ~CNetworkWindow() override;

    CSession& Session() { return m_session; }
    void StartTimer();
    void StopTimer();
    bool TimerActive() const { return m_timer.isActive(); }

    // Runs fn on the GUI thread later; safe from any thread, and a no-op once
    // the window is gone. Returns false when the window no longer exists.
    static bool Post(std::function<void()> fn);
    // Like Post, but waits until fn has run (or the window went away).
    static void PostAndWait(std::function<void()> fn);

private:
    CSession& m_session;
    QTimer m_timer;
};

// The connect worker's thread function: resolves the host, creates the
// socket and starts a non-blocking connect, then reports to the GUI thread.
void ConnectWorker(std::shared_ptr<ConnectAttempt> attempt, CSession* session);
