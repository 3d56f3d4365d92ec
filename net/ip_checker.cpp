/*
 * Decides whether a peer may connect, using address and mask pairs for IPv4 and one stored address
 * for IPv6. The text form of admit_only replaces both, so the two families never stay admitted
 * side by side.
 */
#include "net/ip_checker.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

bool ip_checker::rejects(uint32_t address) const noexcept {
    if (pairs.empty()) return false;
    if ((address & required) != required) return true;
    for (auto p = pairs.rbegin(); p != pairs.rend(); ++p) {
        if ((address & p->mask) == p->address) return false;
    }
    return true;
}

bool ip_checker::admit_only(const char* address) {
    if (!address) return false;
    in_addr a{};
    if (inet_pton(AF_INET, address, &a) == 1) {
        admit_only(a.s_addr);
        only_v6.clear();
        return true;
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, address, &a6) != 1) return false;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        uint32_t v4 = 0;
        std::memcpy(&v4, a6.s6_addr + 12, 4);
        admit_only(v4);
        only_v6.clear();
        return true;
    }
    // No IPv4 address has every bit of 255.255.255.255 and is a real peer: IPv4 is shut.
    pairs.assign(1, pair{0xFFFFFFFFu, 0xFFFFFFFFu});
    only_v6.assign(reinterpret_cast<const char*>(a6.s6_addr), 16);
    return true;
}

bool ip_checker::rejects_peer(const sockaddr_storage& peer) const {
    if (peer.ss_family == AF_INET) return rejects(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr);
    if (peer.ss_family != AF_INET6) return true;
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        uint32_t v4 = 0;
        std::memcpy(&v4, a6.s6_addr + 12, 4);
        return rejects(v4);
    }
    // A stored IPv6 address decides alone; the pairs are not consulted.
    if (!only_v6.empty()) return std::memcmp(only_v6.data(), a6.s6_addr, 16) != 0;
    if (pairs.empty()) return false;
    for (const pair& p : pairs)
        if (p.mask == 0 && required == 0) return false;
    return true;
}
