// vxsocks_client against a scripted proxy in the test: wrong, short, oversized and stalled
// replies give the documented codes and never read past what a message holds.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "net/socks_client.h"
#include "tests/net/loopback.h"

using namespace net_test;

namespace {

// One step of the proxy's side: read one message from the client, or send bytes.
struct step {
    // Only a send step uses bytes. A stall also reads from the client, but what it receives is
    // dropped and so is missing from messages().
    enum kind { read, send, stall } what;
    std::string bytes;
};
step r() { return {step::read, {}}; }
step s(const std::string& bytes) { return {step::send, bytes}; }
step stall() { return {step::stall, {}}; }
// Taking int lets values above 127, such as 0xFF, stand in the braces without a narrowing error.
// Zero bytes are kept, where a string built from a C literal would stop: b({5, 0}) has size 2.
std::string b(std::initializer_list<int> bytes) {
    std::string out;
    for (int x : bytes) out.push_back(static_cast<char>(x));
    return out;
}

// Accepts one connection and plays the steps; then closes (or holds the line on stall).
class scripted_proxy {
public:
    // The server is listening before the constructor returns, so port() can be dialled at once.
    // The thread starts in the body, after every member is constructed, including received_, which
    // is declared behind thread_. Without a server no thread runs and port() is 0.
    explicit scripted_proxy(std::vector<step> steps) : server_(listening(20000)), steps_(std::move(steps)) {
        if (server_) thread_ = std::thread([this] { play(); });
    }
    ~scripted_proxy() { finish(); }
    int port() const { return server_ ? server_->local_port() : 0; }
    // What the client sent, message by message; waits for the script to end first.
    const std::vector<std::string>& messages() {
        // The thread fills received_ without a lock, so the join has to come before the read. The
        // client's socket should be closed by then, or a pending read step holds the join up.
        finish();
        return received_;
    }

private:
    void finish() {
        // Runs more than once, from each messages() call and from the destructor; joining a thread
        // a second time would throw.
        if (thread_.joinable()) thread_.join();
    }

    void play() {
        auto peer = server_->accept();
        if (!peer) return;
        peer->set_timeout(20, 0);
        for (const step& st : steps_) {
            if (st.what == step::read) {
                vxval chunk;
                // A message is whatever one receive delivers, so the counts in the tests rely on
                // the client sending a request and then waiting for its answer. End of stream or
                // an error drops the remaining steps: a client that closes without sending leaves
                // received_ empty.
                if (peer->receive_chunk(chunk) < 1) break;
                received_.push_back(chunk.str());
            } else if (st.what == step::send) {
                peer->send_all(st.bytes.data(), static_cast<int64_t>(st.bytes.size()));
            } else {
                vxval ignored;
                peer->receive_chunk(ignored);  // until the client gives up and closes
            }
        }
        // Closing right after the last step is what turns a short reply into a read error: the
        // client sees the stream end instead of waiting for more bytes.
        peer->close(false);
    }

    std::unique_ptr<vx_inet_server> server_;
    std::vector<step> steps_;
    std::thread thread_;
    std::vector<std::string> received_;
};

const std::string v5_no_auth = b({5, 0});
// Version 5, reply 0 (granted), a reserved byte, type 1 (IPv4), four address bytes, then the port
// with its high byte first: 0x12, 0x34 is 0x1234.
const std::string v5_ok_ipv4 = b({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34});
// Bound to [::1]:0x1234.
const std::string v5_ok_ipv6 = b({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x12, 0x34});

enum op { connect_op, bind_op };

struct outcome {
    // Stays -1 when the proxy could not be dialled, so a failed dial cannot pass for the success
    // code 0.
    int code = -1;
    vxval address;
    int port = 0;
};

// Performs one exchange on a fresh connection. The socket closes on return, which ends any read
// the proxy still waits in and lets messages() join. The fixed destination port 21 appears in the
// expected requests as the bytes 0, 21.
outcome run(scripted_proxy& proxy, int version, op what, const char* host = "127.0.0.1",
            const char* user = "", const char* password = "", int timeout = 20) {
    outcome o;
    auto sock = dial(proxy.port());
    if (!sock) return o;
    vxsocks_client c;
    c.socket = sock.get();
    c.version = version;
    c.dest_host.assign(host);
    c.dest_port = 21;
    c.user.assign(user);
    c.password.assign(password);
    c.v4_timeout = timeout;
    c.v5_timeout = timeout;
    o.code = what == connect_op ? c.connect_through() : c.bind_through(o.address, o.port);
    return o;
}

}  // namespace

