// vxsocket: a TCP client socket (IPv4 or IPv6) whose every blocking step waits with poll and
// the object's time-out, and which reports failures as codes in error_code.
// vx_inet_client: the connected socket of a data connection (an accepted or dialled socket).
#pragma once

#include <netinet/in.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/vxarr.h"
#include "foundation/vxval.h"
#include "net/archaic_socket.h"
#include "net/tls_stream.h"

class vxsocket : public archaic_socket {
public:
    static constexpr int chunk_size = 65536;

    vxsocket() = default;
    vxsocket(const vxsocket&) = delete;
    vxsocket& operator=(const vxsocket&) = delete;
    virtual ~vxsocket();

    // Opens a stream socket of the stored address's family (IPv4 when none is stored) unless
    // one is open; failure clears ok and sets 1001.
    bool create();
    // Stores port and addresses: a numeric IPv4 or IPv6 address (brackets allowed) is taken
    // as it stands, anything else is looked up in both families. The addresses are kept in
    // the order resolution gives, the families interleaved (the first address's family
    // first); remote is the first. Failure clears ok and sets 1002.
    bool resolve(int port, const char* host);
    // Connects to the stored addresses, all within connect_wait_ms. A refused connection is
    // reported at once as 100000 + the error; a silent peer gives 1000. With several
    // addresses, the next one is dialled as soon as one fails or after attempt_delay_ms
    // without an answer; the first to connect wins and becomes remote.
    bool connect();
    // One write after waiting for writability: count written, or -1.
    int64_t send(const void* bytes, int64_t length);
    // Writes everything: length, or -1 as soon as one send fails.
    int64_t send_all(const void* bytes, int64_t length);
    // One read of at most max bytes; value becomes exactly the bytes read. 0 on time-out
    // (code 1000) or at the end of input, -1 on failure.
    int receive(vxval& value, int max);
    int receive_chunk(vxval& value) { return receive(value, chunk_size); }
    // Graceful close: shuts the sending side; with drain, reads what still comes into
    // leftovers until the peer ends; then closes the handle.
    void close(bool drain);
    // Shuts the sending side and closes at once, whatever the peer still sends.
    void close_without_wait();

    // The address the system bound this socket to (dotted quad, or IPv6 text without
    // brackets); empty without a handle.
    void local_address(vxval& out) const;
    // -1 without a handle.
    int local_port() const;
    // From the stored remote address (resolve or accept); empty when none is stored.
    void peer_address(vxval& out) const;
    int peer_port() const;

    // May be called from any thread: shuts the connection down in both directions so that
    // a wait or read of the owning thread ends at once. The owner still closes.
    void interrupt();

    // Takes over a connected descriptor and its peer address (used by accept).
    void adopt(int fd, const sockaddr_storage& peer);
    // Whether the stored remote address is an IPv6 one (a v4-mapped address is not).
    bool remote_is_ipv6() const noexcept;
    // The addresses connect dials, in order (resolve fills them; tests may set them).
    void set_candidates(std::vector<sockaddr_storage> addresses);
    const std::vector<sockaddr_storage>& candidates() const noexcept { return candidates_; }
    int handle() const noexcept { return handle_; }
    bool is_open() const noexcept { return handle_ >= 0; }

    // Encrypts the connection from now on: the TLS handshake within the time-out (the whole of
    // it), then send and receive go through TLS. 0, or a code (error_code set too); the stream
    // stays in place after a failed handshake so that its certificate can be judged.
    int start_tls(std::shared_ptr<tls_client_context> context, tls_stream::role role, const std::string& host);
    // Ends TLS without the TLS close (the peer then sees the stream cut short). Owner thread.
    void drop_tls() { tls_.reset(); }
    // The TLS stream of the connection; null for plain TCP. Owner thread.
    tls_stream* tls() const noexcept { return tls_.get(); }
    // Receives into buffer over TLS: whatever has arrived, up to max bytes (many records),
    // waiting only when nothing has. The results of receive. TLS connections only.
    int receive_tls(char* buffer, int max);
    // The bytes ended without the TLS close (the last receive gave 0 with NET_TLS_TRUNCATED).
    bool tls_truncated() const noexcept { return tls_truncated_; }

    // Name look-ups made by resolve in this process (dotted quads never count).
    static int64_t name_lookups() noexcept;

    sockaddr_storage remote{};
    vxarr leftovers;             // what a draining close received
    int connect_wait_ms = 10000;  // the fixed connect wait
    int attempt_delay_ms = 250;   // head start of the next address while one hangs
    // How long a graceful close of a TLS connection waits for the peer's end (-1: the time-out).
    int tls_close_wait_ms = -1;

private:
    void close_handle() noexcept;
    bool connect_one();
    bool connect_racing();

    void end_tls(int wait_ms);

    mutable std::mutex handle_lock_;  // guards handle changes against interrupt
    int handle_ = -1;
    int wake_fd_ = -1;  // an eventfd while connect races several addresses (interrupt wakes it)
    std::vector<sockaddr_storage> candidates_;
    std::unique_ptr<tls_stream> tls_;  // owner thread only (interrupt never touches it)
    bool tls_truncated_ = false;
};

class vx_inet_client : public vxsocket {};

namespace net_address {

// The numeric text of an address (IPv6 without brackets; a v4-mapped one as a dotted quad).
std::string text(const sockaddr_storage& address);
int port(const sockaddr_storage& address);
socklen_t length(const sockaddr_storage& address);
// Parses a numeric IPv4 or IPv6 address (brackets allowed around IPv6) with a port.
bool parse(const char* host, int port, sockaddr_storage& out);
// True for text that is an IPv6 address, with or without brackets.
bool is_ipv6_literal(const std::string& host);
// The same addresses in the order to dial them: the first address's family first, then the
// families alternating, each family keeping its own order; duplicates dropped.
std::vector<sockaddr_storage> interleave(const std::vector<sockaddr_storage>& resolved);
// Whether two addresses name the same host (a v4-mapped IPv6 address equals its IPv4 one).
bool same_host(const sockaddr_storage& a, const sockaddr_storage& b);
bool is_loopback(const sockaddr_storage& address);

}  // namespace net_address
