/*
 * Listens on one TCP port and turns admitted connections into client objects. listen_on creates or
 * reuses the socket, and accept then polls it against a fixed deadline, passing each peer through
 * the checker. handle_ changes only under handle_lock_, so that interrupt can act from another
 * thread without hitting a descriptor that was just closed.
 */
#include "net/vx_inet_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "net/poll_wait.h"

vx_inet_server::~vx_inet_server() { close(); }

void vx_inet_server::close() {
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

// Shuts the socket down but leaves it open: the poll in accept wakes, while the descriptor number
// stays reserved until close.
void vx_inet_server::interrupt() {
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

bool vx_inet_server::listen_on(int listen_port) {
    port = listen_port;
    // A socket that is already open is used again; the family is applied only when a new one is
    // made.
    if (handle_ < 0) {
        const int fd = ::socket(family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ok = 0;
            error_code = NET_CANT_CREATE;
            return false;
        }
        const int on = 1;
        // Lets the port be bound while old connections on it are still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        std::lock_guard<std::mutex> guard(handle_lock_);
        handle_ = fd;
    }
    sockaddr_storage bound{};
    if (family == AF_INET6) {
        auto& b6 = reinterpret_cast<sockaddr_in6&>(bound);
        b6.sin6_family = AF_INET6;
        b6.sin6_addr = in6addr_any;
        b6.sin6_port = htons(static_cast<uint16_t>(listen_port));
    } else {
        auto& b4 = reinterpret_cast<sockaddr_in&>(bound);
        b4.sin_family = AF_INET;
        b4.sin_addr.s_addr = htonl(INADDR_ANY);
        b4.sin_port = htons(static_cast<uint16_t>(listen_port));
    }
    if (::bind(handle_, reinterpret_cast<const sockaddr*>(&bound), net_address::length(bound)) == 0 &&
        ::listen(handle_, backlog) == 0) {
        return true;
    }
    // A socket that failed to bind or listen is not reused for the next port.
    close();
    return false;
}

// Asks the system, because port holds only the number requested, which is 0 when the system was to
// pick.
int vx_inet_server::local_port() const {
    sockaddr_storage self{};
    socklen_t len = sizeof self;
    if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&self), &len) != 0) return -1;
    return net_address::port(self);
}

std::unique_ptr<vx_inet_client> vx_inet_server::accept() {
    using clock = std::chrono::steady_clock;
    if (handle_ < 0) return nullptr;
    // One deadline covers all rounds: with a time-out of 10 s, a peer rejected after 4 s leaves
    // about 6 s for the next poll. With no time left, a poll of 0 ms still picks up a connection
    // that is already waiting.
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms());
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        const int ready = net_detail::poll_one(handle_, POLLIN, left > 0 ? static_cast<int>(left) : 0);
        if (ready <= 0 || (ready & (POLLNVAL | POLLERR))) return nullptr;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(handle_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // The connection can vanish between poll and accept4; that is no failure of the
            // listener, so the wait goes on while time is left.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
                if (left <= 0) return nullptr;
                continue;
            }
            return nullptr;
        }
        if (checker.rejects_peer(peer)) {
            ::close(fd);
            ++refused;
            if (left <= 0) return nullptr;
            continue;
        }
        auto client = std::make_unique<vx_inet_client>();
        client->adopt(fd, peer);
        client->set_timeout(accept_timeout, 0);
        return client;
    }
}
