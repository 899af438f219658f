#pragma once
// How many TLS handshakes each address may start: a token bucket per
// address key (AddressKey: an IPv4 address, or an IPv6 /64), `rate` a second
// with a burst of `burst`. One address then cannot keep the handshake
// threads to itself, however fast it connects. A plain value: it reads no
// clock and knows no socket.
//
// Its memory is bounded: an address whose bucket is full again is as good as
// one never seen and is forgotten (Forget); past `maxTracked` addresses that
// are not, a new one is not limited here (the connections per address and in
// all still are), so a scan from many addresses cannot grow the table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class HandshakeAllowance {
public:
    static constexpr std::size_t kMaxTracked = 4096;
    HandshakeAllowance(double rate, double burst, std::size_t maxTracked = kMaxTracked)
        : m_rate(rate), m_burst(burst), m_max(maxTracked) {}
    // Room for one more handshake from `key` now (nothing is taken).
    bool Allows(const std::string& key, std::int64_t nowMs) const;
    // Takes one handshake's token; false when `key` has none left.
    bool Take(const std::string& key, std::int64_t nowMs);
    // Drops the addresses whose bucket has filled up again.
    void Forget(std::int64_t nowMs);
    std::size_t Tracked() const { return m_buckets.size(); }

private:
    struct Bucket {
        double tokens = 0;
        std::int64_t atMs = 0;
    };
    double Level(const Bucket& b, std::int64_t nowMs) const;
    double m_rate, m_burst;
    std::size_t m_max;
    std::unordered_map<std::string, Bucket> m_buckets;
};
