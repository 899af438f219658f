#pragma once
// The class-list server and the class servers of one process: one thread, an
// epoll loop, non-blocking sockets, a bounded output queue per connection.
#include "server/Auth.h"
#include "server/Config.h"
#include "server/LoginGuard.h"
#include "server/Store.h"
#include "tls/Tls.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <sys/types.h>
#include <vector>

// A body on its way through the server: written to an unlinked file under the
// data directory as it arrives, read by every receiver at its own pace.
struct Spool {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t written = 0;
    bool done = false;
    bool aborted = false; // the sender went away: receivers get zeros for the rest
    // A stored attachment: opened when its turn comes (a queue of attachments
    // holds no descriptors), completed with zeros when the file is short.
    std::string path;
    // Bytes written to the spool file, counted in the server's total.
    std::int64_t diskBytes = 0;
    std::int64_t* diskTotal = nullptr;
    std::set<std::uint64_t> waiters;
    std::vector<std::uint64_t> readers; // every connection the body goes to
    ~Spool();
};

// Frame bytes (consecutive frames share one item) or a relayed body.
struct OutItem {
    std::string bytes;
    std::shared_ptr<const std::string> shared; // relayed frames, one copy for every receiver
    std::size_t off = 0;
    std::shared_ptr<Spool> spool;
    std::int64_t spoolOff = 0;
};

// Frames relayed to the sender's chat or group as they came; frames that
// announce a body; the TextPad's frames; and all frames whose effect goes to
// every participant of the sender's session (those three kinds).
bool IsRelayFrame(std::uint8_t op);
bool IsBodyFrame(std::uint8_t op);
bool IsTextPadFrame(std::uint8_t op);
bool FansOutToSession(std::uint8_t op);

struct ClassState;
struct Online;
struct ChatSession;

enum class InPhase { Frames, RelayBody, DrainBody, MsgLength, MsgBody, MsgHeader, MsgAttachment };

struct PendingMessage {
    bool refused = false;
    // Refused because the server could not keep it, or would not (quota, no
    // recipient): the sender's connection ends once the message is read, the
    // one way its client learns that the message was not sent.
    const char* endWhy = nullptr;
    StoredMessage msg;
    std::vector<std::string> recipients;
    int total = 0;
    int index = 0;
    std::int64_t quotaLeft = 0; // bytes the sender may still store
    std::string line; // length line or header being read
    IncomingAttachment cur;
    int curFd = -1;
    std::vector<IncomingAttachment> parts;
    ~PendingMessage();
};

struct Conn {
    std::uint64_t id = 0;
    int fd = -1;
    ClassState* cls = nullptr; // nullptr: a class-list conversation
    std::string peer;    // address and port, for the log
    std::string address; // what the per-address limits count: AddressKey of the address
    // The transport, decided by the first byte the client sends (ConnectionIO.cpp).
    const tls::Context* tlsCtx = nullptr; // TLS offered on this connection
    bool plainAllowed = true;
    bool transportKnown = false;
    std::unique_ptr<tls::Session> tls; // set once the client began a TLS handshake
    bool handshakeFailed = false;      // the TLS handshake failed (tls says why)
    std::string in;
    std::size_t inStart = 0;
    std::deque<OutItem> out;
    std::size_t queuedBytes = 0;
    int queuedBodies = 0;
    bool watchingWrite = false;
    // Output waits for the socket (the last send could not take it all).
    bool outputBlocked = false;
    // Write-watching stays on for a turn or two after the queue empties, so
    // a receiver that is fed every turn is not switched off and on each time.
    bool idleWatchListed = false;
    int idleWatchTurns = 0;
    bool pendingListed = false; // in m_pendingRead
    // Sending faster than the limits allow: not read until back under them.
    bool throttled = false;
    std::int64_t throttledSinceMs = 0; // over the class-wide allowance since; 0: keeping up
    bool throttledClassWide = false; // by the class-wide allowance: a flood
    double frameTokens = 0, classTokens = 0, byteTokens = 0;
    double recordTokens = 0;         // TLS records, at the frames' rate
    // Back-pressure. Over the mark: this receiver's queue passed a quarter of
    // its bound (and has not yet come down to an eighth); members of its chat
    // or group are not read meanwhile (held), so its queue stops growing.
    bool overMark = false;
    bool held = false; // a sender waiting for the receivers of its session
    std::int64_t holdingSince = 0; // holding a sender back since (0: not)
    std::uint64_t takenBytes = 0;    // everything the socket has taken
    std::uint64_t takenAtHold = 0;   // ... when the hold (or its last period) began
    int refusalsLogged = 0;     // frames refused and logged in the current 10 s
    long refusalsUnlogged = 0;  // ... and refused beyond those, counted only
    std::uint64_t recordsCounted = 0; // of the TLS session's records
    std::int64_t tokensAtMs = 0; // 0: a full allowance
    bool dirty = false;               // has output that the end of the loop turn sends
    const char* killReason = nullptr; // over a bound: dropped at the end of the turn
    bool closeAfterFlush = false;
    bool dead = false;
    std::int64_t connectedAt = 0, lastHeard = 0, lastTaken = 0, lastPing = 0;
    enum class Auth { None, Pending, In } auth = Auth::None;
    bool countedUnauth = false; // in m_unauthByAddress
    bool loginWaiting = false;  // its login waits in m_waitingLogins
    std::string user;
    Online* online = nullptr; // this connection's directory entry while logged in
    InPhase phase = InPhase::Frames;
    std::int64_t remaining = 0;
    std::shared_ptr<Spool> relay;
    std::unique_ptr<PendingMessage> msg;
    // The message list being sent: its entries are made as the queue drains
    // (after message number `listAfter`), never all in one turn.
    bool listing = false;
    std::int64_t listAfter = 0;
};

