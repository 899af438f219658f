#pragma once
// TLS handshakes away from the loop thread. A handshake is the costliest
// work a connection asks for (a key exchange and a signature, a millisecond
// or two of CPU); done on the loop it would hold up every member's chat. A
// few threads, each with an epoll set of its own, drive the handshakes they
// are given until each is complete or fails, and hand the connection's
// channel back to the loop (HandBack). Only one thread uses a channel at a
// time: the loop lends it with Start and does not touch it (nor its
// socket) until it comes back.
#include "server/ConnectionIO.h"
#include "server/HandBack.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class HandshakePool {
public:
    enum class Outcome { Established, Failed, Cancelled };
    struct Done {
        std::uint64_t id = 0;
        Channel channel;
        Outcome outcome = Outcome::Failed;
    };
    explicit HandshakePool(int threads);
    ~HandshakePool(); // handshakes under way are dropped (their sockets stay the caller's)
    HandshakePool(const HandshakePool&) = delete;
    HandshakePool& operator=(const HandshakePool&) = delete;

    // The loop's thread, for everything below. `channel` has begun its
    // handshake (Channel::ReadSome said EINPROGRESS) and its socket is in no
    // other epoll set; it comes back in exactly one Done.
    void Start(std::uint64_t id, Channel channel);
    // The connection is closing: its handshake ends now and comes back
    // Cancelled (or as it ended, if it ended first).
    void Cancel(std::uint64_t id);
    int WakeFd() const { return m_done.WakeFd(); }
    std::vector<Done> Take();
    std::size_t Threads() const { return m_workers.size(); }

private:
    struct Worker;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::unordered_map<std::uint64_t, std::size_t> m_where; // id -> worker, until taken
    std::size_t m_next = 0;
    HandBack<Done> m_done;
};
