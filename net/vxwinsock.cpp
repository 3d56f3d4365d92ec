/*
 * Tries to open one IPv4 stream socket and records success in ready.
 */
#include "net/vxwinsock.h"

#include <sys/socket.h>
#include <unistd.h>

vxwinsock::vxwinsock() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        ::close(fd);
        ready = 1;
    }
}