struct Online {
    Conn* conn = nullptr;
    std::string name;
    ChatSession* session = nullptr;
    std::string pendingChatTo;
    int pendingGroup = 0;
};

struct ChatSession {
    ClassState* cls = nullptr;
    int id = 0;
    bool group = false;
    int number = 0;
    std::string subject;
    std::vector<std::string> members; // in the order they joined
    std::vector<Online*> entries;     // the same members' directory entries
    std::string leader;
    bool tpOpen = false;
    std::string tpHolder;
    std::deque<std::string> tpQueue;
    int congested = 0; // members whose connection is over the mark
};

struct ClassState {
    ClassConfig cfg;
    int port = 0;
    std::set<std::string> accounts; // enrolled names
    std::map<std::string, Online> online;
    // Ready-made login snapshot: the course pages, the member list and
    // OP_DIRECTORY_RESET (fixed after start), and each online member's
    // OP_DIRECTORY_ADD frame as last announced, in name order.
    std::string snapshotHead;
    std::map<std::string, std::string> memberFrames;
    std::map<int, std::unique_ptr<ChatSession>> sessions;
    int nextSession = 1;
};

class Server {
public:
    explicit Server(ServerConfig cfg);
    ~Server();
    // Opens the store and the listening sockets. False with a message on failure.
    bool Start(std::string& error);
    // The SHA-256 fingerprint of the certificate clients are shown.
    const std::string& Fingerprint() const { return m_fingerprint; }
    // Runs the loop until Stop() (any thread) or a signal that the caller handles.
    void Run();
    void Stop();
    int ClassListPort() const { return m_classListPort; }
    int ClassPort(std::size_t i) const { return m_classes[i]->port; }
    std::size_t ClassCount() const { return m_classes.size(); }
    std::size_t ConnectionCount() const { return m_conns.size(); }

    // For the fuzzer: a connection without a socket, already logged in as
    // `user` when given, fed bytes as if received. Output is discarded.
    std::uint64_t AddDetached(std::size_t classIndex, const std::string& user);
    void FeedDetached(std::uint64_t id, const char* data, std::size_t n);
    void DropDetached(std::uint64_t id);
    void Reap();

private:
    friend struct ServerTestAccess;
    std::int64_t Now() const;
    std::int64_t NowMs() const;
    void Accept(int listenFd, ClassState* cls);
    void PauseAccepting(bool pause);
    void LoggedIn(Conn& c); // no longer counted against its address
    bool CheckDescriptorLimit(std::string& error);
    // Listens on every configured address; `port` 0 takes the port the first
    // address was given for the others too.
    bool ListenAll(int& port, ClassState* cls, std::string& error);
    void OnReadable(Conn& c);
    void OnWritable(Conn& c);
    void Process(Conn& c);
    void Flush(Conn& c);
    void Tick();
    // Connections refused per address since the last call: the addresses
    // refused most one line each, the rest in one line.
    void LogRefusedConnections();
    void Kill(Conn& c, const char* why);
    void CloseNow(Conn& c);
    void Watch(Conn& c, bool write);
    // Write-watching of connections whose output ran out ends here, at the
    // end of a turn, once they have had nothing to send for two turns.
    void EndIdleWatches();
    // Connections whose TLS layer holds received bytes the socket will not
    // announce again are read at the next turn without waiting for epoll.
    void ReadPending();
    bool PendingReadable() const;
    void UpdateEvents(Conn& c);
    // Takes the allowance for one frame; false when the connection is over
    // its rate (it is then throttled).
    bool Allow(Conn& c, std::uint8_t op, std::size_t bytes);
    // Counts the TLS records read since the last call; false when that put
    // the connection over its allowance (it is then throttled).
    bool AllowRecords(Conn& c);
    void Throttle(Conn& c, bool classWide, std::int64_t now);
    void ResumeThrottled();
    // Back-pressure: true when `op` would fan out to c's session and a
    // receiver there is over the mark (c is then held: not read until they
    // are back under it).
    bool HeldBack(Conn& c, std::uint8_t op);
    void ResumeHeld();
    void UpdateMark(Conn& c);
    void SetSession(Online& o, ChatSession* s);
    void CheckHolders(); // receivers that hold their group too long are dropped
    // Fan-out counts against the allowances of the member whose frame caused it.
    void ChargeFanOut(double frames, double bytes);
    // A refused frame of the member being handled: true for the first few in
    // 10 s, which are logged one by one; the rest are one line (Tick).
    bool MayLogRefusal();
    static constexpr int kRefusalLines = 5;

