// The socket layer against real peers on 127.0.0.1: a vx_inet_server and vxsocket clients
// in the same process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "net/ip_checker.h"
#include "net/vx_inet_server.h"
#include "net/vxsocket.h"
#include "net/vxwinsock.h"
#include "tests/net/loopback.h"

using namespace net_test;

namespace {

// A port on 127.0.0.1 where nothing listens (taken from the system, then given back).
int closed_port() {
    vx_inet_server probe;
    if (!probe.listen_on(0)) return 0;
    // The port is read before probe is destroyed at the return. A result of 0 means no port could
    // be had, so callers check for it.
    return probe.local_port();
}

// A connected pair: client and the server's accepted end.
struct connected_pair {
    // Members are built in this order and destroyed in reverse, so the listener outlives both ends
    // of the connection.
    std::unique_ptr<vx_inet_server> server = listening();
    std::unique_ptr<vxsocket> client;
    std::unique_ptr<vx_inet_client> peer;

    connected_pair() {
        if (!server) return;
        // dial can finish before accept is called because the kernel queues the completed
        // connection.
        client = dial(server->local_port());
        if (client) peer = server->accept();
    }
    // A constructor cannot use ASSERT, so each test asserts this first. It covers a failed
    // listener too, since client and peer then stay null.
    bool ok() const { return client && peer; }
};

}  // namespace

TEST(vxwinsock, is_ready_on_posix) {
    vxwinsock guard;
    EXPECT_EQ(guard.ready, 1);
    EXPECT_EQ(guard.requested_version, 0x0101);
}

TEST(vxsocket, moves_megabytes_both_ways_byte_exactly) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    // Odd totals leave a partial piece at the end with any power-of-two buffer size, and different
    // seeds keep the two directions from being mistaken for each other.
    const std::string up = pattern(8 * 1024 * 1024 + 17, 1);
    const std::string down = pattern(5 * 1024 * 1024 + 3, 2);

    std::string received_by_server;
    // The server needs its own thread: 8 MiB will not fit in the socket buffers, so send_all below
    // can finish only while somebody reads.
    std::thread server_side([&] {
        received_by_server = read_to_end(*p.peer);  // the client's close ends the input
        EXPECT_EQ(p.peer->send_all(down.data(), static_cast<int64_t>(down.size())),
                  static_cast<int64_t>(down.size()));
        p.peer->close(false);
    });
    EXPECT_EQ(p.client->send_all(up.data(), static_cast<int64_t>(up.size())), static_cast<int64_t>(up.size()));
    p.client->close(true);  // shuts our side, then drains the reply into leftovers
    // The join must come before received_by_server is read; nothing else orders the two threads'
    // access to it.
    server_side.join();

    // EXPECT_TRUE on the comparison, since EXPECT_EQ would print megabytes of bytes on a failure.
    EXPECT_TRUE(received_by_server == up);
    std::string drained;
    vxval chunk;
    // The leftovers come out in the order received, in pieces of at most chunk_size, so appending
    // them rebuilds the reply.
    while (p.client->leftovers.pop(chunk)) {
        EXPECT_LE(chunk.text().length(), vxsocket::chunk_size);
        drained.append(chunk.text().view());
    }
    EXPECT_EQ(drained.size(), down.size());
    EXPECT_TRUE(drained == down);
    EXPECT_FALSE(p.client->is_open());
}

TEST(vxsocket, receive_from_a_silent_peer_times_out_with_1000) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    p.client->set_timeout(0, 200000);
    // Starts with text in it to show that a receive without data leaves an empty string and not
    // the old value.
    vxval value("stale");
    const auto start = clock::now();
    // A time-out returns 0, just as the end of input does; only error_code tells them apart.
    EXPECT_EQ(p.client->receive_chunk(value), 0);
    const auto elapsed = ms_since(start);
    EXPECT_EQ(p.client->error_code, NET_TIMED_OUT);
    EXPECT_TRUE(value.is_string());
    EXPECT_EQ(value.text().length(), 0);
    // Slightly under the 200 ms set above, to allow for timer rounding.
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 5000);
}

