/*
 * Keeps failure records per address and per account and uses them to admit or refuse a login
 * before its password is checked. Each Admit that returns true must be followed by one Done with
 * the same address and fromFailed value, because Done gives back the slots Admit took and records
 * the outcome. Refusals take no slot; they are counted per address until Summary reports and
 * resets them. Times come from the caller, so the calls must share one millisecond clock.
 */
#include "server/LoginGuard.h"

#include <algorithm>

// With the default 250 ms, failures one to three give 250, 500 and 1000 ms; the ninth would give
// 64000 and is cut to the address cap of 60000. Stopping at the cap also keeps the doubling from
// overflowing at high failure counts.
std::int64_t LoginGuard::Delay(const Record& r, std::int64_t cap) const {
    if (r.failures <= 0)
        return 0;
    std::int64_t d = m_limits.firstDelayMs;
    for (int i = 1; i < r.failures && d < cap; ++i)
        d *= 2;
    return std::min(d, cap);
}

// Sweeps at most every ten seconds, as it walks both maps. A record with a check pending or
// refusals not yet reported stays, since Done and Summary still need it.
void LoginGuard::Forget(std::int64_t nowMs) {
    if (nowMs - m_lastForgetMs < 10000)
        return;
    m_lastForgetMs = nowMs;
    auto sweep = [&](std::unordered_map<std::string, Record>& map) {
        for (auto it = map.begin(); it != map.end();)
            if (it->second.pending == 0 && it->second.refused == 0 &&
                nowMs - it->second.lastFailMs > m_limits.forgetMs)
                it = map.erase(it);
            else
                ++it;
    };
    sweep(m_addresses);
    sweep(m_accounts);
}

bool LoginGuard::Admit(const std::string& address, const std::string& account,
                       std::int64_t nowMs, const char*& why, bool& fromFailed) {
    Forget(nowMs);
    Record& a = m_addresses[address];
    const bool failedBefore = a.failures > 0;
    // Handed back to Done, because the failure count can change while the check runs and the same
    // counter must still be reduced.
    fromFailed = failedBefore;
    why = nullptr;
    if (failedBefore && nowMs - a.lastFailMs < Delay(a, m_limits.maxAddressDelayMs))
        why = "failed logins from this address, waiting";
    else if (a.pending >= (failedBefore ? 1 : m_limits.perAddress))
        why = "too many logins at once from this address";
    else if (m_pending >= m_limits.capacity)
        why = "too many logins at once";
    // A quarter of the capacity is kept for addresses without failures.
    else if (failedBefore && m_pendingFromFailed >= m_limits.capacity - m_limits.capacity / 4)
        why = "too many logins at once from addresses that failed";
    else if (failedBefore) {
        // An account under attack waits only for addresses that have failed:
        // its owner, from a clean address, still gets in.
        auto it = m_accounts.find(account);
        if (it != m_accounts.end() &&
            nowMs - it->second.lastFailMs < Delay(it->second, m_limits.maxAccountDelayMs))
            why = "failed logins for this account, waiting";
    }
    if (why) {
        // The first refusal after a summary starts the period that the next one reports.
        if (a.refused++ == 0 && m_lastSummaryMs == 0)
            m_lastSummaryMs = nowMs;
        a.why = why;
        return false;
    }
    ++a.pending;
    ++m_pending;
    if (failedBefore)
        ++m_pendingFromFailed;
    return true;
}

void LoginGuard::Done(const std::string& address, const std::string& account, bool fromFailed,
                      bool ok, std::int64_t nowMs) {
    Record& a = m_addresses[address];
    if (a.pending > 0)
        --a.pending;
    if (m_pending > 0)
        --m_pending;
    if (fromFailed && m_pendingFromFailed > 0)
        --m_pendingFromFailed;
    Record& acc = m_accounts[account];
    if (ok) {
        a.failures = 0;
        acc.failures = 0;
        return;
    }
    a.failures = std::min(a.failures + 1, 64);
    a.lastFailMs = nowMs;
    acc.failures = std::min(acc.failures + 1, 64);
    acc.lastFailMs = nowMs;
}

std::vector<std::string> LoginGuard::Summary(std::int64_t nowMs) {
    std::vector<std::string> out;
    if (m_lastSummaryMs == 0)
        return out;
    // Rounded up: 1000 ms gives 1 s, 1001 ms gives 2 s.
    const std::int64_t secs = std::max<std::int64_t>(1, (nowMs - m_lastSummaryMs + 999) / 1000);
    for (auto& [addr, r] : m_addresses)
        if (r.refused > 0) {
            out.push_back(addr + ": " + std::to_string(r.refused) + " login" +
                          (r.refused == 1 ? "" : "s") + " refused in the last " +
                          std::to_string(secs) + " s: " + r.why);
            r.refused = 0;
        }
    m_lastSummaryMs = 0;
    return out;
}
