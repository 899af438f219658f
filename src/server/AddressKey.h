#pragma once
// What the per-address limits count as one address: an IPv4 address as it
// is, an IPv6 address by its /64 prefix ("2001:db8:1:2::/64"). A /64 is one
// host's or one network's share (SLAAC hands every host of a network its own
// addresses in it, privacy extensions change them at will), so a client
// gets a fresh address of its /64 for free and exact addresses would give it
// a fresh budget each time; a larger prefix (a /56 or /48 is what a site or
// a household is given) is not counted as one, so neighbouring networks
// never share a budget.
#include <arpa/inet.h>
#include <cstring>
#include <string>

inline std::string AddressKey(const std::string& address) {
    in6_addr a{};
    if (inet_pton(AF_INET6, address.c_str(), &a) != 1)
        return address; // IPv4, or anything else: as it is
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&a)) { // an IPv4 client on an IPv6 socket
        inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
        return text;
    }
    std::memset(a.s6_addr + 8, 0, 8);
    inet_ntop(AF_INET6, &a, text, sizeof text);
    return std::string(text) + "/64";
}
