#include "net/vxsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "net/poll_wait.h"

using net_detail::poll_one;

namespace {

std::atomic<int64_t> lookup_count{0};

void dotted(const in_addr& address, vxval& out) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, text, sizeof text)) {
        out.assign(text);
    } else {
        out.assign("");
    }
}

bool is_reset(int e) {
    switch (e) {
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case ENOTCONN:
        case ESHUTDOWN:
        case ETIMEDOUT:
        case EPIPE:
            return true;
        default:
            return false;
    }
}

}  // namespace

int64_t vxsocket::name_lookups() noexcept { return lookup_count.load(); }

vxsocket::~vxsocket() {
    tls_.reset();
    close_handle();
}

bool vxsocket::create() {
    if (handle_ >= 0) return true;
    // Non-blocking for good: every wait is a poll with this object's time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ok = 0;
        error_code = NET_CANT_CREATE;
        return false;
    }
    std::lock_guard<std::mutex> guard(handle_lock_);
    handle_ = fd;
    return true;
}

void vxsocket::adopt(int fd, const sockaddr_in& peer) {
    tls_.reset();
    close_handle();
    std::lock_guard<std::mutex> guard(handle_lock_);
    handle_ = fd;
    remote = peer;
}

bool vxsocket::resolve(int port, const char* host) {
    remote = sockaddr_in{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    if (host && *host) {
        if (inet_pton(AF_INET, host, &remote.sin_addr) == 1) return true;
        ++lookup_count;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
            for (const addrinfo* a = found; a; a = a->ai_next) {
                if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
                    remote.sin_addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
                    freeaddrinfo(found);
                    return true;
                }
            }
        }
        if (found) freeaddrinfo(found);
    }
    ok = 0;
    error_code = NET_CANT_RESOLVE;
    return false;
}

bool vxsocket::connect() {
    if (!create()) return false;
    int err = 0;
    if (::connect(handle_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0) return true;
    if (errno == EINPROGRESS || errno == EINTR) {
        const int ready = poll_one(handle_, POLLOUT, connect_wait_ms);
        if (ready == 0) {
            error_code = NET_TIMED_OUT;
            close_handle();
            return false;
        }
        if (ready < 0) {
            err = errno;
        } else {
            // Writable or failed: the pending error tells which (a refusal shows up here).
            socklen_t len = sizeof err;
            if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0 && (ready & (POLLERR | POLLHUP | POLLNVAL))) err = ECONNREFUSED;
        }
        if (err == 0) return true;
    } else {
        err = errno;
    }
    error_code = NET_CONNECT_FAILED_BASE + err;
    close_handle();
    return false;
}

int64_t vxsocket::send(const void* bytes, int64_t length) {
    if (length <= 0 || handle_ < 0 || !bytes) return -1;
    if (tls_) {
        int code = 0;
        const int64_t n = tls_->write(bytes, length, timeout_ms(), code);
        if (n < 0) error_code = code ? code : NET_CANT_WRITE;
        return n;
    }
    const size_t amount = static_cast<size_t>(std::min<int64_t>(length, INT_MAX));
    for (;;) {
        // Try first: a socket with room in its buffer (nearly always) needs no wait.
        const ssize_t n = ::send(handle_, bytes, amount, MSG_NOSIGNAL);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return n;
        const int ready = poll_one(handle_, POLLOUT, timeout_ms());
        if (ready < 0) return -1;
        if (ready == 0) {
            error_code = NET_TIMED_OUT;
            return -1;
        }
        if (ready & POLLNVAL) {
            error_code = NET_UNKNOWN;
            return -1;
        }
    }
}

int64_t vxsocket::send_all(const void* bytes, int64_t length) {
    if (length <= 0 || !bytes) return -1;
    const char* p = static_cast<const char*>(bytes);
    int64_t done = 0;
    while (done < length) {
        const int64_t n = send(p + done, length - done);
        if (n <= 0) return -1;
        done += n;
    }
    return length;
}

