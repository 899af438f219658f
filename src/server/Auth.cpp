/*
 * Hashes and checks passwords with libsodium's Argon2id and moves the slow checks onto worker
 * threads. Submit queues a job, a worker in Run verifies it and wipes its password, and Take
 * collects the outcome from m_done. m_mu guards both queues and m_stop but is not held while
 * hashing. InitCrypto must succeed before the rest is used.
 */
#include "server/Auth.h"

#include <cstdio>
#include <sodium.h>
#include <unistd.h>

bool InitCrypto() {
    // sodium_init returns 1 when already initialised, so repeated calls succeed too.
    return sodium_init() >= 0;
}

// Returns an empty string on failure, such as too little memory; VerifyPassword rejects an empty
// hash.
std::string HashPassword(const std::string& password, bool minimalCost) {
    char out[crypto_pwhash_STRBYTES];
    const auto ops = minimalCost ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const auto mem = minimalCost ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return out;
}

bool VerifyPassword(const std::string& hash, const std::string& password) {
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    // Zero-filled, so the copied hash stays NUL-terminated.
    char buf[crypto_pwhash_STRBYTES] = {};
    hash.copy(buf, hash.size());
    return crypto_pwhash_str_verify(buf, password.data(), password.size()) == 0;
}

// Copies the cost settings of `like`, so verifying against either takes similar work:
// "$m=65536,t=2" gives 2 passes and 67108864 bytes. Unreadable settings leave the interactive
// defaults.
std::string DummyHashLike(const std::string& like) {
    unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
    std::size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    // "$argon2id$v=19$m=<KiB>,t=<passes>,p=1$..."
    unsigned long m = 0, t = 0;
    if (const auto at = like.find("$m="); at != std::string::npos &&
        std::sscanf(like.c_str() + at, "$m=%lu,t=%lu", &m, &t) == 2 && m > 0 && t > 0) {
        ops = t;
        mem = std::size_t(m) * 1024;
    }
    char out[crypto_pwhash_STRBYTES];
    const std::string pw = RandomPassword(24);
    if (crypto_pwhash_str_alg(out, pw.data(), pw.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13) !=
        0)
        return HashPassword(pw);
    return out;
}

void Scrub(std::string& s) {
    // Wipe before clear(), which sets the size to 0 and need not erase the bytes.
    if (!s.empty())
        sodium_memzero(s.data(), s.size());
    s.clear();
}

std::string RandomPassword(int length) {
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzACDEFGHJKLMNPQRTUVWXY3479";
    std::string out;
    for (int i = 0; i < length; ++i)
        out += kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    return out;
}

AuthPool::AuthPool(int workers) {
    for (int i = 0; i < workers; ++i)
        m_threads.emplace_back([this] { Run(); });
}

AuthPool::~AuthPool() {
    {
        std::lock_guard lock(m_mu);
        m_stop = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads)
        t.join();
    // Workers stop without draining the queues, so leftover passwords are wiped here; after the
    // joins no lock is needed.
    for (auto* q : {&m_in, &m_inLater})
        for (auto& j : *q)
            Scrub(j.password);
}

void AuthPool::Submit(Job job) {
    if (m_threads.empty()) { // synchronous mode
        job.ok = VerifyPassword(job.hash, job.password);
        Scrub(job.password);
        m_done.Post(std::move(job));
        return;
    }
    {
        std::lock_guard lock(m_mu);
        (job.later ? m_inLater : m_in).push_back(std::move(job));
    }
    m_cv.notify_one();
}

std::vector<AuthPool::Job> AuthPool::Take() {
    return m_done.Take();
}

void AuthPool::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mu);
            m_cv.wait(lock, [&] { return m_stop || !m_in.empty() || !m_inLater.empty(); });
            if (m_stop)
                return;
            // Jobs marked `later` run only when m_in is empty.
            auto& q = m_in.empty() ? m_inLater : m_in;
            job = std::move(q.front());
            q.pop_front();
        }
        job.ok = VerifyPassword(job.hash, job.password);
        Scrub(job.password);
        m_done.Post(std::move(job));
    }
}
