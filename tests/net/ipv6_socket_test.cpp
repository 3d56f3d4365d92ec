// Both address families on this machine's loopback (127.0.0.1 and ::1): connecting, the
// order of several addresses with their head start, and which peers a listener admits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/ip_checker.h"
#include "net/vx_inet_server.h"
#include "net/vxsocket.h"
#include "tests/net/loopback.h"

using namespace net_test;

namespace {

sockaddr_storage address(const char* host, int port) {
    sockaddr_storage a{};
    // EXPECT, because ASSERT_TRUE may only stand in a function that returns void; a host that does
    // not parse fails the test, but the caller still gets a value back.
    EXPECT_TRUE(net_address::parse(host, port, a)) << host;
    return a;
}

std::unique_ptr<vx_inet_server> listening6(int timeout_ms = 10000, int backlog = 5) {
    auto server = std::make_unique<vx_inet_server>();
    server->family = AF_INET6;
    server->backlog = backlog;
    // set_timeout takes seconds and microseconds, so 1500 ms becomes 1 and 500000.
    server->set_timeout(timeout_ms / 1000, (timeout_ms % 1000) * 1000);
    if (!server->listen_on(0)) return nullptr;
    return server;
}

// An address on this machine that never answers a connect: a listener with backlog 0 whose
// accept queue is full drops further SYNs unanswered. Keeps the queued clients alive.
struct silent_address {
    std::unique_ptr<vx_inet_server> server = listening(20000, 0);
    std::vector<std::unique_ptr<vxsocket>> queued;
    bool ready = false;

    silent_address() {
        if (!server) return;
        // Nobody calls accept on this server, so each connect that succeeds leaves one more
        // connection in its queue. The first one that fails ends the loop; if all eight succeed,
        // ready stays false and the test must not go on.
        for (int i = 0; i < 8; ++i) {
            auto s = std::make_unique<vxsocket>();
            s->connect_wait_ms = 300;
            if (!s->resolve(server->local_port(), "127.0.0.1")) return;
            if (!s->connect()) {
                // Only a time-out shows that the SYN went unanswered. Any other error leaves ready
                // false.
                ready = s->error_code == NET_TIMED_OUT;
                return;
            }
            queued.push_back(std::move(s));
        }
    }
    // Call it only after checking ready: server is null when listening failed, and ready can be
    // true only when there is a server.
    sockaddr_storage where() const { return address("127.0.0.1", server->local_port()); }
};

}  // namespace

