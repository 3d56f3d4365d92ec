/*
 * Carries a TCP connection, plain or under TLS, through resolving, connecting, transfer and
 * closing. resolve fills candidates_ and remote, connect tries one address or races several, and
 * from then on data passes through tls_ when it is set and straight through the socket otherwise.
 * The descriptors are non-blocking: the plain calls are tried first and poll only when they would
 * block. handle_ and wake_fd_ change under handle_lock_, which lets interrupt reach them from
 * another thread, and the TLS stream is released before its descriptor is closed.
 */
#include "net/vxsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "net/poll_wait.h"

using net_detail::poll_one;

namespace {

// Shared by all sockets of the process, hence atomic. Only names that reach getaddrinfo are
// counted, not numeric addresses.
std::atomic<int64_t> lookup_count{0};

// An IPv4 peer seen through an IPv6 socket carries such an address; it counts as IPv4 here
// although its family says AF_INET6.
bool is_v4_mapped(const sockaddr_storage& a) {
    return a.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

// Errors that mean the connection is gone. receive reports these as NET_CANT_READ and other errors
// as NET_UNKNOWN.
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

// Takes the family from remote, so the address must be set first; an unset remote gives an IPv4
// socket. An existing handle is kept as it is.
bool vxsocket::create() {
    if (handle_ >= 0) return true;
    // Non-blocking for good: every wait is a poll with this object's time-out.
    const int family = remote.ss_family == AF_INET6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ok = 0;
        error_code = NET_CANT_CREATE;
        return false;
    }
    std::lock_guard<std::mutex> guard(handle_lock_);
    handle_ = fd;
    return true;
}

// Takes ownership of fd, closing any earlier connection. fd must be non-blocking, since send and
// receive rely on EAGAIN to reach their timed poll.
void vxsocket::adopt(int fd, const sockaddr_storage& peer) {
    tls_.reset();
    close_handle();
    std::lock_guard<std::mutex> guard(handle_lock_);
    handle_ = fd;
    remote = peer;
    candidates_.assign(1, peer);
}

bool vxsocket::remote_is_ipv6() const noexcept { return remote.ss_family == AF_INET6 && !is_v4_mapped(remote); }

// remote always follows the first candidate until a race picks another; an empty list clears it.
void vxsocket::set_candidates(std::vector<sockaddr_storage> addresses) {
    candidates_ = std::move(addresses);
    remote = candidates_.empty() ? sockaddr_storage{} : candidates_.front();
}

// A numeric host is taken directly, without a lookup. On failure remote and candidates_ stay
// cleared, so no address of an earlier host remains.
bool vxsocket::resolve(int port, const char* host) {
    remote = sockaddr_storage{};
    candidates_.clear();
    if (host && *host) {
        sockaddr_storage numeric{};
        if (net_address::parse(host, port, numeric)) {
            set_candidates({numeric});
            return true;
        }
        ++lookup_count;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type getaddrinfo would list each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::vector<sockaddr_storage> resolved;
        if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
            for (const addrinfo* a = found; a; a = a->ai_next) {
                // Other families have no place in the code below, and the length check keeps the
                // memcpy inside one.
                if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
                    continue;
                sockaddr_storage one{};
                std::memcpy(&one, a->ai_addr, a->ai_addrlen);
                if (one.ss_family == AF_INET)
                    reinterpret_cast<sockaddr_in&>(one).sin_port = htons(static_cast<uint16_t>(port));
                else
                    reinterpret_cast<sockaddr_in6&>(one).sin6_port = htons(static_cast<uint16_t>(port));
                resolved.push_back(one);
            }
        }
        if (found) freeaddrinfo(found);
        if (!resolved.empty()) {
            set_candidates(net_address::interleave(resolved));
            return true;
        }
    }
    ok = 0;
    error_code = NET_CANT_RESOLVE;
    return false;
}

// The race makes its own sockets, so a handle that already exists goes to connect_one and tries
// only remote.
bool vxsocket::connect() {
    if (candidates_.size() > 1 && handle_ < 0) return connect_racing();
    return connect_one();
}

