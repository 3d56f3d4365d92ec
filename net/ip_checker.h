// ip_checker: which peer addresses a listening socket admits, as (address, mask) pairs.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

class ip_checker {
public:
    struct pair {
        uint32_t address;  // network order
        uint32_t mask;     // network order
    };

    // True when the address (network order) is not admitted: it lacks a bit of the required
    // mask, or no pair matches it (pairs tried from last to first). An empty list admits all.
    bool rejects(uint32_t address) const noexcept;

    // Admits exactly one address (mask 255.255.255.255); the data connection of active mode
    // uses it so that only the control connection's peer may connect.
    void admit_only(uint32_t address) { pairs.assign(1, pair{address, 0xFFFFFFFFu}); }
    // The same from a dotted quad or an IPv6 address; false (list unchanged) when the text is
    // neither. Admitting one IPv6 address admits no IPv4 peer, and the other way round.
    bool admit_only(const char* address);
    // Back to the state at construction: the single pair (0, 0), every address admitted.
    void admit_all() {
        pairs.assign(1, pair{0, 0});
        only_v6.clear();
    }
    // A peer of either family: IPv4 (and v4-mapped IPv6) by the pairs; other IPv6 peers only
    // when they are the one admitted IPv6 address, or when the pairs admit every address.
    bool rejects_peer(const sockaddr_storage& peer) const;
    void add(uint32_t address, uint32_t mask) { pairs.push_back(pair{address, mask}); }

    std::vector<pair> pairs{pair{0, 0}};
    uint32_t required = 0;  // bits every admitted address must have (network order)
    std::string only_v6;    // the 16 bytes of the one admitted IPv6 address; empty = none
};