TEST(ipv6_socket, connects_over_ipv6_with_both_ends_named) {
    auto server = listening6();
    ASSERT_NE(server, nullptr);
    for (const char* host : {"::1", "[::1]"}) {
        SCOPED_TRACE(host);
        // The counter is static and shared by the whole process, so it is compared with its value
        // just before and not with zero.
        const int64_t lookups = vxsocket::name_lookups();
        vxsocket client;
        ASSERT_TRUE(client.resolve(server->local_port(), host));
        EXPECT_EQ(vxsocket::name_lookups(), lookups);  // a literal is never looked up
        ASSERT_TRUE(client.connect()) << client.error_code;
        EXPECT_TRUE(client.remote_is_ipv6());
        // One thread is enough: the kernel completes the handshake into the listener's queue, so
        // connect returns before accept is called.
        auto peer = server->accept();
        ASSERT_NE(peer, nullptr);
        vxval text;
        client.local_address(text);
        EXPECT_EQ(text.text().view(), "::1");
        client.peer_address(text);
        EXPECT_EQ(text.text().view(), "::1");
        peer->peer_address(text);
        EXPECT_EQ(text.text().view(), "::1");
        EXPECT_EQ(peer->peer_port(), client.local_port());
        // All 100000 bytes are sent before this same thread starts reading, so they have to fit in
        // the socket buffers. A much larger pattern would block send_all until its time-out.
        const std::string bytes = pattern(100000, 3);
        ASSERT_EQ(client.send_all(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
        // The close has to come before read_to_end, which loops until the input ends.
        client.close(false);
        EXPECT_EQ(read_to_end(*peer), bytes);
    }
}

TEST(ipv6_socket, addresses_are_dialled_interleaved_in_resolution_order) {
    const sockaddr_storage a6 = address("2001:db8::1", 21), b6 = address("2001:db8::2", 21);
    const sockaddr_storage a4 = address("192.0.2.1", 21), b4 = address("192.0.2.2", 21);
    struct row {
        const char* what;
        std::vector<sockaddr_storage> resolved;
        std::vector<std::string> dialled;
    } rows[] = {
        {"IPv6 first", {a6, b6, a4, b4}, {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
        {"IPv4 first", {a4, a6, b6}, {"192.0.2.1", "2001:db8::1", "2001:db8::2"}},
        {"one family", {a4, b4}, {"192.0.2.1", "192.0.2.2"}},
        {"duplicates dropped", {a6, a6, a4, a4}, {"2001:db8::1", "192.0.2.1"}},
    };
    for (const row& r : rows) {
        std::vector<std::string> got;
        // Addresses are compared as text, since sockaddr_storage has no operator== and a failure
        // then prints something readable.
        for (const sockaddr_storage& a : net_address::interleave(r.resolved)) got.push_back(net_address::text(a));
        EXPECT_EQ(got, r.dialled) << r.what;
    }
}

TEST(ipv6_socket, a_silent_or_refusing_address_does_not_hold_up_the_next) {
    silent_address silent;
    ASSERT_TRUE(silent.ready) << "the kernel queued every connection; no silent address to test with";
    auto good6 = listening6();
    auto good4 = listening();
    ASSERT_NE(good6, nullptr);
    ASSERT_NE(good4, nullptr);
    int refusing_port = 0;
    {
        // The probe lives only in this block. Its port is wanted after the listener has gone, so
        // that a connect there is refused.
        auto probe = listening6();
        ASSERT_NE(probe, nullptr);
        refusing_port = probe->local_port();
    }
    struct row {
        const char* what;
        std::vector<sockaddr_storage> candidates;
        const char* winner;
    } rows[] = {
        {"a silent IPv4 address, then IPv6", {silent.where(), address("::1", good6->local_port())}, "::1"},
        {"a refusing IPv6 address, then IPv4", {address("::1", refusing_port), address("127.0.0.1", good4->local_port())},
         "127.0.0.1"},
        {"two silent attempts, then IPv6",
         {silent.where(), silent.where(), address("::1", good6->local_port())}, "::1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        vxsocket client;
        // Far longer than any head start: only a missing head start could use it up.
        client.connect_wait_ms = 60000;
        client.set_candidates(r.candidates);
        // The good listeners never call accept. Their backlog of 5 holds the connections: two for
        // good6 and one for good4 over the three rows.
        ASSERT_TRUE(client.connect()) << client.error_code;
        vxval text;
        // The peer address tells which candidate won the connection.
        client.peer_address(text);
        EXPECT_EQ(text.text().view(), r.winner);
        EXPECT_TRUE(client.is_open());
    }
}

TEST(ipv6_socket, the_whole_attempt_keeps_to_the_connect_wait) {
    silent_address silent;
    ASSERT_TRUE(silent.ready) << "the kernel queued every connection; no silent address to test with";
    vxsocket client;
    client.connect_wait_ms = 700;
    client.set_candidates({silent.where(), silent.where(), silent.where()});
    EXPECT_FALSE(client.connect());
    EXPECT_EQ(client.error_code, NET_TIMED_OUT);
    EXPECT_FALSE(client.is_open());

    // Every address refusing: the refusal, not a time-out.
    int refusing_port = 0;
    {
        auto probe = listening6();
        ASSERT_NE(probe, nullptr);
        refusing_port = probe->local_port();
    }
    // The same client is used again after its time-out, so this also checks that the new outcome
    // replaces the old error_code. With 60 s to wait, a time-out cannot be mistaken for the
    // refusal.
    client.connect_wait_ms = 60000;
    client.set_candidates({address("::1", refusing_port), address("127.0.0.1", refusing_port)});
    EXPECT_FALSE(client.connect());
    // A failed connect is reported as the base code plus the system's errno.
    EXPECT_EQ(client.error_code, NET_CONNECT_FAILED_BASE + ECONNREFUSED);
}

TEST(ipv6_socket, interrupt_ends_a_connect_to_several_addresses) {
    silent_address silent;
    ASSERT_TRUE(silent.ready) << "the kernel queued every connection; no silent address to test with";
    vxsocket client;
    client.connect_wait_ms = 60000;
    // Both candidates are silent, so within the 60 s only the interrupt can end this connect.
    client.set_candidates({silent.where(), silent.where()});
    std::atomic<bool> done{false};
    std::thread breaker([&] {
        // A single interrupt could come before connect has anything to break off, so it is
        // repeated every 20 ms until connect has returned.
        while (!done) {
            client.interrupt();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool connected = client.connect();
    // done must be set before the join, or the breaker would loop forever.
    done = true;
    breaker.join();
    EXPECT_FALSE(connected);
    // Which error an interrupt gives is left open; it only has to be non-zero.
    EXPECT_NE(client.error_code, 0);
    EXPECT_FALSE(client.is_open());
}

TEST(ipv6_socket, a_listener_admits_only_the_named_peer_of_either_family) {
    struct row {
        const char* what;
        const char* admitted;  // nullptr: admit all
        const char* peer;
        bool rejected;
    } rows[] = {
        {"everyone by default", nullptr, "2001:db8::5", false},
        {"the named IPv6 peer", "::1", "::1", false},
        {"another IPv6 peer", "::1", "2001:db8::5", true},
        {"an IPv4 peer when IPv6 is named", "::1", "127.0.0.1", true},
        {"an IPv6 peer when IPv4 is named", "127.0.0.1", "::1", true},
        {"a v4-mapped peer counts as its IPv4 address", "127.0.0.1", "::ffff:127.0.0.1", false},
        {"a v4-mapped name admits the IPv4 peer", "::ffff:127.0.0.1", "127.0.0.1", false},
    };
    for (const row& r : rows) {
        ip_checker c;
        // A null name leaves the checker as constructed, which is what the first row tests.
        if (r.admitted) {
            ASSERT_TRUE(c.admit_only(r.admitted)) << r.what;
        }
        EXPECT_EQ(c.rejects_peer(address(r.peer, 0)), r.rejected) << r.what;
    }
    // And on a real IPv6 listener: a peer from 127.0.0.1 is turned away, ::1 comes in.
    auto server = listening6(1000);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->checker.admit_only("::1"));
    // The stray's connect succeeds although it is not admitted: the kernel completes the
    // handshake, and the check is made only in accept.
    auto stray = dial(server->local_port());
    ASSERT_NE(stray, nullptr);
    vxsocket good;
    ASSERT_TRUE(good.resolve(server->local_port(), "::1"));
    ASSERT_TRUE(good.connect());
    // The stray is ahead in the queue, so this one call has to turn it away, count it in refused
    // and go on to the good client.
    auto peer = server->accept();
    ASSERT_NE(peer, nullptr);
    vxval text;
    peer->peer_address(text);
    EXPECT_EQ(text.text().view(), "::1");
    EXPECT_EQ(server->refused, 1);
}
