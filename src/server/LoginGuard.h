#pragma once
// Login attempts weighed before a password is checked: an address or an
// account with recent failures waits a delay that doubles with each failure,
// an address that has failed has one check at a time, and such addresses
// share only part of the checking capacity (and are checked after the
// others), so wrong passwords from a few places never keep everyone else out.
// Refusals made here are counted and logged as one line per address.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class LoginGuard {
public:
    struct Limits {
        std::int64_t firstDelayMs = 250;       // after the first failure
        std::int64_t maxAddressDelayMs = 60000; // doubling stops here
        std::int64_t maxAccountDelayMs = 30000;
        std::int64_t forgetMs = 15 * 60 * 1000; // failures older than this are forgotten
        std::size_t capacity = 256;             // checks waiting at once
        std::size_t perAddress = 32;            // of them from one address
    };
    explicit LoginGuard(Limits l) : m_limits(l) {}

    // Whether a login may go to the password check now. `why` is the reason
    // for the log when it may not; `fromFailed` goes back with Done.
    bool Admit(const std::string& address, const std::string& account, std::int64_t nowMs,
               const char*& why, bool& fromFailed);
    // The outcome of a check that was admitted (its connection may be gone).
    void Done(const std::string& address, const std::string& account, bool fromFailed, bool ok,
              std::int64_t nowMs);
    // One line per address with refusals since the last call ("N logins
    // refused in the last S s: reason").
    std::vector<std::string> Summary(std::int64_t nowMs);

private:
    struct Record {
        int failures = 0;
        std::int64_t lastFailMs = 0;
        std::size_t pending = 0;
        long refused = 0;
        const char* why = "";
    };
    std::int64_t Delay(const Record& r, std::int64_t cap) const;
    void Forget(std::int64_t nowMs);

    Limits m_limits;
    std::unordered_map<std::string, Record> m_addresses;
    std::unordered_map<std::string, Record> m_accounts;
    std::size_t m_pending = 0;
    std::size_t m_pendingFromFailed = 0;
    std::int64_t m_lastSummaryMs = 0;
    std::int64_t m_lastForgetMs = 0;
};
