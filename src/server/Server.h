#pragma once
// The class-list server and the class servers of one process: one thread, an
// epoll loop, non-blocking sockets, a bounded output queue per connection.
// Its methods are layered by file, each calling only those below it:
//   Loop.cpp        start, the loop turn, accepting, reading, timers
//   SharedStore.cpp taking and giving up classes on a shared store
//   Class.cpp       what each frame does: login, directory, chats, TextPad
//   Messages.cpp    stored messages
//   Relay.cpp       a relayed body's life, from its frame to its last byte
//   Listen.cpp      the listening sockets
//   Server.cpp      the core: the connections, output, fan-out, back-pressure, closing
// Below them: Connection (one client's buffers, channel and allowances),
// ClassState.h (a class's members and sessions), Spool.h, and the threads
// the loop hands work to (AuthPool, StoreWorker, HandshakePool, Placement).
#include "server/Auth.h"
#include "server/ClassState.h"
#include "server/Connection.h"
#include "server/Config.h"
#include "server/HandshakeAllowance.h"
#include "server/Handshakes.h"
#include "server/LoginGuard.h"
#include "server/Placement.h"
#include "server/StoreEngine.h"
#include "tls/Tls.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <sys/types.h>
#include <vector>

class Connection;
struct Spool;

class Server {
public:
    explicit Server(ServerConfig cfg);
    ~Server();
    // Opens the store and the listening sockets. False with a message on failure.
    bool Start(std::string& error);
    // The SHA-256 fingerprint of the certificate clients are shown.
    const std::string& Fingerprint() const;
    // Runs the loop until Stop() (any thread) or a signal that the caller handles.
    void Run();
    void Stop();
    int ClassListPort() const;
    int ClassPort(std::size_t i) const;
    bool ClassServed(std::size_t i) const;
    const std::string& ClassName(std::size_t i) const;
    std::size_t ClassCount() const;
    std::size_t ConnectionCount() const;

    // For the fuzzer: a connection without a socket, already logged in as
    // `user` when given, fed bytes as if received. Output is discarded.
    std::uint64_t AddDetached(std::size_t classIndex, const std::string& user);
    void FeedDetached(std::uint64_t id, const char* data, std::size_t n);
    void DropDetached(std::uint64_t id);
    void Reap();

private:
    friend struct ServerTestAccess;
    void AcceptFrom(int listenFd, ClassState* cls);
    void PauseAccepting(bool pause);
    void LoggedIn(Connection& c); // no longer counted against its address
    bool CheckDescriptorLimit(std::string& error);
    // Listens on every configured address; `port` 0 takes the port the first
    // address was given for the others too.
    bool ListenAll(int& port, ClassState* cls, std::string& error);
    void OnReadable(Connection& c);
    // The client began a TLS handshake: it goes to a handshake thread (or,
    // without one, goes on here). False when the loop is done with c for now.
    bool BeginHandshake(Connection& c);
    void TakeHandshakes(); // handshakes that have ended on their threads
    void CountHandshakeFailure(Connection& c);
    void OnWritable(Connection& c);
    void Process(Connection& c);
    void Flush(Connection& c);
    void Tick();
    // Connections refused per address since the last summary, for one
    // reason ("too many ... from this address"): kept for at most
    // kMaxRefusedKept addresses, the rest only counted.
    struct Refusals {
        std::unordered_map<std::string, long> byAddress;
        long elsewhere = 0; // refusals of addresses beyond kMaxRefusedKept
        void Count(const std::string& address);
    };
    // The addresses refused most one line each, the rest in one line; `why`
    // ends "from" (this address, each).
    static void LogRefused(Refusals& r, const char* why);
    void LogRefusedConnections();
    void Kill(Connection& c, const char* why);
    void CloseNow(Connection& c);
    // The socket of a closed connection is closed and the connection freed
    // at the end of the turn (for one whose handshake was under way, once
    // the handshake thread has given it back).
    void ReleaseSocket(Connection& c);
    // Write-watching of connections whose output ran out ends here, at the
    // end of a turn, once they have had nothing to send for two turns.
    void EndIdleWatches();
    // Connections whose TLS layer holds received bytes the socket will not
    // announce again are read at the next turn without waiting for epoll.
    void ReadPending();
    bool PendingReadable() const;
    // Takes the allowance for one frame; false when the connection is over
    // its rate (it is then throttled).
    bool Allow(Connection& c, std::uint8_t op, std::size_t bytes);
    // Counts the TLS records read since the last call; false when that put
    // the connection over its allowance (it is then throttled).
    bool AllowRecords(Connection& c);
    void Throttled(Connection& c); // newly over an allowance: not read until back
    void ResumeThrottled();
    // Back-pressure: true when `op` would fan out to c's session and a
    // receiver there is over the mark (c is then held: not read until they
    // are back under it).
    bool HeldBack(Connection& c, std::uint8_t op);
    void ResumeHeld();
    // A receiver other than c in c's chat or group is over the mark.
    static bool SessionCongested(const Connection& c);
    void UpdateMark(Connection& c);
    void SetSession(Online& o, ChatSession* s);
    void CheckHolders(); // receivers that hold their group too long are dropped
    // Fan-out counts against the allowances of the member whose frame caused it.
    void ChargeFanOut(double frames, double bytes);
    // A refused frame of the member being handled: true for the first few in
    // 10 s, which are logged one by one; the rest are one line (Tick).
    bool MayLogRefusal();
    static constexpr int kRefusalLines = 5;