TEST(vxsocket, end_of_input_ends_the_read_at_once) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    p.peer->send_all("bye", 3);
    p.peer->close(false);
    vxval value;
    // Bytes sent before the close still arrive; the end of input shows only on the next receive.
    EXPECT_EQ(p.client->receive_chunk(value), 3);
    EXPECT_EQ(value.text().view(), "bye");
    const auto start = clock::now();
    EXPECT_EQ(p.client->receive_chunk(value), 0);
    EXPECT_LT(ms_since(start), 900);  // no 500 ms pauses and retries after the peer has gone
    // Zero here means an orderly end, where a time-out would have left NET_TIMED_OUT.
    EXPECT_EQ(p.client->error_code, 0);
    EXPECT_EQ(value.text().length(), 0);
}

TEST(vxsocket, a_reset_connection_gives_1003) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    // Linger switched on with zero seconds makes the close drop the connection with RST instead of
    // the usual FIN.
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(p.peer->handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    p.peer.reset();  // closing with linger 0 sends RST
    vxval value;
    // A broken connection returns -1, unlike the 0 of a time-out or an orderly end.
    EXPECT_EQ(p.client->receive_chunk(value), -1);
    EXPECT_EQ(p.client->error_code, NET_CANT_READ);
    EXPECT_EQ(value.text().length(), 0);
}

TEST(vxsocket, send_refuses_nothing_to_send_and_a_closed_socket) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.client->send("x", 0), -1);
    EXPECT_EQ(p.client->send_all("x", 0), -1);
    vxsocket closed;
    EXPECT_EQ(closed.send("x", 1), -1);
    vxval value("x");
    EXPECT_EQ(closed.receive_chunk(value), 0);
    EXPECT_EQ(value.text().length(), 0);
    // Closing first lets read_to_end finish at once; an empty result then shows that the refused
    // sends put nothing on the wire.
    p.client->close(false);
    // Nothing reached the peer but the end of input.
    EXPECT_EQ(read_to_end(*p.peer), "");
}

TEST(vxsocket, send_to_a_peer_that_never_reads_times_out_with_1000) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    p.client->set_timeout(0, 300000);
    // Far more than the socket buffers on both ends normally take, so the send must stall while
    // the peer does not read.
    const std::string big = pattern(64 * 1024 * 1024);
    const auto start = clock::now();
    // The result is -1 even though the kernel has already taken part of the data; the caller does
    // not learn how much.
    EXPECT_EQ(p.client->send_all(big.data(), static_cast<int64_t>(big.size())), -1);
    EXPECT_EQ(p.client->error_code, NET_TIMED_OUT);
    EXPECT_LT(ms_since(start), 10000);
}

TEST(vxsocket, a_refused_connect_is_reported_at_once) {
    const int port = closed_port();
    ASSERT_GT(port, 0);
    vxsocket s;
    ASSERT_TRUE(s.resolve(port, "127.0.0.1"));
    const auto start = clock::now();
    EXPECT_FALSE(s.connect());
    EXPECT_LT(ms_since(start), 5000);  // not the 10 s connect wait
    EXPECT_EQ(s.error_code, NET_CONNECT_FAILED_BASE + ECONNREFUSED);
    EXPECT_FALSE(s.is_open());
    // The same object connects once somebody listens there.
    vx_inet_server server;
    ASSERT_TRUE(server.listen_on(port));
    EXPECT_TRUE(s.connect());
}

TEST(vxsocket, a_peer_that_never_answers_times_out_with_1000) {
    // Backlog 0: once the accept queue is full, further SYNs are dropped unanswered.
    auto server = listening(2000, 0);
    ASSERT_NE(server, nullptr);
    std::vector<std::unique_ptr<vxsocket>> queued;
    // Each client that gets through is kept and fills the queue further. The first one that times
    // out is the case under test and returns; running out of tries fails the test.
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<vxsocket>();
        s->connect_wait_ms = 300;
        ASSERT_TRUE(s->resolve(server->local_port(), "127.0.0.1"));
        const auto start = clock::now();
        if (!s->connect()) {
            EXPECT_EQ(s->error_code, NET_TIMED_OUT);
            // The bounds around the 300 ms wait show that connect really waited and then stopped
            // near its own limit.
            EXPECT_GE(ms_since(start), 250);
            EXPECT_LT(ms_since(start), 2000);
            return;
        }
        queued.push_back(std::move(s));
    }
    FAIL() << "the kernel queued every connection; no silent peer to test with";
}

