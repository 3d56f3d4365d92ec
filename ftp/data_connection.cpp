#include "ftp/data_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <optional>
#include <system_error>

#include "ftp/ftp_control.h"
#include "ftp/rate_limiter.h"
#include "ftp/ftp_reply.h"
#include "net/poll_wait.h"
#include "text/transformation.h"

namespace {

constexpr auto pipe_wait = std::chrono::milliseconds(50);
constexpr uint32_t consumer_stop = PIPE_STOP | PIPE_WRITE_DONE | PIPE_WRITE_FAILED;  // 0x34

int socket_code(const archaic_socket& s, int fallback) { return s.error_code ? s.error_code : fallback; }

// Errors of the connection rather than of the local file, as splice and sendfile report them.
bool connection_error(int e) {
    switch (e) {
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ESHUTDOWN:
        case ETIMEDOUT:
        case ENETRESET:
        case ENETUNREACH:
        case EHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

// A kernel pipe for splice, closed with the object.
struct splice_pipe {
    int read_end = -1;
    int write_end = -1;
    splice_pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        read_end = ends[0];
        write_end = ends[1];
        // Room for a whole chunk; a smaller pipe only means more calls.
        (void)::fcntl(write_end, F_SETPIPE_SZ, direct_chunk_size);
    }
    ~splice_pipe() {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
    }
    splice_pipe(const splice_pipe&) = delete;
    splice_pipe& operator=(const splice_pipe&) = delete;
};

// Copies count bytes from the kernel pipe into the file with read and write: 0 or the
// system's error number.
int copy_out_of_pipe(int from, int to, int64_t count) {
    char buffer[65536];
    while (count > 0) {
        const ssize_t n = ::read(from, buffer, static_cast<size_t>(std::min<int64_t>(count, sizeof buffer)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
        count -= n;
    }
    return 0;
}

}  // namespace

bool listen_from(vx_inet_server& server, int first_port, int attempts, int& used_port) {
    int candidate = (first_port >= 1025 && first_port <= 65535) ? first_port : 1025;
    for (int i = 0; i < attempts; ++i) {
        if (server.listen_on(candidate)) {
            used_port = candidate;
            return true;
        }
        candidate = candidate >= 65535 ? 1025 : candidate + 1;
    }
    return false;
}

ftp_data_connection_virtual::~ftp_data_connection_virtual() {
    if (thread_.joinable() || posted_) {
        if (pipe) pipe->set_state(PIPE_STOP);
        interrupt();
        join();
    }
}

void ftp_data_connection_virtual::join() {
    if (posted_) {
        runner->wait();
        posted_ = false;
    }
    if (thread_.joinable()) thread_.join();
}

void ftp_data_connection_virtual::close_socket() {
    std::lock_guard<std::mutex> guard(socket_lock_);
    // Once the peer has ended its data there is no end of the connection left to wait for.
    const bool at_once = input_ended.load();
    auto close_one = [at_once](vxsocket& s) { at_once ? s.close_without_wait() : s.close(false); };
    if (socket) close_one(*socket);
    if (proxy_socket) close_one(*proxy_socket);
}

void ftp_data_connection_virtual::interrupt() {
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (proxy_socket) proxy_socket->interrupt();
    if (accepted) accepted->interrupt();
}

void ftp_data_connection_virtual::fail(int code) {
    failure = code;
    pipe->set_state(receiving ? (PIPE_READ_DONE | PIPE_READ_FAILED) : (PIPE_WRITE_DONE | PIPE_WRITE_FAILED));
}

void ftp_data_connection_virtual::launch(void (ftp_data_connection_virtual::*body)()) {
    if (runner) {
        if (!runner->post([this, body] { (this->*body)(); }))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        posted_ = true;
        return;
    }
    thread_ = std::thread([this, body] { (this->*body)(); });
}

void ftp_data_connection_virtual::run_here(std::function<bool()> other_side) {
    other_side_ = std::move(other_side);
    body();
    other_side_ = nullptr;
}

bool ftp_data_connection_virtual::wait_for_socket(short events) {
    const int ready = net_detail::poll_one(socket->handle(), events, socket->timeout_ms());
    if (ready == 0) {
        fail(NET_TIMED_OUT);
        return false;
    }
    if (ready < 0 || (ready & POLLNVAL)) {
        fail(events == POLLIN ? NET_CANT_READ : NET_CANT_WRITE);
        return false;
    }
    return true;
}

bool ftp_data_connection_virtual::splice_down(const std::function<void(int64_t)>& report) {
    const int from = socket->handle();
    // The first bytes go by plain receive and write: most files are over before a kernel pipe
    // would pay for its set-up. The rest is spliced.
    int64_t plain = 0;
    std::optional<splice_pipe> kernel;
    bool spliced = false;
    while (pipe->state() == 0) {
        const bool by_splice = plain >= plain_start_size;
        if (by_splice && !kernel) {
            kernel.emplace();
            if (kernel->read_end < 0) return false;
        }
        char buffer[16384];
        const size_t step = limiter ? static_cast<size_t>(limiter->chunk(direct_chunk_size)) : direct_chunk_size;
        const ssize_t n = by_splice ? ::splice(from, nullptr, kernel->write_end, nullptr, step,
                                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                                    : ::recv(from, buffer, std::min(sizeof buffer, step), MSG_DONTWAIT);
        if (n == 0) {
            input_ended = true;  // the end of input (or a stop that shut the socket down)
            return true;
        }
        if (n < 0) {
            const int e = errno;
            if (e == EINTR) continue;
            if (e == EAGAIN) {
                // Nothing there yet: the wait that the time-out measures.
                if (!wait_for_socket(POLLIN)) return true;
                continue;
            }
            if (by_splice && !spliced && (e == EINVAL || e == ENOSYS)) return false;
            fail(connection_error(e) ? NET_CANT_READ : NET_UNKNOWN);
            return true;
        }
        if (!by_splice) {
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(direct_file, buffer + done, static_cast<size_t>(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    direct_error = w < 0 ? errno : EIO;
                    pipe->set_state(PIPE_WRITE_DONE | PIPE_WRITE_FAILED);
                    return true;
                }
                done += w;
            }
            plain += n;
            report(n);
            continue;
        }
        spliced = true;
        int64_t left = n;
        while (left > 0) {
            const ssize_t w = ::splice(kernel->read_end, nullptr, direct_file, nullptr, static_cast<size_t>(left),
                                       SPLICE_F_MOVE);
            if (w > 0) {
                left -= w;
                continue;
            }
            const int e = w < 0 ? errno : EIO;
            if (e == EINTR) continue;
            // A file that takes no splice gets this chunk by plain writes, and the rest of the
            // transfer the ordinary way.
            const int copied = (e == EINVAL || e == ENOSYS) ? copy_out_of_pipe(kernel->read_end, direct_file, left) : e;
            if (copied != 0) {
                direct_error = copied;
                pipe->set_state(PIPE_WRITE_DONE | PIPE_WRITE_FAILED);
                return true;
            }
            report(n);
            return false;
        }
        report(n);
    }
    return true;
}

bool ftp_data_connection_virtual::send_file_up(const std::function<void(int64_t)>& report) {
    const int to = socket->handle();
    bool moved = false;
    while ((pipe->state() & consumer_stop) == 0) {
        const ssize_t n = ::sendfile(to, direct_file, nullptr,
                                     limiter ? static_cast<size_t>(limiter->chunk(direct_chunk_size)) : direct_chunk_size);
        if (n > 0) {
            moved = true;
            report(n);
            continue;
        }
        if (n == 0) {
            pipe->set_state(PIPE_READ_DONE);
            return true;
        }
        const int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN) {
            if (!wait_for_socket(POLLOUT)) return true;
            continue;
        }
        if (!moved && (e == EINVAL || e == ENOSYS)) return false;
        if (connection_error(e)) {
            fail(NET_CANT_WRITE);
        } else {
            // The local file could not be read: the same end as a failed read of the file side.
            direct_error = e;
            pipe->set_state(PIPE_READ_DONE | PIPE_READ_FAILED);
        }
        return true;
    }
    return true;
}

void ftp_data_connection_virtual::tls_down(const std::function<void(int64_t)>& report) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[data_chunk_size]);
    if (!buffer) {
        fail(NET_UNKNOWN);
        return;
    }
    // Records gather into large writes: the file system takes one record (16 KiB) at a time
    // at a several times higher cost. A slow stream still shows its progress often.
    int filled = 0;
    auto last_write = std::chrono::steady_clock::now();
    auto write_out = [&]() {
        for (int done = 0; done < filled;) {
            const ssize_t w = ::write(direct_file, buffer.get() + done, static_cast<size_t>(filled - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                direct_error = w < 0 ? errno : EIO;
                pipe->set_state(PIPE_WRITE_DONE | PIPE_WRITE_FAILED);
                return false;
            }
            done += static_cast<int>(w);
        }
        report(filled);
        filled = 0;
        last_write = std::chrono::steady_clock::now();
        return true;
    };
    while (pipe->state() == 0) {
        socket->error_code = 0;
        // Under a rate limit the steps stay small, so that the pauses are short and even.
        const int step = limiter ? static_cast<int>(std::min<int64_t>(limiter->chunk(data_chunk_size), data_chunk_size))
                                 : data_chunk_size;
        const int n = socket->receive_tls(buffer.get() + filled, std::min(step, data_chunk_size - filled));
        if (n < 1) {
            // What came before the end (or the failure) belongs to the file all the same.
            if (filled && !write_out()) return;
            // A clean end of input leaves no code; a time-out or a reset does.
            if (n < 0 || socket->error_code) {
                fail(socket_code(*socket, NET_CANT_READ));
            } else {
                input_ended = true;
                if (socket->tls_truncated()) tls_truncated = true;
            }
            return;
        }
        filled += n;
        if ((filled >= std::min(step, data_chunk_size / 2) || std::chrono::steady_clock::now() - last_write > std::chrono::milliseconds(200)) &&
            !write_out())
            return;
    }
    if (filled) write_out();  // a stop keeps what arrived (a partial file continues from it)
}

void ftp_data_connection_virtual::tls_up(const std::function<void(int64_t)>& report) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[data_chunk_size]);
    if (!buffer) {
        fail(NET_UNKNOWN);
        return;
    }
    while ((pipe->state() & consumer_stop) == 0) {
        const size_t step = limiter ? static_cast<size_t>(std::min<int64_t>(limiter->chunk(data_chunk_size), data_chunk_size))
                                    : static_cast<size_t>(data_chunk_size);
        const ssize_t n = ::read(direct_file, buffer.get(), step);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The local file could not be read: the same end as a failed read of the file side.
            direct_error = errno;
            pipe->set_state(PIPE_READ_DONE | PIPE_READ_FAILED);
            return;
        }
        if (n == 0) {
            pipe->set_state(PIPE_READ_DONE);
            return;
        }
        socket->error_code = 0;
        if (socket->send_all(buffer.get(), n) != n) {
            fail(socket_code(*socket, NET_CANT_WRITE));
            return;
        }
        report(n);
    }
}

