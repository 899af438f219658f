#pragma once
// One connection's allowances (token buckets): frames, class-wide frames,
// frame bytes and TLS records, refilled with time. A plain value: it knows
// no socket and reads no clock, so it is tested alone.
#include "server/Config.h"

#include <cstddef>
#include <cstdint>

class RateLimiter {
public:
    // Takes the allowance for one frame of `bytes` bytes; false when the
    // connection is over its rate (it is then throttled).
    bool TakeFrame(const Limits& l, bool classWide, std::size_t bytes, std::int64_t nowMs);
    // Counts `records` more TLS records; false when that put the connection
    // over its allowance (it is then throttled).
    bool TakeRecords(const Limits& l, std::uint64_t records, std::int64_t nowMs);
    // Fan-out charged to the member whose frame caused it. The allowance may
    // go below zero: the member then waits until it is back.
    void Charge(double frames, double bytes);

    enum class Resume { Wait, Go, Flood };
    // A throttled connection goes on when every allowance has room for a
    // frame, the largest included; one over the class-wide allowance for
    // longer than the flood time-out is a flood (too many relayed frames
    // are only taken more slowly, never a flood).
    Resume TryResume(const Limits& l, std::int64_t nowMs);
    // Its input ran dry: a later excess starts a new count towards a flood.
    void CaughtUp();

    bool Throttled() const { return m_throttled; }
    bool ThrottledClassWide() const { return m_classWide; }
    double FrameTokens() const { return m_frames; }
    double ByteTokens() const { return m_bytes; }

private:
    void Refill(const Limits& l, std::int64_t nowMs);
    void Throttle(bool classWide, std::int64_t nowMs);
    double m_frames = 0, m_class = 0, m_bytes = 0;
    double m_records = 0; // TLS records, at the frames' rate
    std::int64_t m_atMs = 0; // 0: a full allowance
    bool m_throttled = false;
    bool m_classWide = false;      // by the class-wide allowance: a flood
    std::int64_t m_sinceMs = 0;    // over the class-wide allowance since; 0: keeping up
};