int vxsocket::receive(vxval& value, int max) {
    vxchar buffer;
    if (handle_ < 0 || max <= 0) {
        value.take_text(buffer);
        return 0;
    }
    if (!buffer.resize(max)) {
        error_code = NET_UNKNOWN;
        value.take_text(buffer);
        return -1;
    }
    int result = 0;
    int retries = 0;
    if (tls_) result = receive_tls(buffer.data(), max);
    for (; !tls_;) {
        // Read first: a busy socket nearly always has bytes, and a wait before every read
        // doubles the system calls. The wait (with the time-out) comes only when it has none.
        const ssize_t n = ::recv(handle_, buffer.data(), static_cast<size_t>(max), 0);
        if (n >= 0) {
            result = static_cast<int>(n);  // zero is the end of input
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error_code = is_reset(errno) ? NET_CANT_READ : NET_UNKNOWN;
            result = -1;
            break;
        }
        const int ready = poll_one(handle_, POLLIN, timeout_ms());
        if (ready == 0) {
            error_code = NET_TIMED_OUT;
            result = 0;
            break;
        }
        if (ready < 0 || (ready & POLLNVAL)) {
            if (retries++ == 0) continue;
            error_code = NET_UNKNOWN;
            result = -1;
            break;
        }
    }
    if (result > 0 && result < max / 2) {
        // Keep small chunks small: a queue of them must not hold 64 KiB buffers each.
        vxchar exact;
        exact.assign_bytes(buffer.data(), result);
        value.take_text(exact);
        return result;
    }
    buffer.set_length(result > 0 ? result : 0);
    value.take_text(buffer);
    return result;
}

int vxsocket::receive_tls(char* buffer, int max) {
    if (!tls_ || !buffer || max <= 0) return -1;
    int code = 0;
    tls_truncated_ = false;
    int64_t got = tls_->read(buffer, max, timeout_ms(), code);
    if (got <= 0) {
        if (code == NET_TLS_TRUNCATED) tls_truncated_ = true;
        else if (code) error_code = code;
        return static_cast<int>(got);
    }
    // Whatever else has arrived joins the chunk without a wait: many records per call.
    while (got < max) {
        const int64_t more = tls_->read(buffer + got, max - got, 0, code);
        if (more <= 0) break;  // nothing more now, or an end the next receive reports
        got += more;
    }
    return static_cast<int>(got);
}

int vxsocket::start_tls(std::shared_ptr<tls_client_context> context, tls_stream::role role, const std::string& host) {
    tls_ = std::make_unique<tls_stream>(std::move(context), role);
    tls_truncated_ = false;
    const int r = tls_->handshake(handle_, host, timeout_ms());
    if (r) error_code = r;
    return r;
}

void vxsocket::end_tls(int wait_ms) {
    if (!tls_) return;
    tls_->close_notify(wait_ms);
    tls_.reset();
}

void vxsocket::close(bool drain) {
    if (handle_ < 0) return;
    if (tls_) {
        // The TLS close first: it tells the peer that every byte before it is all there is.
        tls_->close_notify(timeout_ms());
        ::shutdown(handle_, SHUT_WR);
        // Then wait for the peer's end, reading what it still sends (its session tickets
        // among them): closing with unread bytes would reset the connection, and a reset
        // peer drops what it has not read yet - the end of an upload.
        char scratch[16384];
        int code = 0;
        const int wait = tls_close_wait_ms >= 0 ? tls_close_wait_ms : timeout_ms();
        while (!tls_->closed_by_peer() && !tls_->broken() && tls_->read(scratch, sizeof scratch, wait, code) > 0) {
        }
        tls_.reset();
        close_handle();
        return;
    }
    ::shutdown(handle_, SHUT_WR);
    if (drain) {
        for (;;) {
            vxval chunk;
            if (receive_chunk(chunk) <= 0) break;
            leftovers.push(chunk);
        }
    } else {
        // Give the peer up to 100 ms to answer our end with its own; stop at its first sign.
        poll_one(handle_, POLLIN | POLLRDHUP, 100);
    }
    close_handle();
}

void vxsocket::close_without_wait() {
    if (handle_ < 0) return;
    end_tls(0);
    ::shutdown(handle_, SHUT_WR);
    close_handle();
}

void vxsocket::close_handle() noexcept {
    tls_.reset();
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

void vxsocket::interrupt() {
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

void vxsocket::local_address(vxval& out) const {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
        self.sin_family != AF_INET) {
        out.assign("");
        return;
    }
    dotted(self.sin_addr, out);
}

int vxsocket::local_port() const {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&self), &len) != 0) return -1;
    return ntohs(self.sin_port);
}

void vxsocket::peer_address(vxval& out) const {
    if (remote.sin_family != AF_INET) {
        out.assign("");
        return;
    }
    dotted(remote.sin_addr, out);
}

int vxsocket::peer_port() const { return ntohs(remote.sin_port); }
