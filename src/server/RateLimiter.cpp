/*
 * Allowances are refilled on demand: taking a frame or trying to resume first adds what the
 * elapsed time earned, so no timer is needed. A failed take latches the throttled state, which
 * only TryResume clears. The start of a class-wide excess outlives that resume until CaughtUp
 * clears it, so repeated excesses can add up to a flood.
 */
#include "server/RateLimiter.h"

#include <algorithm>

void RateLimiter::Refill(const Limits& L, std::int64_t now) {
    if (m_atMs == 0) {
        m_frames = double(L.frameBurst);
        m_class = double(L.classFrameBurst);
        m_bytes = double(L.frameByteBurst);
        m_records = double(L.frameBurst);
    } else {
        // At a frameRate of 20, 250 ms add 5 frames; a balance below zero climbs back the same
        // way.
        const double dt = double(now - m_atMs) / 1000.0;
        m_frames = std::min(double(L.frameBurst), m_frames + dt * L.frameRate);
        m_class = std::min(double(L.classFrameBurst), m_class + dt * L.classFrameRate);
        m_bytes = std::min(double(L.frameByteBurst), m_bytes + dt * double(L.frameByteRate));
        m_records = std::min(double(L.frameBurst), m_records + dt * L.frameRate);
    }
    m_atMs = now;
}

void RateLimiter::Throttle(bool classWide, std::int64_t now) {
    if (m_throttled)
        return;
    m_throttled = true;
    m_classWide = classWide;
    if (classWide && m_sinceMs == 0)
        m_sinceMs = now;
}

bool RateLimiter::TakeFrame(const Limits& L, bool classWide, std::size_t bytes, std::int64_t now) {
    Refill(L, now);
    const bool classOk = !classWide || m_class >= 1;
    // Everything is tested before anything is taken, so a refused frame costs no allowance.
    if (m_frames >= 1 && classOk && m_bytes >= double(bytes)) {
        m_frames -= 1;
        m_class -= classWide ? 1 : 0;
        m_bytes -= double(bytes);
        return true;
    }
    Throttle(!classOk, now);
    return false;
}

bool RateLimiter::TakeRecords(const Limits& L, std::uint64_t records, std::int64_t now) {
    if (records == 0)
        return true;
    Refill(L, now);
    // Taken even when short: 3 left less 5 leaves -2, a debt to refill before resuming.
    m_records -= double(records);
    if (m_records >= 0)
        return true;
    Throttle(false, now);
    return false;
}

void RateLimiter::Charge(double frames, double bytes) {
    m_frames -= frames;
    m_bytes -= bytes;
}

RateLimiter::Resume RateLimiter::TryResume(const Limits& L, std::int64_t now) {
    if (!m_throttled)
        return Resume::Go;
    if (m_classWide && now - m_sinceMs > std::int64_t(L.floodTimeoutSec) * 1000)
        return Resume::Flood;
    Refill(L, now);
    // Refill caps m_bytes at the burst, so waiting for a larger maxFrameBytes would never end.
    const double largest =
        double(std::min<std::int64_t>(L.frameByteBurst, std::int64_t(L.maxFrameBytes)));
    if (m_frames < 1 || (m_classWide && m_class < 1) || m_bytes < largest || m_records < 1)
        return Resume::Wait;
    m_throttled = false;
    return Resume::Go;
}

void RateLimiter::CaughtUp() {
    if (!m_throttled)
        m_sinceMs = 0;
}