TEST(vxsocket, resolve_takes_a_dotted_quad_without_a_lookup) {
    vxsocket s;
    const int64_t lookups = vxsocket::name_lookups();
    ASSERT_TRUE(s.resolve(2121, "10.1.2.3"));
    EXPECT_EQ(vxsocket::name_lookups(), lookups);
    vxval text;
    // Before any connect, the peer address and port are those that resolve stored.
    s.peer_address(text);
    EXPECT_EQ(text.text().view(), "10.1.2.3");
    EXPECT_EQ(s.peer_port(), 2121);

    ASSERT_TRUE(s.resolve(21, "localhost"));  // a name is looked up
    EXPECT_EQ(vxsocket::name_lookups(), lookups + 1);
    s.peer_address(text);
    EXPECT_EQ(text.text().view(), "127.0.0.1");

    EXPECT_EQ(s.ok, 1);
    // The .invalid domain is reserved and never resolves, so this fails on any network.
    EXPECT_FALSE(s.resolve(21, "no-such-host.invalid"));
    EXPECT_EQ(s.error_code, NET_CANT_RESOLVE);
    EXPECT_EQ(s.ok, 0);
    EXPECT_FALSE(s.resolve(21, ""));
}

TEST(vxsocket, addresses_of_both_ends) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    vxval text;
    p.client->local_address(text);
    EXPECT_EQ(text.text().view(), "127.0.0.1");
    // Each end's own port must be the other's peer port, which shows that both sockets belong to
    // one connection.
    EXPECT_EQ(p.client->local_port(), p.peer->peer_port());
    p.peer->peer_address(text);
    EXPECT_EQ(text.text().view(), "127.0.0.1");
    EXPECT_EQ(p.client->peer_port(), p.server->local_port());
    EXPECT_EQ(p.peer->timeout.seconds, 60);  // accepted sockets get the accept time-out

    vxsocket none;
    // A socket that was never connected gives an empty address and port -1.
    none.local_address(text);
    EXPECT_EQ(text.text().length(), 0);
    EXPECT_EQ(none.local_port(), -1);
}

TEST(vxsocket, interrupt_from_another_thread_ends_a_blocked_receive) {
    connected_pair p;
    ASSERT_TRUE(p.ok());
    // The 10 s time-out lies above the 8 s bound below, so a pass means the interrupt, and not the
    // time-out, ended the receive.
    p.client->set_timeout(10, 0);
    // 99 would fail the check below, so a result the reader never set cannot pass.
    int result = 99;
    const auto start = clock::now();
    std::thread reader([&] {
        vxval value;
        result = p.client->receive_chunk(value);
    });
    // Gives the reader time to be blocked in receive_chunk before the interrupt comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.client->interrupt();
    reader.join();
    EXPECT_LE(result, 0);
    EXPECT_LT(ms_since(start), 8000);
}

TEST(vx_inet_server, accept_with_nobody_connecting_times_out) {
    auto server = listening(200);
    ASSERT_NE(server, nullptr);
    const auto start = clock::now();
    EXPECT_EQ(server->accept(), nullptr);
    EXPECT_GE(ms_since(start), 190);
    EXPECT_LT(ms_since(start), 5000);
}

TEST(vx_inet_server, listen_on_a_taken_port_fails) {
    auto first = listening();
    ASSERT_NE(first, nullptr);
    vx_inet_server second;
    EXPECT_FALSE(second.listen_on(first->local_port()));
    EXPECT_EQ(second.local_port(), -1);
    EXPECT_TRUE(second.listen_on(0));  // and can go on with another port
}

