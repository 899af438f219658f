#pragma once
// Login attempts weighed before a password is checked. A failed check slows
// down that account from that address (a delay that doubles with each
// failure, one check at a time) and, more gently, that account everywhere;
// other accounts from the same address are never held up, so a school
// behind one NAT address logs in while one pupil mistypes. Logins over the
// checking capacity wait their turn rather than being refused; such logins
// from places that have failed share only part of the capacity and come after
// the others. Refusals are counted and logged as a bounded summary.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class LoginGuard {
public:
    struct Limits {
        std::int64_t firstDelayMs = 250;        // after the first failure
        std::int64_t maxPairDelayMs = 60000;    // one account from one address
        std::int64_t maxAccountDelayMs = 8000;  // one account from anywhere
        std::int64_t forgetMs = 15 * 60 * 1000; // failures older than this are forgotten
        std::size_t capacity = 256;             // checks under way at once
        std::size_t perAddress = 32;            // of them from one address
    };
    explicit LoginGuard(Limits l) : m_limits(l) {}

    enum class Verdict {
        Go,     // to the password check now
        Wait,   // its turn comes: asked again later
        Refuse, // this account from this address must wait after failures
    };
    // `why` is the reason for the log when it may not go; `suspect` (the
    // account has failed lately) goes back with Done.
    Verdict Admit(const std::string& address, const std::string& account, std::int64_t nowMs,
                  const char*& why, bool& suspect);
    // The outcome of a check that was admitted (its connection may be gone).
    void Done(const std::string& address, const std::string& account, bool suspect, bool ok,
              std::int64_t nowMs);
    // Counts a refusal made outside Admit (a login that waited too long).
    void CountRefusal(const std::string& address, const char* why, std::int64_t nowMs);
    // One line per address with refusals since the last call ("N logins
    // refused in the last S s: reason"), at most kSummaryLines of them and
    // one line for the rest, however many addresses there are.
    std::vector<std::string> Summary(std::int64_t nowMs);
    static constexpr std::size_t kSummaryLines = 10;

private:
    struct Failures {
        int count = 0;
        std::int64_t lastFailMs = 0;
        std::int64_t nextCheckMs = 0; // an account that failed: checked once per delay
        std::size_t pending = 0;
    };
    struct Address {
        std::size_t pending = 0;
        long refused = 0;
        const char* why = "";
    };
    std::int64_t Delay(const Failures& f, std::int64_t cap) const;
    void Forget(std::int64_t nowMs);

    Limits m_limits;
    std::unordered_map<std::string, Address> m_addresses;
    std::unordered_map<std::string, Failures> m_pairs; // "address\naccount"
    std::unordered_map<std::string, Failures> m_accounts;
    std::size_t m_pending = 0;
    std::size_t m_pendingSuspect = 0;
    std::int64_t m_lastSummaryMs = 0;
    std::int64_t m_lastForgetMs = 0;
};
