/*
 * Polls one descriptor against a fixed steady-clock deadline, so signals do not stretch the wait:
 * 1000 ms interrupted after 400 goes on with about 600.
 */
#include "net/poll_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace net_detail {

int poll_one(int fd, short events, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    int wait = timeout_ms;
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0) return p.revents ? p.revents : events;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        // Past the deadline, a last poll with 0 still reports an event already there.
        wait = left > 0 ? static_cast<int>(left) : 0;
    }
}

}  // namespace net_detail