namespace {

// A raw client bound to a chosen loopback source address (127.0.0.2 is local on Linux).
int dial_from(const char* source, int port) {
    // A raw socket is used because dial has no way to choose the source address. The caller owns
    // the descriptor returned; -1 means failure.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The bind must precede the connect, which would otherwise pick the source address itself. The
    // port in from stays 0, so the system chooses a free one.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST(vx_inet_server, admits_only_the_expected_peer_and_keeps_waiting) {
    auto server = listening(20000);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->checker.admit_only("127.0.0.2"));
    const int port = server->local_port();
    // The stray is queued before accept starts, and its connect succeeds because the peer check
    // comes only in accept.
    const int stray = dial_from("127.0.0.1", port);
    ASSERT_GE(stray, 0);
    int expected = -1;
    // The expected peer arrives 200 ms later, so accept has to refuse the stray and then wait on
    // an empty queue instead of giving up.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        expected = dial_from("127.0.0.2", port);
    });
    auto accepted = server->accept();
    // The join comes before the ASSERT, which may return, and before expected is read.
    late.join();
    ASSERT_NE(accepted, nullptr);
    vxval text;
    accepted->peer_address(text);
    EXPECT_EQ(text.text().view(), "127.0.0.2");
    EXPECT_EQ(server->refused, 1);
    // The stray connection was closed: its reader sees the end (or a reset) at once.
    char byte = 0;
    // 0 is an orderly close and -1 a reset; either shows that the server let go of the stray.
    EXPECT_LE(::recv(stray, &byte, 1, 0), 0);
    ::close(stray);
    if (expected >= 0) ::close(expected);
}

TEST(vx_inet_server, only_strays_give_none_after_the_time_out) {
    auto server = listening(400);
    ASSERT_NE(server, nullptr);
    // This overload takes the address in network byte order, hence htonl.
    server->checker.admit_only(htonl(0x7F000002));  // 127.0.0.2
    auto stray = dial(server->local_port());
    ASSERT_NE(stray, nullptr);
    const auto start = clock::now();
    EXPECT_EQ(server->accept(), nullptr);
    // Refusing the stray must not cut the wait short: accept still runs out nearly all of its 400
    // ms.
    EXPECT_GE(ms_since(start), 350);
    EXPECT_EQ(server->refused, 1);
}

TEST(ip_checker, rejects) {
    const uint32_t a1 = htonl(0x7F000001);  // 127.0.0.1
    const uint32_t a2 = htonl(0x0A000005);  // 10.0.0.5
    struct row {
        const char* what;
        // Each pair is an address and a mask, both in network byte order. An address matches when
        // its masked bits equal the pair's address.
        std::vector<ip_checker::pair> pairs;
        uint32_t required;
        uint32_t address;
        bool rejected;
    } rows[] = {
        {"the initial (0, 0) pair admits everything", {{0, 0}}, 0, a2, false},
        {"an empty list admits everything", {}, 0xFFFFFFFFu, a2, false},
        {"a single host admits that host", {{a1, 0xFFFFFFFFu}}, 0, a1, false},
        {"a single host rejects another", {{a1, 0xFFFFFFFFu}}, 0, a2, true},
        {"a network admits its members", {{htonl(0x0A000000), htonl(0xFF000000)}}, 0, a2, false},
        {"any matching pair admits", {{a1, 0xFFFFFFFFu}, {a2, 0xFFFFFFFFu}}, 0, a1, false},
        {"a missing required bit rejects", {{0, 0}}, htonl(0x00000002), a1, true},
    };
    for (const row& r : rows) {
        ip_checker c;
        c.pairs = r.pairs;
        c.required = r.required;
        EXPECT_EQ(c.rejects(r.address), r.rejected) << r.what;
    }
    ip_checker c;
    // Text that does not parse returns false and must leave the list alone, so the checker still
    // admits everything.
    EXPECT_FALSE(c.admit_only("not an address"));
    EXPECT_FALSE(c.rejects(a2));  // unchanged
    ASSERT_TRUE(c.admit_only("127.0.0.1"));
    EXPECT_TRUE(c.rejects(a2));
    c.admit_all();
    EXPECT_FALSE(c.rejects(a2));
}
