// ip_checker: which peer addresses a listening socket admits, as (address, mask) pairs.
#pragma once

#include <cstdint>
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
    // The same from a dotted quad; false (list unchanged) when the text is not one.
    bool admit_only(const char* dotted_quad);
    // Back to the state at construction: the single pair (0, 0), every address admitted.
    void admit_all() { pairs.assign(1, pair{0, 0}); }
    void add(uint32_t address, uint32_t mask) { pairs.push_back(pair{address, mask}); }

    std::vector<pair> pairs{pair{0, 0}};
    uint32_t required = 0;  // bits every admitted address must have (network order)
};