    // Output.
    void Queue(Connection& c, const std::string& bytes);
    void QueueNow(Connection& c, const std::string& bytes);
    void QueueShared(Connection& c, const std::shared_ptr<const std::string>& bytes);
    void Queued(Connection& c); // bound check and end-of-turn send after an item is added
    void FlushDirty();
    // Consecutive relayed frames from one sender to one session are gathered
    // and handed to each receiver in one piece; anything else sent first
    // hands them over, so the order of every receiver's frames is kept.
    void FlushRelay();
    void Send(Connection& c, std::uint8_t op, const std::string& text);
    void QueueBody(Connection& c, std::shared_ptr<Spool> spool);
    void Broadcast(ClassState& cls, std::uint8_t op, const std::string& text,
                   const std::string& except = {});
    void ToSession(ChatSession& s, std::uint8_t op, const std::string& text,
                   const std::string& except = {});

    // Frames.
    void OnFrame(Connection& c, std::uint8_t op, std::string text);
    void OnClassListFrame(Connection& c, std::uint8_t op);
    void OnLogin(Connection& c, const std::string& text);
    void FinishLogin(Connection& c, bool ok, const char* failWhy = "wrong password");
    void TakeChecks(); // password checks that have finished
    void TakeLogins(); // waiting logins whose turn has come
    void OnClassFrame(Connection& c, Online& me, std::uint8_t op, std::string& text);
    void StartBody(Connection& c, std::int64_t size, bool relay, ChatSession* s, std::uint8_t op,
                   const std::string& text);
    void ConsumeBody(Connection& c);
    void EndRelay(Connection& c, bool complete);
    // The body `c` is sending cannot reach its receivers whole.
    void CutRelay(Connection& c);
    void NotifySpool(Spool& s);

    // Class logic.
    void Logout(ClassState& cls,
                std::string name); // by value: the caller may pass the entry's own name
    void SendSnapshot(Connection& c, ClassState& cls, const std::string& name);
    void SendMessageList(ClassState& cls, const std::string& name);
    // Queues the next entries of the list being sent while the queue is
    // short, and the list's end after the last one.
    void TopUpMessageList(Connection& c);
    std::string MemberEntry(ClassState& cls, const Online& o);
    std::string GroupEntry(ClassState& cls, const ChatSession& s);
    void UpdateMember(ClassState& cls, const std::string& name);
    void UpdateGroup(ClassState& cls, const ChatSession& s);
    ChatSession& NewSession(ClassState& cls, bool group);
    void JoinSession(ClassState& cls, ChatSession& s, const std::string& name);
    void LeaveSession(ClassState& cls, const std::string& name, bool tellLeaver);
    void EndSession(ClassState& cls, ChatSession& s);
    void AnnounceToken(ChatSession& s);
    void SendToken(Connection& c, ChatSession& s);
    void OnTextPad(ClassState& cls, Online& me, std::uint8_t op, const std::string& text);

    // Stored messages.
    void BeginMessage(Connection& c, Online& me, const std::string& text);
    void ConsumeMessage(Connection& c);
    void CommitMessage(Connection& c);
    void ReadMessage(Connection& c, Online& me, const std::string& text);
    void DeleteMessage(Connection& c, Online& me, const std::string& text);
    void StoreWait(Connection& c, bool wait);
    void ResumeStoreWaits(); // connections whose store call has completed
    // The shared store: placement of classes, and accounts kept there.
    void TakePlacement();
    void ServeClass(ClassState& cls, std::int64_t epoch);
    void StopServing(ClassState& cls, const char* why);
    void ApplyAccounts(const std::vector<Account>& stored);

    // What a closing connection ends above the core (its relayed body, its
    // login), and what a connection whose output drained is given next (the
    // rest of its message list): set by the loop, called by the core.
    std::function<void(Connection&)> m_closing;
    std::function<void(Connection&)> m_drained;

