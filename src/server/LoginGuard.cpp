/*
 * Decides whether a login may go to its password check, must wait its turn or is refused, from
 * failures kept per account and address pair and per account, and from counts of checks under way.
 * Admit reserves a place when it answers Go, and Done gives it back and records the outcome, so
 * each Go needs exactly one Done with the same address, account and suspect flag. Refusals gather
 * per address until Summary reports and clears them. Times are the caller's milliseconds, and
 * nothing here locks.
 */
#include "server/LoginGuard.h"

#include <algorithm>

// With the default limits, one failure gives 250 ms, two 500 and nine 64000, cut to the pair cap
// of 60000. Doubling stops once the cap is reached, so a high count cannot overflow.
std::int64_t LoginGuard::Delay(const Failures& f, std::int64_t cap) const {
    if (f.count <= 0)
        return 0;
    std::int64_t d = m_limits.firstDelayMs;
    for (int i = 1; i < f.count && d < cap; ++i)
        d *= 2;
    return std::min(d, cap);
}

// Sweeps at most once in 10 seconds, since it walks all three maps. Entries with a check under way
// stay, and so do addresses whose refusals Summary has yet to report.
void LoginGuard::Forget(std::int64_t nowMs) {
    if (nowMs - m_lastForgetMs < 10000)
        return;
    m_lastForgetMs = nowMs;
    auto sweep = [&](std::unordered_map<std::string, Failures>& map) {
        for (auto it = map.begin(); it != map.end();)
            if (it->second.pending == 0 &&
                (it->second.count == 0 || nowMs - it->second.lastFailMs > m_limits.forgetMs))
                it = map.erase(it);
            else
                ++it;
    };
    sweep(m_pairs);
    sweep(m_accounts);
    for (auto it = m_addresses.begin(); it != m_addresses.end();)
        if (it->second.pending == 0 && it->second.refused == 0)
            it = m_addresses.erase(it);
        else
            ++it;
}

LoginGuard::Verdict LoginGuard::Admit(const std::string& address, const std::string& account,
                                      std::int64_t nowMs, const char*& why, bool& suspect) {
    // Comes before the lookups, because erasing an entry would invalidate an iterator to it.
    Forget(nowMs);
    const std::string pairKey = address + "\n" + account;
    auto p = m_pairs.find(pairKey);
    auto acc = m_accounts.find(account);
    const bool pairFailed = p != m_pairs.end() && p->second.count > 0;
    const bool accountFailed = acc != m_accounts.end() && acc->second.count > 0;
    suspect = pairFailed || accountFailed;
    why = nullptr;
    // After a failure the pair gets one check at a time: while one is pending its result is
    // unknown, so another is refused even if the delay has passed.
    if (pairFailed && (nowMs - p->second.lastFailMs < Delay(p->second, m_limits.maxPairDelayMs) ||
                       p->second.pending > 0)) {
        why = "failed logins for this account from this address, waiting";
        Address& a = m_addresses[address];
        // The first refusal since the last summary starts the period that Summary reports; 0 means
        // none has begun.
        if (a.refused++ == 0 && m_lastSummaryMs == 0)
            m_lastSummaryMs = nowMs;
        a.why = why;
        return Verdict::Refuse;
    }
    auto addr = m_addresses.find(address);
    const std::size_t fromHere = addr == m_addresses.end() ? 0 : addr->second.pending;
    if (accountFailed && nowMs < acc->second.nextCheckMs)
        why = "failed logins for this account, checked once in a while";
    else if (fromHere >= m_limits.perAddress)
        why = "many logins at once from this address";
    else if (m_pending >= m_limits.capacity)
        why = "many logins at once";
    // A quarter of the capacity is kept for accounts without failures.
    else if (suspect && m_pendingSuspect >= m_limits.capacity - m_limits.capacity / 4)
        why = "many logins at once for accounts that failed";
    // Nothing was reserved, so a waiting login must not be passed to Done.
    if (why)
        return Verdict::Wait;
    ++m_addresses[address].pending;
    ++m_pairs[pairKey].pending;
    ++m_pending;
    if (suspect)
        ++m_pendingSuspect;
    // Moved on at admission, not at the outcome, so logins from many addresses cannot all be
    // checked while the first is still under way.
    if (accountFailed)
        acc->second.nextCheckMs = nowMs + Delay(acc->second, m_limits.maxAccountDelayMs);
    return Verdict::Go;
}

void LoginGuard::Done(const std::string& address, const std::string& account, bool suspect,
                      bool ok, std::int64_t nowMs) {
    if (auto a = m_addresses.find(address); a != m_addresses.end() && a->second.pending > 0)
        --a->second.pending;
    if (m_pending > 0)
        --m_pending;
    if (suspect && m_pendingSuspect > 0)
        --m_pendingSuspect;
    Failures& p = m_pairs[address + "\n" + account];
    if (p.pending > 0)
        --p.pending;
    Failures& acc = m_accounts[account];
    // Success clears this pair and the account as a whole; the account's failures from other
    // addresses stay in their own pairs.
    if (ok) {
        p.count = 0;
        acc.count = 0;
        return;
    }
    p.count = std::min(p.count + 1, 64);
    p.lastFailMs = nowMs;
    acc.count = std::min(acc.count + 1, 64);
    acc.lastFailMs = nowMs;
    // Keeps the later time if Admit has already set one beyond this delay.
    acc.nextCheckMs = std::max(acc.nextCheckMs, nowMs + Delay(acc, m_limits.maxAccountDelayMs));
}

// Only the pointer `why` is kept, so its text must live until Summary has used it.
void LoginGuard::CountRefusal(const std::string& address, const char* why, std::int64_t nowMs) {
    Address& a = m_addresses[address];
    if (a.refused++ == 0 && m_lastSummaryMs == 0)
        m_lastSummaryMs = nowMs;
    a.why = why;
}

std::vector<std::string> LoginGuard::Summary(std::int64_t nowMs) {
    std::vector<std::string> out;
    if (m_lastSummaryMs == 0)
        return out;
    // Rounded up and at least 1: 2001 ms is reported as 3 s.
    const std::int64_t secs = std::max<std::int64_t>(1, (nowMs - m_lastSummaryMs + 999) / 1000);
    // The pointers to the map's keys stay valid, as nothing is inserted or erased before they are
    // used.
    std::vector<std::pair<long, const std::string*>> refused;
    for (auto& [addr, a] : m_addresses)
        if (a.refused > 0)
            refused.emplace_back(a.refused, &addr);
    std::sort(refused.begin(), refused.end(),
              [](const auto& x, const auto& y) { return x.first > y.first; });
    long rest = 0;
    for (std::size_t i = 0; i < refused.size(); ++i) {
        Address& a = m_addresses[*refused[i].second];
        if (i < kSummaryLines)
            out.push_back(*refused[i].second + ": " + std::to_string(a.refused) + " login" +
                          (a.refused == 1 ? "" : "s") + " refused in the last " +
                          std::to_string(secs) + " s: " + a.why);
        else
            rest += a.refused;
        // Cleared for unlisted addresses too, so that Forget can drop them.
        a.refused = 0;
    }
    if (refused.size() > kSummaryLines)
        out.push_back(std::to_string(refused.size() - kSummaryLines) + " more addresses: " +
                      std::to_string(rest) + " logins refused in the last " +
                      std::to_string(secs) + " s");
    m_lastSummaryMs = 0;
    return out;
}
