// FTP over IPv6 and the extended data commands: EPSV and EPRT on IPv6 sessions and as the
// fall-back where an IPv4 server refuses PASV or PORT, the EPSV reply's rules, SOCKS 4's
// refusal of IPv6, and the replies that mean "no more connections".
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ftp/ftp_control.h"
#include "ftp/ftp_proxy.h"
#include "net/socks_client.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/english_phrases.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

// Byte i holds i % 251, so 70000 bytes end with 221 (69999 % 251). As 251 is prime, the sequence
// does not line up with power-of-two block sizes, and a block that is lost, repeated or out of
// place breaks the comparison.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

// The search resumes one character past each match, so overlapping occurrences count separately.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(EpsvReply, TakesOnlyAWellFormedPort) {
    // The rows sit on the limits: 1 and 65535 pass, 0 and 65536 do not. The delimiter need not be
    // a bar, as "(!!!1!)" shows, but it must be there four times, inside parentheses, with nothing
    // between the first three.
    struct row {
        const char* line;
        int port;  // 0: refused
    } rows[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering Extended Passive Mode (!!!1!)", 1},
        {"229 ok (|||65535|) trailing words", 65535},
        {"229 Entering Extended Passive Mode (|||65536|)", 0},
        {"229 Entering Extended Passive Mode (|||0|)", 0},
        {"229 Entering Extended Passive Mode (|||-5|)", 0},
        {"229 Entering Extended Passive Mode (||6446|)", 0},
        {"229 Entering Extended Passive Mode (|||6446)", 0},
        {"229 Entering Extended Passive Mode (|1|10.0.0.1|6446|)", 0},  // no address may be given
        {"229 Entering Extended Passive Mode (111123|)", 0},            // digits are no delimiter
        {"229 Entering Extended Passive Mode |||6446|", 0},
        {"229 (|||1234567|)", 0},
        {"229 (", 0},
    };
    for (const row& r : rows) {
        int port = -1;
        const int result = parse_epsv_reply(r.line, port);
        // Any result other than FTP_OK is turned into 0 before the comparison, so what a refused
        // reply leaves in port is not checked.
        EXPECT_EQ(result == FTP_OK ? port : 0, r.port) << r.line;
    }
}

TEST(ConnectionLimitReply, KnowsTheLimitReplies) {
    // Code and text decide together: 421 is a limit whatever its wording, 530 only when the text
    // speaks of too many users, and 550 is none even with "Too many" in it.
    struct row {
        int code;
        const char* line;
        bool limit;
    } rows[] = {
        {421, "421 Too many connections (2) from this IP", true},
        {421, "421 Service not available", true},
        {530, "530 Sorry, the maximum number of clients (3) for this user are already connected.", true},
        {530, "530 Too many users - try again later", true},
        {530, "530 User limit reached", true},
        {530, "530 Login incorrect.", false},
        {550, "550 Too many files", false},
        {331, "331 Password required", false},
    };
    for (const row& r : rows) EXPECT_EQ(is_connection_limit_reply(r.code, r.line), r.limit) << r.line;
}

// The scripted server that refuses PASV and PORT with 500 and takes EPSV and EPRT, on 127.0.0.1
// or ::1.
class ExtendedOnly : public ::testing::TestWithParam<const char*> {
protected:
    // A failed ASSERT here keeps the test body from running. The server has to be up first because
    // its port goes into the login.
    void SetUp() override {
        host_ = GetParam();
        server_ = std::make_unique<scripted_server>("extended-only", std::vector<std::string>{"--listen", host_});
        ASSERT_GT(server_->port(), 0) << "the scripted server did not start";
        server_login login = server_->login();
        // The login's host is replaced by the parameter, so that the control connection uses the
        // address family under test.
        login.host = host_;
        configure(ftp_, login);
        ftp_.timeout = 5;
        ftp_.accept_wait = 3;
        // Attached before log_in so that the dialogue is complete, both for the failure messages
        // and for the commands counted later.
        log_.attach(ftp_);
        ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    }
    // GoogleTest runs this even after a fatal failure in SetUp, so log_out can meet a session that
    // never logged in.
    void TearDown() override { ftp_.log_out(); }
    bool v6() const { return host_.find(':') != std::string::npos; }
    // The local file travels through ftp_.local_path, not as an argument, so it must be set before
    // each transfer. Returns transfer's result, 0 for success.
    int download(const std::string& remote, const std::string& local) {
        ftp_.local_path.assign(local.c_str());
        return ftp_.transfer(true, remote, TRANSFER_BINARY, &ftp_control::retrieve);
    }

    // Members are destroyed in reverse order, so the server outlives the control object that talks
    // to it.
    std::string host_;
    std::unique_ptr<scripted_server> server_;
    ftp_control ftp_;
    log_collector log_;
    temp_dir local_;
};

TEST_P(ExtendedOnly, PassiveUsesEpsvAtTheControlConnectionsAddress) {
    ftp_.passive = 1;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(download("size-70000", local_.file("a")), 0) << log_.all();
        EXPECT_TRUE(read_bytes(local_.file("a")) == pattern(70000));
    }
    // The listing needs a data connection too; with the three downloads that makes the four EPSV
    // commands expected below.
    ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
    EXPECT_NE(ftp_.current_node->first_child_node(), nullptr);
    const std::string dialogue = log_.all();
    // IPv6 never tries PASV; IPv4 tries it once, and takes EPSV from then on.
    EXPECT_EQ(count(dialogue, "> PASV"), v6() ? 0u : 1u) << dialogue;
    EXPECT_GE(count(dialogue, "> EPSV"), 4u) << dialogue;
    // An EPSV reply carries a port but no address, so the data connection has to go to the control
    // connection's host.
    EXPECT_EQ(ftp_.data_host.str(), host_);
    // Falling back to EPSV must not alter the caller's choice of mode.
    EXPECT_EQ(ftp_.passive, 1);
}

