#pragma once
// One client connection: its socket and channel (plain or TLS), its input
// buffer, its ordered, bounded output queue, its allowances, and its interest
// in the events of the loop it lives on. It knows no other connection and no
// class: what the server does with its frames is the server's, the state of
// a login, a body or a message under way is kept here for the server.
#include "server/ConnectionIO.h"
#include "server/PendingMessage.h"
#include "server/RateLimiter.h"
#include "server/Spool.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

struct ClassState;
struct Online;

enum class InPhase { Frames, RelayBody, DrainBody, MsgLength, MsgBody, MsgHeader, MsgAttachment };

class Connection {
public:
    // `fd` -1: a connection without a socket (the fuzzer's), whose output
    // goes nowhere. `poll`: the epoll set of the loop it lives on; the
    // socket is added to it here, watched for input.
    Connection(std::uint64_t id, int fd, int poll, Channel channel);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::uint64_t Id() const { return m_id; }
    // No socket: detached, or closed already.
    bool Socketless() const { return m_fd < 0; }
    Channel& Io() { return m_channel; }
    const Channel& Io() const { return m_channel; }
    RateLimiter& Limiter() { return m_limiter; }

    // Input: bytes received and not yet taken.
    std::size_t Unread() const { return m_in.size() - m_inStart; }
    const char* UnreadBytes() const { return m_in.data() + m_inStart; }
    void Consume(std::size_t n) { m_inStart += n; }
    // A login frame carries a password: its bytes are wiped where they lie.
    void WipeUnread(std::size_t n);
    void Received(const char* data, std::size_t n);
    // Everything received is taken: the buffer starts again (true), and an
    // idle connection keeps no large buffer.
    bool AllTaken();
    void ShrinkIdle();

    // Output: frames join the last frame item up to a chunk; shared frames
    // and bodies are items of their own.
    void Append(const std::string& bytes);
    void AppendShared(const std::shared_ptr<const std::string>& bytes);
    // The number of bodies now queued.
    int AppendBody(std::shared_ptr<Spool> spool);
    std::size_t QueuedBytes() const { return m_queuedBytes; }
    bool OutputEmpty() const { return m_out.empty(); }
    OutItem* Front() { return m_out.empty() ? nullptr : &m_out.front(); }
    const OutItem* Front() const { return m_out.empty() ? nullptr : &m_out.front(); }
    // Sends what the socket takes, frames gathered into one call and bodies
    // from their spools; false when the socket failed. `progressed`: bytes went.
    bool WriteOut(bool& progressed);
    // Output waits for the socket, not for a spool that has nothing new.
    bool WaitsForSocket() const;
    // Everything queued is dropped (no spool waits for this connection any more).
    void DropOutput();
    // A body of `spool` is queued here.
    bool Awaits(const std::shared_ptr<Spool>& spool) const;
    // Relayed bytes on disk that this connection has still to take.
    std::int64_t SpooledBytes() const;

    // The loop's events: input unless throttled, held or waiting for the
    // store; output while watched.
    void WatchWrite(bool write);
    bool WatchingWrite() const { return m_watchingWrite; }
    void UpdateInterest();
    // The TLS close_notify, then the socket leaves the loop and is closed.
    void CloseSocket();
    // A handshake is driven on another thread: the channel goes there and
    // the socket leaves the loop's epoll set until both come back.
    Channel LendChannel();
    void ReturnChannel(Channel channel);

    // The server's bookkeeping of this connection.
    ClassState* cls = nullptr; // nullptr: a class-list conversation
    std::string peer;    // address and port, for the log
    std::string address; // what the per-address limits count: AddressKey of the address
    // Output waits for the socket (the last send could not take it all).
    bool outputBlocked = false;
    // Write-watching stays on for a turn or two after the queue empties, so
    // a receiver that is fed every turn is not switched off and on each time.
    bool idleWatchListed = false;
    int idleWatchTurns = 0;
    bool pendingListed = false; // in the server's list of connections to read without an event
    // Its TLS handshake is under way on a handshake thread, which has its
    // channel: nothing here reads, writes or closes its socket meanwhile.
    bool inHandshake = false;
    // Waiting for the store (a commit, a read, the sender's quota): not read
    // until it is done, so nothing the member sends next overtakes it.
    bool storeWait = false;
    // Back-pressure. Over the mark: this receiver's queue passed a quarter of
    // its bound (and has not yet come down to an eighth); members of its chat
    // or group are not read meanwhile (held), so its queue stops growing.
    bool overMark = false;
    bool held = false; // a sender waiting for the receivers of its session
    std::int64_t holdingSince = 0; // holding a sender back since (0: not)
    std::uint64_t takenBytes = 0;  // everything the socket has taken
    std::uint64_t takenAtHold = 0; // ... when the hold (or its last period) began
    int refusalsLogged = 0;    // frames refused and logged in the current 10 s
    long refusalsUnlogged = 0; // ... and refused beyond those, counted only
    std::uint64_t recordsCounted = 0; // of the channel's TLS records
    bool dirty = false;               // has output that the end of the loop turn sends
    const char* killReason = nullptr; // over a bound: dropped at the end of the turn
    bool closeAfterFlush = false;
    bool dead = false;
    std::int64_t connectedAt = 0, lastHeard = 0, lastTaken = 0, lastPing = 0;
    enum class Auth { None, Pending, In } auth = Auth::None;
    bool countedUnauth = false; // counted against its address until logged in
    bool loginWaiting = false;  // its login waits its turn for the password check
    std::string user;
    Online* online = nullptr; // this connection's directory entry while logged in
    InPhase phase = InPhase::Frames;
    std::int64_t remaining = 0;
    std::shared_ptr<Spool> relay;
    std::unique_ptr<PendingMessage> msg;
    // The message list being sent: its entries are fetched from the store as
    // the queue drains (after message number `listAfter`), a batch at a time,
    // never all in one turn.
    bool listing = false;
    bool listCounted = false;  // its count (the list's first frame) is queued
    bool listFetching = false; // a batch is being read on the store's thread
    std::uint64_t listGen = 0; // raised when a list starts again
    std::int64_t listAfter = 0;

private:
    // Adds the socket to the loop's set, for reading.
    void Watch();
    // Sends what is ready of the body at the front: the count, 0 when it
    // must wait (socket full, or nothing new yet), -1 on an error.
    ssize_t SendBody(OutItem& it);
    std::uint64_t m_id = 0;
    int m_fd = -1;
    int m_poll = -1;
    Channel m_channel;
    RateLimiter m_limiter;
    std::string m_in;
    std::size_t m_inStart = 0;
    std::deque<OutItem> m_out;
    std::size_t m_queuedBytes = 0;
    int m_queuedBodies = 0;
    bool m_watchingWrite = false;
};
