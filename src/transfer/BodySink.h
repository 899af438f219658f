#pragma once
// CBodySink: where the raw bytes that follow a frame go while they arrive.
// A handler whose frame announces a body hands a sink to the session
// (CSession::ReceiveBody) as its last step and returns; the session feeds
// the sink from the readable socket, slice by slice, and runs the sink's End
// (the rest of the handler) once the body is whole, cancelled or cut. The
// frames behind the body wait in the decoder until then, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>

// The slowest a body may arrive: this many bytes a second, counted over
// every span of the wait limit (g_bodyStallMs; 30 KiB in 30 s). A body that
// trickles more slowly is cut like a stalled one; any real line is far faster.
inline constexpr std::int64_t kMinBodyRate = 1024;

// The rate rule of a received body: a span of the wait limit must bring
// kMinBodyRate bytes a second; each time a span's worth has come, the clock
// starts afresh.
class CBodyPace {
public:
    explicit CBodyPace(int limitMs = 0) : m_spanBytes(SpanBytes(limitMs)) {}
    // Counts arrived bytes; true when a span's worth has come since the clock
    // last started (it starts again now).
    bool Count(std::int64_t n) {
        m_bytes += n;
        if (m_bytes < m_spanBytes)
            return false;
        m_bytes = 0;
        return true;
    }
    static std::int64_t SpanBytes(int limitMs) {
        return limitMs <= 0 ? 1 : std::max<std::int64_t>(1, kMinBodyRate * limitMs / 1000);
    }

private:
    std::int64_t m_spanBytes;
    std::int64_t m_bytes = 0;
};

// How a received body ended.
enum class BodyEnd {
    Whole,     // every byte arrived and was kept
    Cancelled, // the user's Cancel: the rest was taken off the stream and thrown away
    Cut,       // the connection closed or the body stalled before its last byte
    Unstored,  // every byte arrived, but the store could not keep them (a full disk)
};

class CBodySink {
public:
    virtual ~CBodySink() = default;
    // How many bytes it can take next (at least 1 until it is complete).
    virtual std::size_t Wanted() const = 0;
    // Takes the next bytes of the stream, at most Wanted() of them.
    virtual void Take(const char* data, std::size_t n) = 0;
    virtual bool Complete() const = 0;
    // The user cancelled: what follows is still taken off the stream (the
    // protocol has no way to skip it) but nothing more is kept.
    virtual void Discard() = 0;
    // Runs once, when the body is complete (Whole or Cancelled) or cut.
    virtual void End(BodyEnd how) = 0;
};
