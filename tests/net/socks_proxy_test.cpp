// vxsocks_client through the real SOCKS servers that tests/servers/start-all.sh starts:
// dante (SOCKS 4 and 5, with and without user/password) and microsocks (SOCKS 5).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/net_stream.h"
#include "net/socks_client.h"
#include "tests/net/loopback.h"
#include "tests/support/test_servers.h"

using namespace net_test;

namespace {

// A target on 127.0.0.1 that answers each connection with "hello <n>\n" and then echoes what
// it receives until the client ends; it records the peers it saw.
class echo_target {
public:
    // The thread starts in the constructor's body, when stop_ and connections_ are already
    // initialised although they are declared after thread_.
    echo_target() : server_(listening(5000)) {
        if (server_) thread_ = std::thread([this] { serve(); });
    }
    ~echo_target() {
        // Has to be set before interrupt(): otherwise serve() could wake from accept(), still read
        // false and wait again, holding up the join. A connection being served must also end
        // first, so clients have to be closed before the target goes away.
        stop_ = true;
        if (server_) server_->interrupt();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return server_ ? server_->local_port() : 0; }
    int connections() const { return connections_.load(); }

private:
    void serve() {
        while (!stop_) {
            auto peer = server_->accept();
            // No peer means that accept() was interrupted or failed; the loop condition then
            // decides whether to go on.
            if (!peer) continue;
            // Connections are served one after the other, so a second client gets its greeting
            // only when the first has ended. The table tests fit this because each row's socket is
            // destroyed before the next row dials.
            const int n = ++connections_;
            const std::string hello = "hello " + std::to_string(n) + "\n";
            peer->send_all(hello.data(), static_cast<int64_t>(hello.size()));
            for (;;) {
                vxval chunk;
                if (peer->receive_chunk(chunk) < 1) break;
                // Each chunk is sent back before the next is received, so a client that sends a
                // lot has to read at the same time.
                peer->send_all(chunk.text().data(), chunk.text().length());
            }
            peer->close(false);
        }
    }

    std::unique_ptr<vx_inet_server> server_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
};

struct proxied {
    // Owns the socket that socks.socket only points to. Being declared first, it is destroyed
    // last, after the client that uses it.
    std::unique_ptr<vxsocket> socket;
    vxsocks_client socks;
};

// Dials the proxy and prepares a client for version and destination.
std::unique_ptr<proxied> via(int proxy_port, int version, const std::string& host, int port) {
    auto p = std::make_unique<proxied>();
    // The 30000 milliseconds are the 30 seconds that the CONNECT test expects to find on the
    // socket again after the exchange.
    p->socket = dial(proxy_port, 30000);
    if (!p->socket) return nullptr;
    p->socks.socket = p->socket.get();
    p->socks.version = version;
    p->socks.dest_host.assign(host.c_str());
    p->socks.dest_port = static_cast<uint16_t>(port);
    // User and password are left to the caller, who sets them before starting the exchange.
    return p;
}

// After a CONNECT to an echo_target: the greeting arrives, and bytes go both ways intact.
void expect_tunnel(vxsocket& s) {
    // The target sends nothing after its greeting until it receives something, so no payload can
    // be held in this stream when the code below turns to reading the socket directly.
    socket_stream lines(&s);
    vxval line;
    ASSERT_EQ(lines.read_line(line), 0);
    // The number after "hello " is not compared, since it depends on how many connections the
    // target has served.
    EXPECT_EQ(line.text().view().substr(0, 6), "hello ");
    const std::string payload = pattern(300000, 7);
    std::string echoed;
    // Reading runs beside sending because the target echoes as it receives. With 300000 bytes and
    // no reader, the buffers could fill in both directions and leave both sides blocked in their
    // sends.
    std::thread reader([&] {
        // Counts bytes instead of waiting for the end of the stream, since the target keeps the
        // connection open. An early end breaks the loop and shows up as a mismatch below.
        while (echoed.size() < payload.size()) {
            vxval chunk;
            if (s.receive_chunk(chunk) < 1) break;
            echoed.append(chunk.text().view());
        }
    });
    EXPECT_EQ(s.send_all(payload.data(), static_cast<int64_t>(payload.size())),
              static_cast<int64_t>(payload.size()));
    // The thread writes echoed without a lock, so it must have ended before the comparison.
    reader.join();
    // A plain truth check keeps a mismatch from printing both 300000-byte strings.
    EXPECT_TRUE(echoed == payload);
}

class socks_proxy : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so the tests can use env and
    // the target's port unchecked.
    void SetUp() override {
        env = test_servers();
        ASSERT_NE(env, nullptr);
        ASSERT_GT(target.port(), 0);
    }
    const test_server_env* env = nullptr;
    // Made anew for each test and destroyed after the locals of the test body, so the sockets held
    // there are closed before its destructor waits for the thread.
    echo_target target;
};

}  // namespace