TEST(socks_hostile, replies_give_the_documented_codes) {
    struct row {
        const char* what;
        int version;
        std::vector<step> steps;
        int expected;
        // Being last and having a default, it can be left out of a row; only the stalled row sets
        // it, to 1.
        int timeout = 20;  // seconds the client waits during the exchange
    } rows[] = {
        {"v4 granted", 4, {r(), s(b({0, 0x5A, 0, 0, 0, 0, 0, 0}))}, 0},
        {"v4 rejected (91)", 4, {r(), s(b({0, 91, 0, 0, 0, 0, 0, 0}))}, SOCKS4_NOT_GRANTED},
        {"v4 reply cut short", 4, {r(), s(b({0, 0x5A, 0}))}, NET_CANT_READ},
        {"v4 no reply at all", 4, {r()}, NET_CANT_READ},
        {"v5 method choice cut short", 5, {r(), s(b({5}))}, NET_CANT_READ},
        {"v5 no acceptable method (255)", 5, {r(), s(b({5, 0xFF}))}, SOCKS5_NO_METHOD},
        {"v5 method 1 (GSSAPI) was never offered", 5, {r(), s(b({5, 1}))}, SOCKS5_NO_METHOD},
        {"v5 password refused", 5, {r(), s(b({5, 2})), r(), s(b({1, 1}))}, SOCKS5_AUTH_REFUSED},
        {"v5 password reply cut short", 5, {r(), s(b({5, 2})), r(), s(b({1}))}, NET_CANT_READ},
        {"v5 granted after a password", 5, {r(), s(b({5, 2})), r(), s(b({1, 0})), r(), s(v5_ok_ipv4)}, 0},
        {"v5 general failure (1)", 5, {r(), s(v5_no_auth), r(), s(b({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}))},
         SOCKS5_REPLY_BASE + 1},
        {"v5 connection refused (5)", 5, {r(), s(v5_no_auth), r(), s(b({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
         SOCKS5_REPLY_BASE + 5},
        {"v5 command not supported (7)", 5, {r(), s(v5_no_auth), r(), s(b({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}))},
         SOCKS5_REPLY_BASE + 7},
        {"v5 reply code 8", 5, {r(), s(v5_no_auth), r(), s(b({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}))}, SOCKS5_BAD_REPLY},
        {"v5 reply code 255", 5, {r(), s(v5_no_auth), r(), s(b({5, 255, 0, 1, 0, 0, 0, 0, 0, 0}))},
         SOCKS5_BAD_REPLY},
        {"v5 reply shorter than 6 bytes", 5, {r(), s(v5_no_auth), r(), s(b({5, 0, 0}))}, SOCKS5_BAD_REPLY},
        {"v5 IPv6 reply cut after the IPv4 length", 5, {r(), s(v5_no_auth), r(), s(b({5, 0, 0, 4, 0, 0, 0, 0, 0, 0}))},
         NET_CANT_READ},
        {"v5 unknown address type", 5, {r(), s(v5_no_auth), r(), s(b({5, 0, 0, 5, 0, 0, 0, 0, 0, 0}))},
         SOCKS5_BAD_ADDRESS_TYPE},
        {"v5 IPv4 reply cut after the head", 5, {r(), s(v5_no_auth), r(), s(b({5, 0, 0, 1, 127, 0, 0}))},
         NET_CANT_READ},
        {"v5 name longer than what arrives", 5,
         {r(), s(v5_no_auth), r(), s(b({5, 0, 0, 3, 250}) + "only-a-few-bytes")}, NET_CANT_READ},
        {"v5 proxy that never answers the request", 5, {r(), s(v5_no_auth), r(), stall()}, NET_TIMED_OUT, 1},
    };
    for (row& rw : rows) {
        SCOPED_TRACE(rw.what);
        scripted_proxy proxy(rw.steps);
        ASSERT_GT(proxy.port(), 0);
        const auto start = clock::now();
        // The literal address keeps name lookup out of these rows, and the credentials are there
        // for the rows in which the proxy picks method 2.
        EXPECT_EQ(run(proxy, rw.version, connect_op, "127.0.0.1", "user", "pass", rw.timeout).code, rw.expected);
        // Half the usual 20 seconds: a client that sat out its time-out instead of noticing the
        // closed connection fails here even if its code is right.
        EXPECT_LT(ms_since(start), 10000);
    }
}

TEST(socks_hostile, requests_carry_the_documented_bytes) {
    {
        SCOPED_TRACE("SOCKS 4A: 0.0.0.1, the user, then the name");
        scripted_proxy proxy({r(), s(b({0, 0x5A, 0, 0, 0, 0, 0, 0}))});
        EXPECT_EQ(run(proxy, 4, connect_op, "ftp.example", "me").code, 0);
        ASSERT_EQ(proxy.messages().size(), 1u);
        // Version 4, command 1 (CONNECT), port 21, then the marker address. The zero bytes are
        // added through b() because appending a literal drops its terminator.
        EXPECT_EQ(proxy.messages()[0], b({4, 1, 0, 21, 0, 0, 0, 1}) + "me" + b({0}) + "ftp.example" + b({0}));
    }
    {
        SCOPED_TRACE("SOCKS 5: greeting, user/password, BIND with a name");
        scripted_proxy proxy({r(), s(b({5, 2})), r(), s(b({1, 0})), r(), s(v5_ok_ipv4)});
        EXPECT_EQ(run(proxy, 5, bind_op, "ftp.example", "me", "pw").code, 0);
        ASSERT_EQ(proxy.messages().size(), 3u);
        // Two methods are offered: 0 (none) and 2 (user/password). The script picks 2, which is
        // why a password message comes between greeting and request.
        EXPECT_EQ(proxy.messages()[0], b({5, 2, 0, 2}));
        EXPECT_EQ(proxy.messages()[1], b({1, 2}) + "me" + b({2}) + "pw");
        // Command 2 is BIND and type 3 a name, preceded by its length: "ftp.example" has 11
        // characters.
        EXPECT_EQ(proxy.messages()[2], b({5, 2, 0, 3, 11}) + "ftp.example" + b({0, 21}));
    }
    {
        SCOPED_TRACE("SOCKS 5 method 0: no user/password request");
        scripted_proxy proxy({r(), s(v5_no_auth), r(), s(v5_ok_ipv4)});
        EXPECT_EQ(run(proxy, 5, connect_op, "10.0.0.9", "me", "pw").code, 0);
        ASSERT_EQ(proxy.messages().size(), 2u);
        // The request directly follows the greeting although credentials were set, because the
        // proxy chose method 0.
        EXPECT_EQ(proxy.messages()[1], b({5, 1, 0, 1, 10, 0, 0, 9, 0, 21}));
    }
    // Both spellings must give the same 16 bytes, so the brackets may not reach the request.
    for (const char* host : {"2001:db8::9", "[2001:db8::9]"}) {
        SCOPED_TRACE(std::string("SOCKS 5 with an IPv6 destination (type 4, 16 bytes): ") + host);
        scripted_proxy proxy({r(), s(v5_no_auth), r(), s(v5_ok_ipv6)});
        EXPECT_EQ(run(proxy, 5, connect_op, host).code, 0);
        ASSERT_EQ(proxy.messages().size(), 2u);
        EXPECT_EQ(proxy.messages()[1],
                  b({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 21}));
    }
    {
        SCOPED_TRACE("SOCKS 4 cannot carry IPv6: refused before anything is sent");
        scripted_proxy proxy({r()});
        EXPECT_EQ(run(proxy, 4, connect_op, "2001:db8::9").code, SOCKS4_NO_IPV6);
        EXPECT_TRUE(proxy.messages().empty());
    }
}

TEST(socks_hostile, bound_addresses) {
    {
        SCOPED_TRACE("SOCKS 4 BIND with 0.0.0.0 means the proxy's own address");
        // SOCKS 4 puts the port before the address: 0x9C, 0x40 is 156 * 256 + 64 = 40000.
        scripted_proxy proxy({r(), s(b({0, 0x5A, 0x9C, 0x40, 0, 0, 0, 0}))});
        const outcome o = run(proxy, 4, bind_op);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.address.text().view(), "127.0.0.1");
        EXPECT_EQ(o.port, 40000);
    }
    {
        SCOPED_TRACE("SOCKS 5 BIND with a name");
        // The port's position depends on the name: after 5 leading bytes and the 8 of "proxy.la"
        // it starts at offset 13, and 0x1F, 0x90 is 8080.
        scripted_proxy proxy({r(), s(v5_no_auth), r(), s(b({5, 0, 0, 3, 8}) + "proxy.la" + b({0x1F, 0x90}))});
        const outcome o = run(proxy, 5, bind_op);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.address.text().view(), "proxy.la");
        EXPECT_EQ(o.port, 8080);
    }
    {
        SCOPED_TRACE("SOCKS 5 BIND with an address");
        scripted_proxy proxy({r(), s(v5_no_auth), r(), s(v5_ok_ipv4)});
        const outcome o = run(proxy, 5, bind_op);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.address.text().view(), "127.0.0.1");
        EXPECT_EQ(o.port, 0x1234);
    }
    {
        SCOPED_TRACE("SOCKS 5 BIND with an IPv6 address");
        scripted_proxy proxy({r(), s(v5_no_auth), r(), s(v5_ok_ipv6)});
        const outcome o = run(proxy, 5, bind_op, "::1");
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.address.text().view(), "::1");
        EXPECT_EQ(o.port, 0x1234);
    }
}

