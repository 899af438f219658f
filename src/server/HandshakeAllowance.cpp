/*
 * Keeps a token bucket per key without a timer: a bucket stores its tokens and when they were
 * counted, and the refill is worked out on demand. Allows only looks, Take also spends.
 */
#include "server/HandshakeAllowance.h"

#include <algorithm>

double HandshakeAllowance::Level(const Bucket& b, std::int64_t nowMs) const {
    // At a rate of 2, 500 ms give back one token; a clock that steps back gives none.
    const double refilled = double(std::max<std::int64_t>(0, nowMs - b.atMs)) * m_rate / 1000.0;
    return std::min(m_burst, b.tokens + refilled);
}

bool HandshakeAllowance::Allows(const std::string& key, std::int64_t nowMs) const {
    const auto it = m_buckets.find(key);
    return it == m_buckets.end() || Level(it->second, nowMs) >= 1.0;
}

bool HandshakeAllowance::Take(const std::string& key, std::int64_t nowMs) {
    auto it = m_buckets.find(key);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= m_max)
            Forget(nowMs);
        if (m_buckets.size() >= m_max)
            return true; // not tracked: see the header
        it = m_buckets.emplace(key, Bucket{m_burst, nowMs}).first;
    }
    Bucket& b = it->second;
    // Stored even when the answer is no: the fraction refilled so far is kept, so repeated tries
    // don't delay the next token.
    b.tokens = Level(b, nowMs);
    b.atMs = nowMs;
    if (b.tokens < 1.0)
        return false;
    b.tokens -= 1.0;
    return true;
}

void HandshakeAllowance::Forget(std::int64_t nowMs) {
    for (auto it = m_buckets.begin(); it != m_buckets.end();)
        if (Level(it->second, nowMs) >= m_burst)
            it = m_buckets.erase(it);
        else
            ++it;
}