bool vxsocket::connect_one() {
    if (!create()) return false;
    int err = 0;
    if (::connect(handle_, reinterpret_cast<const sockaddr*>(&remote), net_address::length(remote)) == 0) return true;
    // An interrupted connect carries on in the background like one in progress, so both are waited
    // for and not called again.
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
            // Poll can flag an error or hang-up while SO_ERROR reads 0; without this line such a
            // socket would pass for connected.
            if (err == 0 && (ready & (POLLERR | POLLHUP | POLLNVAL))) err = ECONNREFUSED;
        }
        if (err == 0) return true;
    } else {
        err = errno;
    }
    // The errno is added to the base, so a refusal arrives as NET_CONNECT_FAILED_BASE +
    // ECONNREFUSED.
    error_code = NET_CONNECT_FAILED_BASE + err;
    close_handle();
    return false;
}

bool vxsocket::connect_racing() {
    // Several addresses: a dead route (often IPv6) must not cost the whole wait. Each address
    // gets a head start; a failure starts the next one at once; all within connect_wait_ms.
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(connect_wait_ms);
    {
        std::lock_guard<std::mutex> guard(handle_lock_);
        // During the race handle_ is still -1 and interrupt has no socket to shut down; it writes
        // to this eventfd instead, which wakes the poll below. If eventfd fails, the -1 is ignored
        // by poll and by interrupt.
        wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    struct attempt {
        int fd;
        size_t index;
    };
    std::vector<attempt> pending;
    size_t next = 0;
    int last_error = 0;
    int winner = -1;
    size_t winner_index = 0;
    auto next_start = clock::now();
    // Goes through the candidates until one connects at once or is under way; those that fail
    // immediately are closed and skipped. It ends with a winner, a new pending attempt or no
    // candidates left.
    auto start_next = [&] {
        while (next < candidates_.size()) {
            const size_t i = next++;
            const sockaddr_storage& a = candidates_[i];
            const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                last_error = errno;
                continue;
            }
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), net_address::length(a)) == 0) {
                winner = fd;
                winner_index = i;
                return;
            }
            if (errno == EINPROGRESS || errno == EINTR) {
                pending.push_back({fd, i});
                next_start = clock::now() + std::chrono::milliseconds(attempt_delay_ms);
                return;
            }
            last_error = errno;
            ::close(fd);
        }
    };
    bool interrupted = false;
    start_next();
    while (winner < 0 && !interrupted) {
        // Every started attempt has failed, so there is nothing to give a head start to: the next
        // address begins at once, or the race is lost.
        if (pending.empty()) {
            if (next >= candidates_.size()) break;
            start_next();
            continue;
        }
        const auto now = clock::now();
        if (now >= deadline) break;
        auto until = deadline;
        if (next < candidates_.size() && next_start < until) until = next_start;
        // The cast drops fractions of a millisecond, so 1 is added: 0.4 ms left would otherwise
        // become a poll of 0 and the loop would spin until the time came.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        std::vector<pollfd> fds;
        // fds[k] belongs to pending[k], and the wake descriptor comes last. pending must not
        // change before the results are read.
        for (const attempt& a : pending) fds.push_back(pollfd{a.fd, POLLOUT, 0});
        fds.push_back(pollfd{wake_fd_, POLLIN, 0});
        const int r = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
        // After EINTR the revents are still zero, so the pass finds nothing and the loop computes
        // a new wait.
        if (r < 0 && errno != EINTR) {
            last_error = errno;
            break;
        }
        if (fds.back().revents) interrupted = true;
        bool failed = false;
        for (size_t k = 0; k < pending.size() && winner < 0; ++k) {
            if (!fds[k].revents) continue;
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(pending[k].fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            if (err == 0 && (fds[k].revents & (POLLERR | POLLHUP | POLLNVAL))) err = ECONNREFUSED;
            if (err == 0) {
                winner = pending[k].fd;
                winner_index = pending[k].index;
                // Marks the descriptor as no longer owned by pending, so that the cleanup after
                // the loop does not close the winner.
                pending[k].fd = -1;
            } else {
                last_error = err;
                ::close(pending[k].fd);
                pending[k].fd = -1;
                failed = true;
            }
        }
        pending.erase(std::remove_if(pending.begin(), pending.end(), [](const attempt& a) { return a.fd < 0; }),
                      pending.end());
        // With candidates A, B and C: while A is silent, B starts once attempt_delay_ms has
        // passed; if B is then refused, C starts in this same pass without waiting out its delay.
        if (winner < 0 && !interrupted && next < candidates_.size() && (failed || clock::now() >= next_start))
            start_next();
    }
    // Closes the losers but leaves them in the list, because the choice of error code below still
    // asks whether anyone was pending.
    for (const attempt& a : pending) ::close(a.fd);
    {
        // The eventfd goes and the winner becomes handle_ in one locked step, so interrupt finds
        // either the race or the connected socket and never a descriptor number that has been
        // closed.
        std::lock_guard<std::mutex> guard(handle_lock_);
        ::close(wake_fd_);
        wake_fd_ = -1;
        if (winner >= 0) {
            handle_ = winner;
            remote = candidates_[winner_index];
            return true;
        }
    }
    if (interrupted) error_code = NET_CONNECT_FAILED_BASE + ECONNABORTED;
    else if (!pending.empty() || last_error == 0) error_code = NET_TIMED_OUT;  // someone never answered
    else error_code = NET_CONNECT_FAILED_BASE + last_error;
    return false;
}

