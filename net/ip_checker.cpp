#include "net/ip_checker.h"

#include <arpa/inet.h>

bool ip_checker::rejects(uint32_t address) const noexcept {
    if (pairs.empty()) return false;
    if ((address & required) != required) return true;
    for (auto p = pairs.rbegin(); p != pairs.rend(); ++p) {
        if ((address & p->mask) == p->address) return false;
    }
    return true;
}

bool ip_checker::admit_only(const char* dotted_quad) {
    in_addr a{};
    if (!dotted_quad || inet_pton(AF_INET, dotted_quad, &a) != 1) return false;
    admit_only(a.s_addr);
    return true;
}