TEST_F(socks_proxy, connect_through_every_proxy_and_version) {
    struct row {
        const char* what;
        const char* port_key;
        int version;
        const char* user_key;
        const char* password_key;
    } rows[] = {
        {"dante SOCKS 4", "DANTE_PORT", 4, nullptr, nullptr},
        {"dante SOCKS 5 without authentication", "DANTE_PORT", 5, nullptr, nullptr},
        {"dante SOCKS 5 with user and password", "DANTE_AUTH_PORT", 5, "DANTE_AUTH_USER", "DANTE_AUTH_PASSWORD"},
        {"microsocks SOCKS 5", "MICROSOCKS_PORT", 5, nullptr, nullptr},
        {"microsocks SOCKS 5 with user and password", "MICROSOCKS_AUTH_PORT", 5, "MICROSOCKS_AUTH_USER",
         "MICROSOCKS_AUTH_PASSWORD"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto p = via(env->port(r.port_key), r.version, "127.0.0.1", target.port());
        ASSERT_NE(p, nullptr);
        if (r.user_key) {
            p->socks.user.assign(env->value(r.user_key).c_str());
            p->socks.password.assign(env->value(r.password_key).c_str());
        }
        ASSERT_EQ(p->socks.connect_through(), 0);
        // The destination was given as a literal address, so nothing had to be resolved on either
        // side.
        EXPECT_EQ(p->socks.dest_is_address, 1);
        EXPECT_EQ(p->socket->timeout.seconds, 30);  // the exchange's time-out was put back
        expect_tunnel(*p->socket);
    }
}

TEST_F(socks_proxy, refusals) {
    // Finds a port nobody listens on: the system picks a free one, its number is read, and the
    // probe is destroyed when the lambda returns.
    const int closed = [] {
        vx_inet_server probe;
        return probe.listen_on(0) ? probe.local_port() : 0;
    }();
    struct row {
        const char* what;
        const char* port_key;
        int version;
        const char* user;
        const char* password;
        // 0 stands for the target's port, used where the proxy should refuse before the
        // destination matters.
        int dest_port;
        int expected;
    } rows[] = {
        {"dante: wrong password", "DANTE_AUTH_PORT", 5, "ftptest", "wrong", 0, SOCKS5_AUTH_REFUSED},
        {"dante: no credentials where they are required", "DANTE_AUTH_PORT", 5, "", "", 0, SOCKS5_AUTH_REFUSED},
        {"dante: SOCKS 4 cannot log in", "DANTE_AUTH_PORT", 4, "ftptest", "", 0, SOCKS4_NOT_GRANTED},
        {"microsocks: wrong password", "MICROSOCKS_AUTH_PORT", 5, "socksuser", "wrong", 0, SOCKS5_AUTH_REFUSED},
        {"dante SOCKS 5: destination refuses", "DANTE_PORT", 5, "", "", closed, SOCKS5_REPLY_BASE + 5},
        {"dante SOCKS 4: destination refuses", "DANTE_PORT", 4, "", "", closed, SOCKS4_NOT_GRANTED},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        auto p = via(env->port(r.port_key), r.version, "127.0.0.1", r.dest_port ? r.dest_port : target.port());
        ASSERT_NE(p, nullptr);
        p->socks.user.assign(r.user);
        p->socks.password.assign(r.password);
        EXPECT_EQ(p->socks.connect_through(), r.expected);
    }
}

TEST_F(socks_proxy, socks4a_refused_by_dante_falls_back_to_the_local_address) {
    // dante takes 4A's 0.0.0.1 for the address itself and refuses; the client then resolves
    // the name here and asks again, and keeps resolving locally from then on.
    auto p = via(env->port("DANTE_PORT"), 4, "localhost", target.port());
    ASSERT_NE(p, nullptr);
    // The starting value is checked so that the 0 after the call proves a change made by the
    // exchange.
    ASSERT_EQ(p->socks.remote_resolve, 1);
    ASSERT_EQ(p->socks.connect_through(), 0);
    EXPECT_EQ(p->socks.remote_resolve, 0);
    EXPECT_EQ(p->socks.dest_is_address, 1);
    expect_tunnel(*p->socket);

    // Names under .invalid are reserved and do not resolve, so the fallback fails in the local
    // lookup. The result is that failure and not the proxy's refusal, and the switch to local
    // resolving stays in force.
    auto q = via(env->port("DANTE_PORT"), 4, "no-such-host.invalid", target.port());
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->socks.connect_through(), NET_CANT_RESOLVE);
    EXPECT_EQ(q->socks.remote_resolve, 0);
}