    ServerConfig m_cfg;
    std::int64_t m_spoolBytes = 0; // on disk in every live spool (outlives the connections)
    std::unique_ptr<StoreWorker> m_store;
    std::string m_incomingDir; // part files and spools
    std::vector<std::uint64_t> m_storeResume;
    std::unique_ptr<Placement> m_placement; // with a shared store
    std::vector<PlacementRow> m_placed;     // where every class is, as last read
    std::vector<Account> m_fileAccounts;    // the configuration file's own
    std::unique_ptr<AuthPool> m_auth;
    std::unique_ptr<HandshakePool> m_handshakes; // none: the loop does the handshakes
    LoginGuard m_guard;
    std::string m_dummyHash; // checked for unknown names, so they take as long as known ones
    struct Check {
        std::string address, account;
        bool suspect = false; // the account has failed lately
        bool dummy = false;
    };
    std::unordered_map<std::uint64_t, Check> m_checks; // by connection id
    // Logins waiting for their turn at the password check, in arrival order.
    struct WaitingLogin {
        std::uint64_t connId = 0;
        const std::string* hash = nullptr; // the account's, or m_dummyHash
        std::string password;
        bool dummy = false;
    };
    std::deque<WaitingLogin> m_waitingLogins;
    bool m_takingLogins = false;
    std::int64_t m_lastSummary = 0;
    int m_maxConns = 0;          // max_connections, or less when descriptors are short
    bool m_acceptPaused = false;     // out of descriptors or at the connection limit
    bool m_outOfDescriptors = false; // the pause is for descriptors: wait for one to close
    std::unordered_map<std::string, int> m_unauthByAddress;
    Refusals m_refusedConns;      // too many not logged in from the address
    Refusals m_refusedHandshakes; // over the address's handshake allowance
    HandshakeAllowance m_handshakeAllowance;
    // Failed TLS handshakes since the last summary: how many, from how many
    // addresses, and the last one's address and reason.
    struct HandshakeFailures {
        long count = 0;
        std::set<std::string> addresses; // at most kMaxSummaryAddresses
        std::string last;
    } m_handshakeFailures;
    static constexpr std::size_t kMaxSummaryAddresses = 1024;
    void LogHandshakeFailures(std::int64_t seconds);
    static constexpr std::size_t kMaxRefusedKept = 4096;
    std::vector<std::unique_ptr<ClassState>> m_classes;
    std::vector<ClassConfig> m_listedElsewhere; // in the class list, served by other hosts
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> m_conns;
    std::vector<std::uint64_t> m_dead;
    std::vector<std::uint64_t> m_dirty;
    std::vector<std::uint64_t> m_throttled;
    std::vector<std::uint64_t> m_held;
    std::vector<std::uint64_t> m_idleWatch;
    std::vector<std::uint64_t> m_pendingRead;
    // A receiver that holds its session's senders back is dropped when it
    // takes nothing for kStallSec while its socket is full, or less than an
    // eighth of its queue bound in kHoldSec.
    static constexpr std::int64_t kStallSec = 5;
    static constexpr std::int64_t kHoldSec = 30;
    Connection* m_sender = nullptr; // the connection whose frame is being handled
    ChatSession* m_relaySession = nullptr;
    std::string m_relayExcept;
    std::string m_relayBytes;
    std::vector<char> m_recvBuf;
    // What one loop turn reads of frames from one connection: a share of a
    // budget for the turn, so that the turn stays short however many send at
    // once, and each connection is served in turn.
    std::size_t m_frameShare = kFrameBudget;
    static constexpr std::size_t kFrameBudget = 24 * 1024;
    static constexpr std::size_t kMinFrameShare = 2048;
    // epoll tags below the first connection id.
    static constexpr std::uint64_t kTagStop = 1;
    static constexpr std::uint64_t kTagAuth = 2;
    static constexpr std::uint64_t kTagStore = 3;
    static constexpr std::uint64_t kTagPlacement = 4;
    static constexpr std::uint64_t kTagHandshakes = 5;
    static constexpr std::uint64_t kTagListenBase = 16;
    static constexpr std::uint64_t kFirstConnId = 1 << 20;
    struct Listener {
        int fd = -1;
        ClassState* cls = nullptr; // nullptr: the class list
    };
    std::vector<Listener> m_listeners; // by epoll tag, from kTagListenBase on
    int m_epoll = -1;
    int m_stopFd = -1;
    int m_classListPort = 0;
    std::unique_ptr<tls::Context> m_tls;
    std::string m_fingerprint;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_partSeq = 0;
    std::int64_t m_lastTick = 0;
    std::atomic<bool> m_stop{false};
};