bool ftp_data_connection_virtual::start_tls() {
    const int r = socket->start_tls(tls_context, tls_stream::role::data, tls_host);
    const tls_stream* t = socket->tls();
    if (r == 0 && t) {
        tls_version = t->version();
        tls_resumed = t->resumed();
        // The same server as the control connection's, whether the session was resumed or not.
        if (t->fingerprint() == tls_fingerprint) return true;
        tls_failure = "the data connection presented another certificate";
    } else {
        // A server that answers the handshake in the clear (PROT P accepted, plain data sent)
        // ends here too.
        tls_failure = t ? t->error_text() : std::string("TLS");
    }
    fail(r == NET_TIMED_OUT ? NET_TIMED_OUT : FTP_TLS_DATA_FAILED);
    return false;
}

void ftp_data_connection_virtual::transfer_loop() {
    start_time = unix_now();
    socket->set_timeout(timeout, 0);
    if (tls_context && !start_tls()) {
        end_time = unix_now();
        close_socket();
        pipe->set_state(receiving ? PIPE_READ_DONE : PIPE_WRITE_DONE);
        return;
    }
    vxarr converted;
    array_writer writer(converted);
    std::unique_ptr<transformation> conversion = stage >= 0 ? make_transformation(stage, &writer) : nullptr;

    const std::function<void(int64_t)> report = [this](int64_t n) {
        const int64_t total = bytes.fetch_add(n) + n;
        if (receiving && byte_limit >= 0 && total > byte_limit) {
            // Past the announced size and its margin: nothing more is read.
            overran = true;
            pipe->set_state(PIPE_STOP);
            return;
        }
        if (progress && !(pipe->state() & PIPE_STOP))
            progress(progress_context, total, static_cast<int32_t>(unix_now() - start_time));
        if (limiter) limiter->spend(n, [this] { return (pipe->state() & (PIPE_STOP | PIPE_WRITE_FAILED | PIPE_READ_FAILED)) != 0; });
    };

    if (receiving) {
        // Hands a chunk to the pipe, waiting for room while nothing asks us to stop.
        auto put = [this](vxval& chunk) {
            const int64_t size = chunk.length();
            while (!pipe->offer(chunk)) {
                if (pipe->state() != 0) return false;
                if (other_side_) {
                    other_side_();
                    continue;
                }
                pipe->wait_for_room(size, 0xFFFFFFFFu, pipe_wait);
            }
            // On one thread the file side takes each chunk at once: nothing piles up.
            if (other_side_) other_side_();
            return true;
        };
        auto put_converted = [&] {
            vxval piece;
            while (converted.pop(piece))
                if (!put(piece)) return false;
            return true;
        };
        bool direct_done = false;
        if (direct_file >= 0 && !conversion) {
            if (!socket->tls()) {
                direct_done = splice_down(report);
            } else {
                tls_down(report);
                direct_done = true;
            }
        }
        while (!direct_done && pipe->state() == 0) {
            vxval chunk;
            socket->error_code = 0;
            const int n = socket->receive(chunk, limiter ? static_cast<int>(limiter->chunk(data_chunk_size)) : data_chunk_size);
            if (n < 1) {
                // A clean end of input leaves no code; a time-out or a reset does.
                if (n < 0 || socket->error_code) {
                    fail(socket_code(*socket, NET_CANT_READ));
                } else {
                    input_ended = true;
                    if (socket->tls_truncated()) tls_truncated = true;
                }
                break;
            }
            if (conversion) {
                conversion->feed(chunk);
                const int r = conversion->process();
                if (r != 0 && r != 2) {
                    fail(NET_CANT_READ);
                    break;
                }
                if (!put_converted()) break;
            } else if (!put(chunk)) {
                break;
            }
            report(n);
        }
        if (conversion && (pipe->state() & (PIPE_STOP | consumer_stop | PIPE_READ_FAILED)) == 0) {
            conversion->at_end = 1;
            if (conversion->process() != 2) fail(NET_CANT_READ);
            put_converted();
        }
    } else {
        auto send = [this, &report](vxval& chunk) {
            const int n = chunk.length();
            if (n <= 0) return true;
            socket->error_code = 0;
            if (socket->send_all(chunk.text().data(), n) != n) {
                fail(socket_code(*socket, NET_CANT_WRITE));
                return false;
            }
            report(n);
            return true;
        };
        auto send_converted = [&] {
            vxval piece;
            while (converted.pop(piece))
                if (!send(piece)) return false;
            return true;
        };
        bool direct_done = false;
        if (direct_file >= 0 && !conversion) {
            if (!socket->tls()) {
                direct_done = send_file_up(report);
            } else {
                tls_up(report);
                direct_done = true;
            }
        }
        while (!direct_done) {
            // The state is read before the pop: once the producer's done bit is seen, every
            // chunk it pushed is visible, so an empty pop then really is the end.
            const uint32_t state = pipe->state();
            if (state & consumer_stop) break;
            vxval chunk;
            if (pipe->pop(chunk)) {
                if (chunk.length() == 0) continue;
                if (conversion) {
                    conversion->feed(chunk);
                    const int r = conversion->process();
                    if (r != 0 && r != 2) {
                        fail(NET_CANT_WRITE);
                        break;
                    }
                    if (!send_converted()) break;
                } else if (!send(chunk)) {
                    break;
                }
                continue;
            }
            if (state & PIPE_READ_DONE) break;
            if (other_side_) {
                other_side_();
                continue;
            }
            pipe->wait_for_data(consumer_stop | PIPE_READ_DONE, pipe_wait);
        }
        if (conversion && (pipe->state() & consumer_stop) == 0) {
            conversion->at_end = 1;
            if (conversion->process() != 2) fail(NET_CANT_WRITE);
            else send_converted();
        }
    }
    conversion.reset();
    end_time = unix_now();
    // The TLS close tells the server that it has the whole file: an upload that did not end
    // as it should (the local file failed, a stop, a failed send) goes without it.
    if (!receiving && socket->tls() && (pipe->state() & (PIPE_STOP | PIPE_READ_FAILED | PIPE_WRITE_FAILED)))
        socket->drop_tls();
    close_socket();
    pipe->set_state(receiving ? PIPE_READ_DONE : PIPE_WRITE_DONE);
}

