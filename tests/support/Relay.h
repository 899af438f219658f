#pragma once
// A TCP relay for the encryption tests, on its own thread: it passes every
// byte between a client and a target port and records what it saw (a
// capture of the traffic), or it ends TLS with a certificate of the test's
// choosing and passes the plaintext on (a TLS front for the fake server).
// Paced, it is a slow link: each connection carries at most so many bytes a
// second in each direction.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tls {
class Context;
}

class Relay {
public:
    // `front`: the TLS context that connections to the relay are served
    // with, or nullptr to pass the bytes through unchanged.
    Relay(int targetPort, std::shared_ptr<tls::Context> front = nullptr);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    std::uint16_t Port() const { return m_port; }
    // Connections accepted from now on use this context.
    void SetFront(std::shared_ptr<tls::Context> front);
    // Every byte that went through, both directions, in the order seen.
    std::string Captured() const;
    int Accepted() const { return m_accepted; }

    // Connections accepted from now on carry at most `bytesPerSecond` in each
    // direction (0: as fast as they go). The bytes go in slices of a
    // hundredth of a second, each direction on its own clock, so a body
    // crawling one way never holds up a frame the other way.
    // A slow line holds little: the relay's sockets then take at most
    // 64 KiB ahead of the pace, so a sender sees the pace, not a buffer.
    void SetRate(std::int64_t bytesPerSecond);
    // The time the link needs for n bytes in one direction at that rate.
    std::chrono::duration<double> LineTime(std::int64_t bytes) const {
        return std::chrono::duration<double>(m_rate > 0 ? double(bytes) / double(m_rate) : 0.0);
    }
    // Bytes carried so far over all connections: from the clients to the
    // target, and back.
    std::int64_t CarriedUp() const { return m_up; }
    std::int64_t CarriedDown() const { return m_down; }

private:
    void Run();
    void Pump(int client, std::shared_ptr<tls::Context> front, std::int64_t rate);

    int m_listen = -1;
    int m_target;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::atomic<std::int64_t> m_rate{0};
    std::atomic<std::int64_t> m_up{0};
    std::atomic<std::int64_t> m_down{0};
    mutable std::mutex m_mutex;
    std::shared_ptr<tls::Context> m_front;
    std::string m_captured;
    std::thread m_thread;
    std::vector<std::thread> m_pumps;
};

// Makes a self-signed certificate for 127.0.0.1 and loads it as a server
// context; an expired one ran out yesterday.
std::shared_ptr<tls::Context> TestServerContext(const std::string& name, bool expired = false);
