#pragma once
// Password hashing (Argon2id, libsodium) and the worker threads that verify
// logins away from the network loop.
#include "server/HandBack.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

bool InitCrypto();
// Cost: "interactive" (default) or "min" (tests and load generation only).
std::string HashPassword(const std::string& password, bool minimalCost = false);
bool VerifyPassword(const std::string& hash, const std::string& password);
// A hash of a random password with the same cost as `like` (an account's
// hash): checking a login for an unknown name against it takes as long as
// checking a wrong password.
std::string DummyHashLike(const std::string& like);
// Overwrites the bytes of a password before it is freed.
void Scrub(std::string& s);
std::string RandomPassword(int length);

// Verifies on worker threads; results are collected with Take() on the loop
// thread after the wake-up descriptor becomes readable.
class AuthPool {
public:
    struct Job {
        std::uint64_t connId = 0;
        std::string hash;
        std::string password;
        bool ok = false;
        bool later = false; // from an address that has failed: checked after the others
    };
    explicit AuthPool(int workers);
    ~AuthPool();
    int WakeFd() const { return m_done.WakeFd(); }
    void Submit(Job job);
    std::vector<Job> Take();

private:
    void Run();
    std::mutex m_mu;
    std::condition_variable m_cv;
    std::deque<Job> m_in, m_inLater;
    std::vector<std::thread> m_threads;
    bool m_stop = false;
    HandBack<Job> m_done;
};