TEST_P(ExtendedOnly, ActiveUsesEprtWithThisSidesAddress) {
    ftp_.passive = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(download("size-70000", local_.file("a")), 0) << log_.all();
        EXPECT_TRUE(read_bytes(local_.file("a")) == pattern(70000));
    }
    const std::string dialogue = log_.all();
    // On IPv4 the first download tries PORT, is refused and goes on to EPRT; the second goes
    // straight to EPRT. That gives one PORT and two EPRT.
    EXPECT_EQ(count(dialogue, "> PORT"), v6() ? 0u : 1u) << dialogue;
    // The text stops before the port, which differs between transfers. The leading 2 or 1 is
    // EPRT's number for IPv6 or IPv4.
    EXPECT_EQ(count(dialogue, v6() ? "> EPRT |2|::1|" : "> EPRT |1|127.0.0.1|"), 2u) << dialogue;
    EXPECT_EQ(ftp_.passive, 0);
}

// GoogleTest allows only letters, digits and underscores in these names, so the addresses
// themselves cannot serve.
INSTANTIATE_TEST_SUITE_P(Families, ExtendedOnly, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "ipv6" : "ipv4"); });

// A real IPv6 server: passive goes by EPSV, active by EPRT, and a name that resolves to both
// families reaches the one that listens.
class RealIpv6 : public ::testing::TestWithParam<const char*> {};

TEST_P(RealIpv6, DataCommandsAreTheExtendedOnes) {
    server_login server;
    ASSERT_TRUE(server_from_env(GetParam(), server));
    ftp_control ftp;
    configure(ftp, server);
    log_collector log;
    log.attach(ftp);
    ASSERT_EQ(ftp.log_in(), 0) << log.all();
    ASSERT_EQ(ftp.go_to_start_directory(), 0) << log.all();
    temp_dir local;
    const std::string bytes = random_bytes(300000, 61);
    ASSERT_TRUE(write_bytes(local.file("up"), bytes));
    const std::string remote = std::string("v6_") + GetParam();
    // Both modes run in one session and store under the same remote name, so the second pass
    // overwrites the first one's file, and the file is deleted only after the loop.
    for (const int passive : {1, 0}) {
        ftp.passive = static_cast<uint8_t>(passive);
        ftp.local_path.assign(local.file("up").c_str());
        ASSERT_EQ(ftp.transfer(false, remote, TRANSFER_BINARY, &ftp_control::store), 0) << log.all();
        ftp.local_path.assign(local.file("down").c_str());
        ASSERT_EQ(ftp.transfer(true, remote, TRANSFER_BINARY, &ftp_control::retrieve), 0) << log.all();
        EXPECT_TRUE(read_bytes(local.file("down")) == bytes);
    }
    EXPECT_EQ(ftp.delete_file(remote), 0);
    const std::string dialogue = log.all();
    EXPECT_EQ(dialogue.find("> PASV"), std::string::npos) << dialogue;
    EXPECT_EQ(dialogue.find("> PORT"), std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find("> EPSV"), std::string::npos) << dialogue;
    EXPECT_NE(dialogue.find("> EPRT |2|::1|"), std::string::npos) << dialogue;
    ftp.log_out();
}

INSTANTIATE_TEST_SUITE_P(Servers, RealIpv6, ::testing::Values("PY6", "VSFTPD6"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Socks4, RefusesAnIpv6ServerWithAClearMessage) {
    // The pointer is dereferenced below for the proxy's host and port, hence the fatal check.
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    server_login server;
    ASSERT_TRUE(server_from_env("PY6", server));
    ftp_proxy proxy;
    proxy.type = PROXY_SOCKS4;
    proxy.proxy_host.assign(env->value("HOST").c_str());
    proxy.proxy_port = env->port("DANTE_PORT");
    ftp_control ftp;
    configure(ftp, server);
    // The control object keeps a pointer to proxy, which is declared earlier and therefore
    // destroyed later.
    ftp.proxy = &proxy;
    ftp.phrases = english();
    ASSERT_NE(ftp.phrases, nullptr);
    EXPECT_EQ(ftp.log_in(), SOCKS4_NO_IPV6);
    EXPECT_FALSE(ftp.connected);
    vxval message;
    ftp.error_text(SOCKS4_NO_IPV6, message);
    // rfind with position 0 can match only at the start, so this checks the message's prefix.
    EXPECT_EQ(message.str().rfind("SOCKS 4 cannot reach an IPv6 address", 0), 0u) << message.str();
}

// A silent IPv6 server: the time-out's message names the address in brackets before the port.
TEST(Ipv6Connect, TimeOutNamesTheAddressInBrackets) {
    const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the real port
    // into the same structure.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin6_port);
    // Backlog 0: one queued connection fills it, and the next is never answered.
    const int filler = ::socket(AF_INET6, SOCK_STREAM, 0);
    // This must come before open_connection, since it takes the only place in the queue.
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ftp_control ftp;
    ftp.phrases = english();
    ftp.host.assign("::1");
    ftp.port = static_cast<uint16_t>(port);
    ftp.timeout = 1;
    const int r = ftp.open_connection();
    EXPECT_EQ(r, FTP_CONNECT_TIMED_OUT);
    vxval message;
    ftp.error_text(r, message);
    // The brackets keep the address's own colons apart from the one before the port, as in
    // "[::1]:40000".
    EXPECT_NE(message.str().find("[::1]:" + std::to_string(port)), std::string::npos) << message.str();
    ::close(filler);
    ::close(listener);
}
