// The part shared by client and listening sockets: the wait used by every poll, the port,
// and the result code of the last failure.
#pragma once

#include <cstdint>

// Result codes of the socket layer and of the line reader.
constexpr int NET_TIMED_OUT = 1000;           // a wait ran out (connect, send, receive)
constexpr int NET_CANT_CREATE = 1001;         // the system refused to create a socket
constexpr int NET_CANT_RESOLVE = 1002;        // no address for the host
constexpr int NET_CANT_READ = 1003;           // the connection was reset, aborted, shut down ...
constexpr int NET_CANT_WRITE = 1004;          // a write failed
constexpr int NET_STARTUP_FAILED = 1099;      // the socket library could not be started
constexpr int NET_UNKNOWN = 1100;             // any other socket failure
constexpr int NET_CONNECT_FAILED_BASE = 100000;  // + errno: the connect wait itself failed
constexpr int LINE_BUFFER_FULL = 2003;        // the line reader's buffer grew past its limit
constexpr int LINE_END_OF_INPUT = 2004;       // the peer closed before a line ended
constexpr int LINE_TOO_LONG = 2005;           // a line reached max_line bytes

struct socket_timeout {
    int32_t seconds = 60;
    int32_t microseconds = 0;
};

class archaic_socket {
public:
    // Sets the wait used by every later poll of this object.
    void set_timeout(int seconds, int microseconds) noexcept {
        timeout.seconds = seconds;
        timeout.microseconds = microseconds;
    }
    // The time-out as poll milliseconds (rounded up, never negative).
    int timeout_ms() const noexcept;

    int32_t ok = 1;          // cleared when a socket cannot be created or a host not resolved
    socket_timeout timeout;  // 60 s by default
    int32_t port = 0;        // the port a server listens on
    int32_t error_code = 0;  // last failure, 0 = none; never cleared by this layer
};
