// vxwinsock: the process's socket library guard, built once at start-up. POSIX sockets need
// no start-up; the guard checks that a stream socket can be opened. Writes use MSG_NOSIGNAL,
// so a peer that went away never raises SIGPIPE.
#pragma once

#include <cstdint>

class vxwinsock {
public:
    vxwinsock();
    vxwinsock(const vxwinsock&) = delete;
    vxwinsock& operator=(const vxwinsock&) = delete;
    ~vxwinsock() = default;

    uint16_t requested_version = 0x0101;
    uint8_t ready = 0;  // start-up shows phrase 171 and ends when this is 0
};