// May send less than length; the caller continues from the returned count, as send_all does. Under
// TLS a failure without a code of its own becomes NET_CANT_WRITE.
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

// The time-out applies to each send, not to the whole, so a slow peer that keeps taking bytes is
// not cut off. A failure gives -1 without telling how much had already gone out.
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

// Returns the byte count, 0 at the end or on time-out, and -1 on failure; only error_code tells a
// time-out from an end, and it is not cleared here. value is replaced in every case, with empty
// text when nothing was read.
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
            // One failed poll per call is forgiven and the read tried again; the second ends the
            // call.
            if (retries++ == 0) continue;
            error_code = NET_UNKNOWN;
            result = -1;
            break;
        }
    }
    // With max 65536, 1000 bytes are copied into a buffer of their own, while 32768 or more keep
    // the large one and save the copy.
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

// Waits only for the first bytes. An end without the TLS close is recorded in tls_truncated_ and
// not in error_code, so to the caller of receive it looks like an ordinary end until that flag is
// checked.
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

// Needs a connected handle_. The stream stays in tls_ even when the handshake fails, which keeps
// its error text; send and receive would then still go through it.
int vxsocket::start_tls(std::shared_ptr<tls_client_context> context, tls_stream::role role, const std::string& host) {
    tls_ = std::make_unique<tls_stream>(std::move(context), role);
    tls_truncated_ = false;
    const int r = tls_->handshake(handle_, host, timeout_ms());
    if (r) error_code = r;
    return r;
}

// Ends only the encryption: the socket stays open, and later traffic on it is plain.
void vxsocket::end_tls(int wait_ms) {
    if (!tls_) return;
    tls_->close_notify(wait_ms);
    tls_.reset();
}

