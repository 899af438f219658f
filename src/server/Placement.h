#pragma once
// Which host serves each class, when several share one PostgreSQL database.
// A class is served by the host whose lock session holds the class's
// advisory lock; each takeover raises the class's epoch in the placement
// table, and every write to the store carries the epoch it was made under,
// so the writes of a host that lost the class are refused. The session is
// watched by a heartbeat with a deadline well below the time the database
// takes to free the lock of a host that vanished: a host that cannot reach
// the database stops serving before another can start. The placement table
// (which class is where) is read again on every notification, so any host
// can answer the class list.
#include "server/HandBack.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pg_conn;

struct PlacementRow {
    std::string cls, host, address;
    int port = 0; // 0: taken, not listening yet
    int online = 0; // members logged in, as the serving host last said
    std::int64_t epoch = 0;
    bool held = false; // some host holds the class's lock now
};

class Placement {
public:
    struct Wish {
        std::string cls;
        std::string prefer; // host name that takes it first; empty: any
    };
    struct Event {
        enum Kind { Serve, Stop, Table, Accounts } kind = Table;
        std::string cls;
        std::int64_t epoch = 0;
        std::string why;                // Stop
        std::vector<PlacementRow> table; // Table
    };
    // The timing of the lock session (milliseconds).
    struct Timing {
        int heartbeat = 250;      // a statement on the lock session at least this often
        int deadline = 1500;      // a statement not answered by then: the session is lost
        int idleRelease = 3000;   // the database ends a silent session (idle_session_timeout)
        int preferGrace = 1500;   // a class preferring another host is tried after this
        int unableBackoff = 10000; // a class this host could not listen for is left alone
    };
    Placement(std::string conninfo, std::string hostName, std::string address,
              std::vector<Wish> wishes, Timing timing);
    Placement(std::string conninfo, std::string hostName, std::string address,
              std::vector<Wish> wishes)
        : Placement(std::move(conninfo), std::move(hostName), std::move(address),
                    std::move(wishes), Timing()) {}
    ~Placement(); // ends the lock session: every class it held is free at once
    // Connects and makes the first round (the classes this host takes at
    // once are in the first Take()); then watches on its own thread.
    bool Start(std::string& error);
    int WakeFd() const { return m_events.WakeFd(); }
    std::vector<Event> Take() { return m_events.Take(); }
    // From the loop: the class taken under `epoch` listens on `port` now;
    // or it could not listen, and another host may take it.
    void Bound(const std::string& cls, std::int64_t epoch, int port);
    void Unable(const std::string& cls);
    // How many members are logged into a class served here (for the other
    // hosts' class lists).
    void Online(const std::string& cls, std::int64_t epoch, int members);
    // From the loop, for each Stop event: the class's ports and connections
    // are closed (only then does the session that holds its lock go).
    void Stopped();

private:
    struct Request {
        enum Kind { Bound, Unable, Online } kind = Bound;
        std::string cls;
        std::int64_t epoch = 0;
        int number = 0; // Bound: the port; Online: the members
    };
    void Ask(Request r);
    void Run();
    bool Connect(std::string& error);
    void Lose(const std::string& why);
    // One statement under the deadline; false (and the session lost) when it
    // fails or takes too long. Notifications that came with it are noted.
    bool Query(const std::string& sql, const std::vector<std::string>& params,
               std::vector<std::string>* row = nullptr,
               std::vector<std::vector<std::string>>* rows = nullptr);
    bool Round(bool first);
    bool ReadTable();
    void Post(Event e);
    void TakeNotifications();
    std::int64_t NowMs() const;

    std::string m_conninfo, m_host, m_address;
    std::vector<Wish> m_wishes;
    Timing m_t;
    pg_conn* m_conn = nullptr;
    std::map<std::string, std::int64_t> m_held;      // class -> epoch, on this session
    std::map<std::string, std::int64_t> m_leaveUntil; // class -> ms, after an Unable
    std::map<std::string, bool> m_seenHeld;           // class -> seen served since the start
    std::int64_t m_startMs = 0;
    bool m_tableDirty = true, m_accountsDirty = false;
    std::mutex m_mu;
    std::condition_variable m_stopped;
    std::uint64_t m_stopsPosted = 0, m_stopsDone = 0;
    HandBack<Event> m_events;
    std::deque<Request> m_requests;
    bool m_stop = false;
    std::thread m_thread;
    int m_kick = -1; // eventfd: requests or stop for the thread
};
