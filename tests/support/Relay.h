#pragma once
// A TCP relay for the encryption tests, on its own thread: it passes every
// byte between a client and a target port and records what it saw (a
// capture of the traffic), or it ends TLS with a certificate of the test's
// choosing and passes the plaintext on (a TLS front for the fake server).
#include <atomic>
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

private:
    void Run();
    void Pump(int client, std::shared_ptr<tls::Context> front);

    int m_listen = -1;
    int m_target;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    mutable std::mutex m_mutex;
    std::shared_ptr<tls::Context> m_front;
    std::string m_captured;
    std::thread m_thread;
    std::vector<std::thread> m_pumps;
};

// Makes a self-signed certificate for 127.0.0.1 and loads it as a server
// context; an expired one ran out yesterday.
std::shared_ptr<tls::Context> TestServerContext(const std::string& name, bool expired = false);