    // Output.
    void Queue(Conn& c, const std::string& bytes);
    void QueueNow(Conn& c, const std::string& bytes);
    void QueueShared(Conn& c, const std::shared_ptr<const std::string>& bytes);
    void Queued(Conn& c); // bound check and end-of-turn send after an item is added
    void FlushDirty();
    // Consecutive relayed frames from one sender to one session are gathered
    // and handed to each receiver in one piece; anything else sent first
    // hands them over, so the order of every receiver's frames is kept.
    void FlushRelay();
    void Send(Conn& c, std::uint8_t op, const std::string& text);
    void QueueBody(Conn& c, std::shared_ptr<Spool> spool);
    void Broadcast(ClassState& cls, std::uint8_t op, const std::string& text,
                   const std::string& except = {});
    void ToSession(ChatSession& s, std::uint8_t op, const std::string& text,
                   const std::string& except = {});

    // Frames.
    void OnFrame(Conn& c, std::uint8_t op, std::string text);
    void OnClassListFrame(Conn& c, std::uint8_t op);
    void OnLogin(Conn& c, const std::string& text);
    void FinishLogin(Conn& c, bool ok, const char* failWhy = "wrong password");
    void TakeChecks(); // password checks that have finished
    void TakeLogins(); // waiting logins whose turn has come
    void OnClassFrame(Conn& c, Online& me, std::uint8_t op, std::string& text);
    void StartBody(Conn& c, std::int64_t size, bool relay, ChatSession* s, std::uint8_t op,
                   const std::string& text);
    void ConsumeBody(Conn& c);
    void EndRelay(Conn& c, bool complete);
    // The body `c` is sending cannot reach its receivers whole.
    void CutRelay(Conn& c);
    void NotifySpool(Spool& s);
    // Sends what is ready of the body at the front of c's queue: the count,
    // 0 when it must wait (socket full, or nothing new yet), -1 on an error.
    ssize_t SendSpooled(Conn& c, OutItem& it);
    // Relayed bytes on disk that `r` has still to take.
    std::int64_t SpooledFor(const Conn& r) const;

    // Class logic.
    void Logout(ClassState& cls,
                std::string name); // by value: the caller may pass the entry's own name
    void SendSnapshot(Conn& c, ClassState& cls, const std::string& name);
    void SendMessageList(ClassState& cls, const std::string& name);
    // Queues the next entries of the list being sent while the queue is
    // short, and the list's end after the last one.
    void TopUpMessageList(Conn& c);
    std::string MemberEntry(ClassState& cls, const Online& o);
    std::string GroupEntry(ClassState& cls, const ChatSession& s);
    void UpdateMember(ClassState& cls, const std::string& name);
    void UpdateGroup(ClassState& cls, const ChatSession& s);
    ChatSession& NewSession(ClassState& cls, bool group);
    void JoinSession(ClassState& cls, ChatSession& s, const std::string& name);
    void LeaveSession(ClassState& cls, const std::string& name, bool tellLeaver);
    void EndSession(ClassState& cls, ChatSession& s);
    void AnnounceToken(ChatSession& s);
    void SendToken(Conn& c, ChatSession& s);
    void OnTextPad(ClassState& cls, Online& me, std::uint8_t op, const std::string& text);
    Online* Find(ClassState& cls, const std::string& name);

    // Stored messages.
    void BeginMessage(Conn& c, Online& me, const std::string& text);
    void ConsumeMessage(Conn& c);
    void CommitMessage(Conn& c);
    void ReadMessage(Conn& c, Online& me, const std::string& text);
    void DeleteMessage(Conn& c, Online& me, const std::string& text);

    ServerConfig m_cfg;
    std::int64_t m_spoolBytes = 0; // on disk in every live spool (outlives the connections)
    MessageStore m_store;
    std::unique_ptr<AuthPool> m_auth;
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
    std::unordered_map<std::string, long> m_refusedConns; // by address, for the summary
    // Failed TLS handshakes since the last summary: how many, from how many
    // addresses, and the last one's address and reason.
    struct HandshakeFailures {
        long count = 0;
        std::set<std::string> addresses; // at most kMaxSummaryAddresses
        std::string last;
    } m_handshakeFailures;
    static constexpr std::size_t kMaxSummaryAddresses = 1024;
    void LogHandshakeFailures(std::int64_t seconds);
    long m_refusedElsewhere = 0; // refusals of addresses beyond kMaxRefusedKept
    static constexpr std::size_t kMaxRefusedKept = 4096;
    std::vector<std::unique_ptr<ClassState>> m_classes;
    std::vector<ClassConfig> m_listedElsewhere; // in the class list, served by other hosts
    std::unordered_map<std::uint64_t, std::unique_ptr<Conn>> m_conns;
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
    Conn* m_sender = nullptr; // the connection whose frame is being handled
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