// Ends the sending side first and then waits for the peer. drain matters only on a plain
// connection, where the remaining input is kept in leftovers; under TLS it is read and dropped.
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
        // A negative tls_close_wait_ms means the ordinary time-out. The wait bounds each read, and
        // the loop ends at the first one that brings nothing.
        const int wait = tls_close_wait_ms >= 0 ? tls_close_wait_ms : timeout_ms();
        while (!tls_->closed_by_peer() && !tls_->broken() && tls_->read(scratch, sizeof scratch, wait, code) > 0) {
        }
        tls_.reset();
        close_handle();
        return;
    }
    ::shutdown(handle_, SHUT_WR);
    if (drain) {
        // Stops at the end of input, on time-out or on failure, since receive_chunk then returns
        // no positive count.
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

// Sends the TLS close only if there is room for it now, and reads nothing before closing.
void vxsocket::close_without_wait() {
    if (handle_ < 0) return;
    end_tls(0);
    ::shutdown(handle_, SHUT_WR);
    close_handle();
}

void vxsocket::close_handle() noexcept {
    // The stream works on this descriptor, so it must be gone before the number is closed and can
    // be given to another file.
    tls_.reset();
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

// Uses shutdown and not close: the owner's poll wakes and its calls fail, while the descriptor
// stays valid until the owner closes it. Holding handle_lock_ keeps that close from happening in
// between.
void vxsocket::interrupt() {
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
    if (wake_fd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
}

void vxsocket::local_address(vxval& out) const {
    sockaddr_storage self{};
    socklen_t len = sizeof self;
    if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        out.assign("");
        return;
    }
    out.assign(net_address::text(self).c_str());
}

int vxsocket::local_port() const {
    sockaddr_storage self{};
    socklen_t len = sizeof self;
    if (handle_ < 0 || getsockname(handle_, reinterpret_cast<sockaddr*>(&self), &len) != 0) return -1;
    return net_address::port(self);
}

void vxsocket::peer_address(vxval& out) const { out.assign(net_address::text(remote).c_str()); }

int vxsocket::peer_port() const { return net_address::port(remote); }

namespace net_address {

// An IPv4-mapped IPv6 address is written as plain IPv4, so the same peer reads alike on both kinds
// of socket. Another family gives empty text.
std::string text(const sockaddr_storage& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, buffer, sizeof buffer))
            return buffer;
    } else if (address.ss_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6)) {
            // The IPv4 address sits in the last 4 of the 16 bytes, hence the offset 12.
            if (inet_ntop(AF_INET, a6.s6_addr + 12, buffer, sizeof buffer)) return buffer;
        } else if (inet_ntop(AF_INET6, &a6, buffer, sizeof buffer)) {
            return buffer;
        }
    }
    return "";
}

int port(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

// bind and connect want the size of the actual address type, not of the storage. Anything but
// IPv6, an unset address included, gets the IPv4 size.
socklen_t length(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Accepts numeric addresses only, IPv6 also in square brackets, and never asks a name server.
// Unless host is null, a failure leaves out zeroed.
bool parse(const char* host, int port_number, sockaddr_storage& out) {
    if (!host) return false;
    std::string h(host);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    out = sockaddr_storage{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    if (inet_pton(AF_INET, h.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port_number));
        return true;
    }
    out = sockaddr_storage{};
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
    if (inet_pton(AF_INET6, h.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port_number));
        return true;
    }
    out = sockaddr_storage{};
    return false;
}

bool is_ipv6_literal(const std::string& host) {
    std::string h = host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in6_addr a{};
    return inet_pton(AF_INET6, h.c_str(), &a) == 1;
}

// Compares the printed form and ignores ports, so an IPv4-mapped address equals its plain IPv4
// form. Two addresses without text are not equal.
bool same_host(const sockaddr_storage& a, const sockaddr_storage& b) {
    const std::string ta = text(a);
    return !ta.empty() && ta == text(b);
}

// The whole IPv4 block whose first byte is 127 counts, also when mapped into IPv6; for other IPv6
// addresses only the single loopback address does.
bool is_loopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family != AF_INET6) return false;
    const in6_addr& a6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
    return IN6_IS_ADDR_LOOPBACK(&a6);
}

// Alternates the families, starting with that of the first address: 6a, 6b, 6c, 4a becomes 6a, 4a,
// 6b, 6c. In a race the other family is thus tried second, even when the first has several dead
// addresses.
std::vector<sockaddr_storage> interleave(const std::vector<sockaddr_storage>& resolved) {
    std::vector<sockaddr_storage> first, second, out;
    if (resolved.empty()) return out;
    const int lead = resolved.front().ss_family;
    // The family is compared too, because same_host alone would merge a mapped address with its
    // plain IPv4 form.
    auto seen = [&](const sockaddr_storage& a) {
        for (const auto& b : first)
            if (same_host(a, b) && port(a) == port(b) && a.ss_family == b.ss_family) return true;
        for (const auto& b : second)
            if (same_host(a, b) && port(a) == port(b) && a.ss_family == b.ss_family) return true;
        return false;
    };
    for (const auto& a : resolved) {
        if (seen(a)) continue;
        (a.ss_family == lead ? first : second).push_back(a);
    }
    for (size_t i = 0; i < first.size() || i < second.size(); ++i) {
        if (i < first.size()) out.push_back(first[i]);
        if (i < second.size()) out.push_back(second[i]);
    }
    return out;
}

}  // namespace net_address