// ---- passive

int ftp_data_passive::start() {
    {
        std::lock_guard<std::mutex> guard(socket_lock_);
        proxy_socket = std::make_unique<vx_inet_client>();
    }
    const bool through_socks = socks != nullptr;
    vxval dial_host(through_socks ? control->proxy->proxy_host : remote_host);
    const int dial_port = through_socks ? control->proxy->proxy_port : remote_port;
    proxy_socket->set_timeout(timeout, 0);
    proxy_socket->connect_wait_ms = connect_wait_ms(timeout);
    if (!proxy_socket->resolve(dial_port, dial_host.c_str())) return socket_code(*proxy_socket, NET_CANT_RESOLVE);
    // Connecting before the command is sent lets a refused or unreachable data port show as
    // such at once instead of as a reply that never comes.
    if (!proxy_socket->connect()) return socket_code(*proxy_socket, NET_TIMED_OUT);
    if (through_socks) {
        socks->socket = proxy_socket.get();
        socks->dest_host = remote_host;
        socks->dest_port = static_cast<uint16_t>(remote_port);
        const int r = socks->connect_through();
        if (r) return r;
    }
    socket = proxy_socket.get();
    socket->local_address(local_address);
    connected_address = local_address;
    local_port = socket->local_port();
    if (run_later) return 0;
    try {
        launch(static_cast<void (ftp_data_connection_virtual::*)()>(&ftp_data_passive::run));
    } catch (const std::system_error&) {
        return FTP_NO_MEMORY;
    }
    return 0;
}

