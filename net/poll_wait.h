// One descriptor, one poll: retries after signals with the time that is left.
#pragma once

namespace net_detail {

// Waits for events on fd for at most timeout_ms. Returns the revents (> 0), 0 when the
// time ran out, -1 when poll failed (errno set).
int poll_one(int fd, short events, int timeout_ms);

}  // namespace net_detail
