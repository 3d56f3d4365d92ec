/*
 * Turns the stored time-out into poll milliseconds: 1 s and 1500 microseconds give 1002, a
 * negative total gives 0.
 */
#include "net/archaic_socket.h"

#include <climits>

int archaic_socket::timeout_ms() const noexcept {
    int64_t ms = static_cast<int64_t>(timeout.seconds) * 1000;
    if (timeout.microseconds > 0) ms += (static_cast<int64_t>(timeout.microseconds) + 999) / 1000;
    if (ms < 0) return 0;
    if (ms > INT_MAX) return INT_MAX;
    return static_cast<int>(ms);
}