void ftp_data_passive::run() { transfer_loop(); }

// ---- active

int ftp_data_active::start() {
    if (!socks) {
        auto listener = std::make_unique<vx_inet_server>();
        // The family of the address EPRT or PORT announces.
        if (local_address.text().view().find(':') != std::string_view::npos) listener->family = AF_INET6;
        if (!admit_address.text().empty() && !listener->checker.admit_only(admit_address.c_str()))
            return FTP_NO_LOCAL_PORT;
        int used = 0;
        if (!listen_from(*listener, local_port, 100, used)) return FTP_NO_LOCAL_PORT;
        listener->set_timeout(1, 0);
        listener->accept_timeout = timeout;
        local_port = used;
        std::lock_guard<std::mutex> guard(socket_lock_);
        server = std::move(listener);
    } else {
        {
            std::lock_guard<std::mutex> guard(socket_lock_);
            proxy_socket = std::make_unique<vx_inet_client>();
        }
        vxval proxy_host(control->proxy->proxy_host);
        proxy_socket->set_timeout(timeout, 0);
        proxy_socket->connect_wait_ms = connect_wait_ms(timeout);
        if (!proxy_socket->resolve(control->proxy->proxy_port, proxy_host.c_str()))
            return socket_code(*proxy_socket, NET_CANT_RESOLVE);
        if (!proxy_socket->connect()) return socket_code(*proxy_socket, NET_TIMED_OUT);
        socks->socket = proxy_socket.get();
        socks->dest_host = control->host;
        socks->dest_port = control->port;
        int bound_port = 0;
        const int r = socks->bind_through(local_address, bound_port);
        if (r) return r;
        local_port = bound_port;
    }
    if (run_later) return 0;
    try {
        launch(static_cast<void (ftp_data_connection_virtual::*)()>(&ftp_data_active::run));
    } catch (const std::system_error&) {
        return FTP_NO_MEMORY;
    }
    return 0;
}

void ftp_data_active::run() {
    if (!socks) {
        std::unique_ptr<vx_inet_client> peer;
        // Only a stop ends the wait early: an upload's file side may well have read its whole
        // (small) file before the server connects.
        for (int i = 0; i < accept_attempts && (pipe->state() & consumer_stop) == 0 && !peer; ++i)
            peer = server->accept();
        if (!peer) {
            fail(NET_TIMED_OUT);
            close_socket();
            return;
        }
        peer->peer_address(remote_host);
        remote_port = peer->peer_port();
        {
            std::lock_guard<std::mutex> guard(socket_lock_);
            accepted = std::move(peer);
            socket = accepted.get();
            server->close();  // one connection per transfer
        }
    } else {
        const int r = socks->await_bind(&remote_host, &remote_port);
        if (r) {
            fail(r);
            close_socket();
            return;
        }
        socket = proxy_socket.get();
    }
    // local_address is what PORT announced and the control thread may still be reading it.
    socket->local_address(connected_address);
    transfer_loop();
}

void ftp_data_active::close_socket() {
    ftp_data_connection_virtual::close_socket();
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (server) server->close();
}

void ftp_data_active::interrupt() {
    ftp_data_connection_virtual::interrupt();
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (server) server->interrupt();
}
