#pragma once
// A scripted class server for tests: a real TCP listener on 127.0.0.1 with
// an ephemeral port, running on its own thread, so it can pace or stall a
// body while the client's event loop runs.
// It sends what the test scripts and records every byte the client sends.
#include "net/WireProtocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeServer {
public:
    // ipv6: listens on ::1 instead of 127.0.0.1.
    explicit FakeServer(bool ipv6 = false);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t Port() const { return m_port; }

    // Number of connections accepted so far.
    int Accepted() const;
    // When each connection was accepted, in order.
    std::vector<std::chrono::steady_clock::time_point> AcceptTimes() const;
    // True while the latest accepted connection is open on the server side.
    bool ClientConnected() const;

    // Queues bytes for the latest connection, written in order by the server thread.
    void SendBytes(std::string bytes);
    void SendFrame(std::uint8_t opcode, std::string_view text);
    // Sends the bytes split into pieces of `piece` bytes, each its own write
    // with a short pause, so the client sees them in separate segments.
    void SendInPieces(std::string bytes, std::size_t piece, int pauseMs = 2);
    // Closes the latest connection (orderly, FIN) after everything queued so far was sent.
    void CloseClient();
    // Resets the latest connection (RST) after everything queued so far was sent.
    void ResetClient();
    // Stops (false) or resumes reading what clients send, so that a client's
    // sends stall once the socket buffers are full.
    void SetReading(bool on);
    // Reads what clients send at most `bytes` at a time with a pause of
    // `pauseMs` after each read: a slow line from the client's side (0, 0:
    // as fast as it comes).
    void SetReadPace(std::size_t bytes, int pauseMs);

    // Everything the client sent on connection `index` (-1: the latest).
    std::string Received(int index = -1) const;
    // The frames the client sent on connection `index` (-1: the latest).
    std::vector<WireMessage> Frames(int index = -1) const;
    // Total bytes received on every connection.
    std::size_t ReceivedSize() const;
    // Waits until the server thread has written everything queued.
    bool Flush(int timeoutMs = 5000);

private:
    struct Command {
        enum Kind { Bytes, Pause, Close, Reset } kind;
        std::string bytes;
        int pauseMs = 0;
    };
    struct Connection {
        int fd = -1;
        std::string received;
        std::chrono::steady_clock::time_point accepted{};
    };
    void Run();
    void Wake();

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reading{true};
    std::atomic<std::size_t> m_readBytes{0};
    std::atomic<int> m_readPauseMs{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Command> m_commands;
    bool m_writing = false;
    std::vector<Connection> m_connections;
    std::thread m_thread;
};