TEST_F(socks_proxy, socks5_sends_names_for_the_proxy_to_resolve) {
    auto p = via(env->port("DANTE_PORT"), 5, "localhost", target.port());
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->socks.connect_through(), 0);
    // Still 0, because the name itself went into the request and was not looked up here.
    EXPECT_EQ(p->socks.dest_is_address, 0);
    expect_tunnel(*p->socket);
}

TEST_F(socks_proxy, connect_to_a_real_ftp_server) {
    auto p = via(env->port("DANTE_PORT"), 5, "127.0.0.1", env->port("VSFTPD_PORT"));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->socks.connect_through(), 0);
    // The greeting that follows the proxy's reply belongs to the caller, whole.
    socket_stream lines(p->socket.get());
    vxval line;
    ASSERT_EQ(lines.read_line(line), 0);
    // The whole line is compared, so a first byte swallowed with the proxy's reply would show;
    // another server release would need another text here.
    EXPECT_EQ(line.text().view(), "220 (vsFTPd 3.0.3)");
}

TEST_F(socks_proxy, bind_lets_the_server_connect_back_through_the_proxy) {
    struct row {
        const char* what;
        const char* port_key;
        int version;
        const char* user_key;
        const char* password_key;
    } rows[] = {
        {"dante SOCKS 4", "DANTE_PORT", 4, nullptr, nullptr},
        {"dante SOCKS 5", "DANTE_PORT", 5, nullptr, nullptr},
        {"dante SOCKS 5 with user and password", "DANTE_AUTH_PORT", 5, "DANTE_AUTH_USER", "DANTE_AUTH_PASSWORD"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // The destination is the server expected to connect (here: this test, on 127.0.0.1).
        auto p = via(env->port(r.port_key), r.version, "127.0.0.1", target.port());
        ASSERT_NE(p, nullptr);
        if (r.user_key) {
            p->socks.user.assign(env->value(r.user_key).c_str());
            p->socks.password.assign(env->value(r.password_key).c_str());
        }
        vxval bound_address;
        int bound_port = 0;
        // The first of two replies: it tells where the proxy listens. The second, read by
        // await_bind(), comes when somebody has connected there, and from then on the same socket
        // carries the data.
        ASSERT_EQ(p->socks.bind_through(bound_address, bound_port), 0);
        EXPECT_EQ(bound_address.text().view(), "127.0.0.1");
        ASSERT_GT(bound_port, 0);

        // The "server" connects to the announced address and sends.
        auto server_side = dial(bound_port);
        ASSERT_NE(server_side, nullptr);
        vxval peer;
        int peer_port = 0;
        ASSERT_EQ(p->socks.await_bind(&peer, &peer_port), 0);
        EXPECT_EQ(peer.text().view(), "127.0.0.1");
        // The second reply names the connecting side, so its port must be the local port of
        // server_side and not the announced one.
        EXPECT_EQ(peer_port, server_side->local_port());

        const std::string listing = pattern(200000, 3);
        server_side->send_all(listing.data(), static_cast<int64_t>(listing.size()));
        // Ends the stream, without which read_to_end() below would not see an end.
        server_side->close(false);
        EXPECT_TRUE(read_to_end(*p->socket) == listing);
    }
}

TEST_F(socks_proxy, microsocks_does_not_bind) {
    auto p = via(env->port("MICROSOCKS_PORT"), 5, "127.0.0.1", target.port());
    ASSERT_NE(p, nullptr);
    vxval address;
    int port = 0;
    // The proxy's reply code 7 is added to the base, as with code 5 for a refused destination.
    EXPECT_EQ(p->socks.bind_through(address, port), SOCKS5_REPLY_BASE + 7);  // command not supported
}