TEST(socks_hostile, bytes_after_the_reply_stay_for_the_caller) {
    // The proxy's reply and the server's greeting can arrive in one segment.
    scripted_proxy proxy({r(), s(v5_no_auth), r(), s(v5_ok_ipv4 + "220 ready\r\n")});
    // Done without run(), which would close the socket before the bytes behind the reply could be
    // read. The reply is 10 bytes and the greeting 11, sent together; reading past the tenth byte
    // would cost the greeting its start.
    auto sock = dial(proxy.port());
    ASSERT_NE(sock, nullptr);
    vxsocks_client c;
    c.socket = sock.get();
    c.version = 5;
    c.dest_host.assign("127.0.0.1");
    c.dest_port = 21;
    ASSERT_EQ(c.connect_through(), 0);
    EXPECT_EQ(read_to_end(*sock), "220 ready\r\n");
}

TEST(socks_hostile, credentials_too_long_for_socks5_are_never_sent) {
    scripted_proxy proxy({r(), s(b({5, 2})), r(), s(b({1, 0}))});
    // SOCKS 5 holds the length of the user name in one byte, so 255 is the limit; 256 would wrap
    // to 0.
    const std::string long_user(256, 'u');
    EXPECT_EQ(run(proxy, 5, connect_op, "127.0.0.1", long_user.c_str(), "pw").code, SOCKS5_AUTH_REFUSED);
    EXPECT_EQ(proxy.messages().size(), 1u);  // the greeting only
}

TEST(socks_hostile, other_versions_need_no_exchange) {
    vxsocks_client c;
    // No socket is set, so this also shows that version 0 returns before one is needed.
    c.version = 0;
    EXPECT_EQ(c.connect_through(), 0);
}
