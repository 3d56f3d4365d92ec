// FTP through proxies: SOCKS 4, 4A and 5 (dante, microsocks) for the control connection and
// both kinds of data connection, and FTP firewalls logged into with a command template.
#include <gtest/gtest.h>

#include <string>

#include "ftp/ftp_control.h"
#include "ftp/ftp_proxy.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

// Drives ftp_control through live proxies and checks the outcome both in the client and in the
// files on the server's disk. A socks_case row holds environment keys instead of values, so the
// table can be constant while ThroughSocks looks up ports and logins at run time and takes the row
// through login, listing, upload, download and delete in one session. The other tests fill an
// ftp_proxy by hand: first SOCKS refusals, then firewalls whose ftp_command template shapes the
// login. ftp_control gets the proxy by address, so the proxy is declared first and outlives the
// sessions that use it.
struct socks_case {
    const char* name;
    const char* proxy_port_key;
    int type;
    // Together with PROXY_SOCKS4, true asks for the 4A form, in which the proxy is given the host
    // name.
    bool remote_resolve;
    const char* user_key;      // empty: no authentication
    // Read only when user_key is not empty.
    const char* password_key;
    const char* host;          // what the proxy is asked to reach
    // false makes the server open the data connection, which through SOCKS needs a BIND at the
    // proxy.
    bool passive;
    // The defaults let the IPv4 rows end at passive; the IPv6 rows give both values, as their
    // server and their proxy differ.
    const char* server_key = "PY";
    const char* proxy_host = nullptr;  // none: the harness's HOST
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// socks_case. Without it a failing row is printed as raw bytes.
void PrintTo(const socks_case& c, std::ostream* os) { *os << c.name; }

class ThroughSocks : public ::testing::TestWithParam<socks_case> {};

TEST_P(ThroughSocks, ListsAndTransfersByteForByte) {
    const socks_case& c = GetParam();
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    server_login server;
    ASSERT_TRUE(server_from_env(c.server_key, server));
    ftp_proxy proxy;
    proxy.type = c.type;
    proxy.proxy_host.assign(c.proxy_host ? c.proxy_host : env->value("HOST").c_str());
    proxy.proxy_port = env->port(c.proxy_port_key);
    // With an empty key both credentials stay unset, so the proxy is approached without a login.
    if (*c.user_key) {
        proxy.proxy_username.assign(env->value(c.user_key).c_str());
        proxy.proxy_password.assign(env->value(c.password_key).c_str());
    }
    ftp_control ftp;
    configure(ftp, server);
    ftp.host.assign(c.host);
    ftp.proxy = &proxy;
    ftp.socks.remote_resolve = c.remote_resolve ? 1 : 0;
    ftp.passive = c.passive ? 1 : 0;
    // Attached before log_in, so that a failed assertion can print the dialogue from its start.
    log_collector log;
    log.attach(ftp);
    ASSERT_EQ(ftp.log_in(), 0) << log.all();
    ASSERT_EQ(ftp.go_to_start_directory(), 0);
    ASSERT_EQ(ftp.change_directory("dir"), 0);
    ASSERT_EQ(ftp.list_directory(""), 0) << log.all();
    EXPECT_NE(ftp.current_node->first_child_node(), nullptr);

    temp_dir local;
    // 1024 * 1024 + 3 is 1048579 bytes, an odd count, so the transfer cannot end on a block
    // boundary of an even size. The fixed seed 99 keeps the content the same between runs.
    const std::string bytes = random_bytes(1024 * 1024 + 3, 99);
    ASSERT_TRUE(write_bytes(local.file("up"), bytes));
    // The case name keeps rows from meeting each other's files. The leading slash matters because
    // the session now stands in "dir", while the check below looks directly under server.home.
    const std::string remote = std::string("/socks_") + c.name;
    ftp.local_path.assign(local.file("up").c_str());
    ASSERT_EQ(ftp.transfer(false, remote, TRANSFER_BINARY, &ftp_control::store), 0) << log.all();
    // Reading the server's own copy catches a fault in the upload that an equal and opposite fault
    // in the download would hide.
    EXPECT_TRUE(read_bytes(server.home + remote) == bytes);
    ftp.local_path.assign(local.file("down").c_str());
    ASSERT_EQ(ftp.transfer(true, remote, TRANSFER_BINARY, &ftp_control::retrieve), 0) << log.all();
    EXPECT_TRUE(read_bytes(local.file("down")) == bytes);
    EXPECT_EQ(ftp.delete_file(remote), 0);
    ftp.log_out();
}

const socks_case socks_cases[] = {
    {"dante5_passive", "DANTE_PORT", PROXY_SOCKS5, true, "", "", "127.0.0.1", true},
    {"dante5_bind", "DANTE_PORT", PROXY_SOCKS5, true, "", "", "127.0.0.1", false},
    {"dante4_passive", "DANTE_PORT", PROXY_SOCKS4, false, "", "", "127.0.0.1", true},
    {"dante4_bind", "DANTE_PORT", PROXY_SOCKS4, false, "", "", "127.0.0.1", false},
    // dante does not take 4A host names: the client falls back to the address it resolves.
    {"dante4a_fallback", "DANTE_PORT", PROXY_SOCKS4, true, "", "", "localhost", true},
    {"dante5_auth_passive", "DANTE_AUTH_PORT", PROXY_SOCKS5, true, "DANTE_AUTH_USER", "DANTE_AUTH_PASSWORD",
     "127.0.0.1", true},
    {"dante5_auth_bind", "DANTE_AUTH_PORT", PROXY_SOCKS5, true, "DANTE_AUTH_USER", "DANTE_AUTH_PASSWORD",
     "127.0.0.1", false},
    {"microsocks5_auth", "MICROSOCKS_AUTH_PORT", PROXY_SOCKS5, true, "MICROSOCKS_AUTH_USER",
     "MICROSOCKS_AUTH_PASSWORD", "127.0.0.1", true},
    // IPv6 destinations (address type 4) to the server on ::1, through dante on ::1.
    {"dante6_passive", "DANTE6_PORT", PROXY_SOCKS5, true, "", "", "::1", true, "PY6", "::1"},
    {"dante6_bind", "DANTE6_PORT", PROXY_SOCKS5, true, "", "", "::1", false, "PY6", "::1"},
};

// The row names become part of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Proxies, ThroughSocks, ::testing::ValuesIn(socks_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThroughSocksFailures, WrongProxyPasswordAndMissingBind) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    server_login server;
    ASSERT_TRUE(server_from_env("PY", server));
    ftp_proxy proxy;
    proxy.type = PROXY_SOCKS5;
    proxy.proxy_host.assign("127.0.0.1");
    proxy.proxy_port = env->port("DANTE_AUTH_PORT");
    proxy.proxy_username.assign(env->value("DANTE_AUTH_USER").c_str());
    // The user name is a real one, which leaves the password as the reason for the refusal.
    proxy.proxy_password.assign("wrong");
    ftp_control ftp;
    configure(ftp, server);
    ftp.proxy = &proxy;
    EXPECT_EQ(ftp.log_in(), SOCKS5_AUTH_REFUSED);
    EXPECT_FALSE(ftp.connected);

    // microsocks has no BIND: an active transfer through it fails with the proxy's reply.
    ftp_proxy micro;
    micro.type = PROXY_SOCKS5;
    micro.proxy_host.assign("127.0.0.1");
    micro.proxy_port = env->port("MICROSOCKS_PORT");
    ftp_control active;
    configure(active, server);
    active.proxy = &micro;
    active.passive = 0;
    // Login works even here, since the control connection needs a CONNECT and not a BIND. The
    // failure is thus pinned to the data connection.
    ASSERT_EQ(active.log_in(), 0);
    temp_dir local;
    active.local_path.assign(local.file("x").c_str());
    // The proxy's reply code is added to SOCKS5_REPLY_BASE; in SOCKS 5, reply 7 means "command not
    // supported".
    EXPECT_EQ(active.transfer(true, "/dir/file.txt", TRANSFER_BINARY, &ftp_control::retrieve),
              SOCKS5_REPLY_BASE + 7);
    EXPECT_EQ(active.print_directory(), 0);  // the control connection is still fine
    active.log_out();
}

// FTP firewalls: the connection dials the proxy and logs in with the template.
TEST(Firewall, UserAtHostTemplateThenPassword) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    server_login server;
    ASSERT_TRUE(server_from_env("PY", server));
    ftp_proxy proxy;
    proxy.type = 0;
    proxy.proxy_host.assign("127.0.0.1");
    proxy.proxy_port = env->port("FTPPROXY_PORT");
    // The real server travels inside the user name, and the proxy takes it from there. The
    // template has no PASS, so the client must still send the password itself, which the masked
    // PASS line below confirms.
    proxy.ftp_command.assign("USER %username%@%host%:%port%");
    ftp_control ftp;
    configure(ftp, server);
    ftp.proxy = &proxy;
    log_collector log;
    log.attach(ftp);
    ASSERT_EQ(ftp.log_in(), 0) << log.all();
    EXPECT_TRUE(log.contains("> USER " + server.user + "@127.0.0.1:" + std::to_string(server.port)));
    EXPECT_TRUE(log.contains("> PASS ******"));
    ASSERT_EQ(ftp.go_to_start_directory(), 0);
    temp_dir local;
    ftp.local_path.assign(local.file("f").c_str());
    ASSERT_EQ(ftp.transfer(true, "/dir/file.txt", TRANSFER_BINARY, &ftp_control::retrieve), 0) << log.all();
    EXPECT_EQ(read_bytes(local.file("f")), "hello\n");
    ftp.log_out();

    // A wrong password through the template is a failed login, not a success.
    ftp_control wrong;
    configure(wrong, server);
    // Must follow configure, which fills in the login from the server's settings.
    wrong.password.assign("bad");
    wrong.proxy = &proxy;
    EXPECT_EQ(wrong.log_in(), FTP_LOGIN_INCORRECT);
    wrong.log_out();
}

TEST(Firewall, TemplateWithProxyAccountAndFullLogin) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    server_login server;
    ASSERT_TRUE(server_from_env("PUREFTPD", server));
    ftp_proxy proxy;
    proxy.type = 2;
    proxy.proxy_host.assign("127.0.0.1");
    proxy.proxy_port = env->port("MODPROXY_PROXYUSER_COMMA_USER_AT_HOST_PORT");
    proxy.proxy_username.assign(env->value("MODPROXY_PROXY_USER").c_str());
    proxy.proxy_password.assign(env->value("MODPROXY_PROXY_PASSWORD").c_str());
    // Four commands in one template: the first pair logs into the proxy, the second into the
    // server behind it. As PASS %password% is part of the template, this covers the whole login.
    proxy.ftp_command.assign(
        "USER %firewall_username%\r\nPASS %firewall_password%\r\nUSER %username%@%host%:%port%\r\nPASS %password%");
    ftp_control ftp;
    configure(ftp, server);
    ftp.proxy = &proxy;
    log_collector log;
    log.attach(ftp);
    ASSERT_EQ(ftp.log_in(), 0) << log.all();
    EXPECT_TRUE(ftp.logged_in);
    ASSERT_EQ(ftp.go_to_start_directory(), 0);
    ASSERT_EQ(ftp.change_directory("dir"), 0) << log.all();
    ASSERT_EQ(ftp.list_directory(""), 0) << log.all();
    EXPECT_NE(ftp.current_node->first_child_node(), nullptr);
    // Neither password shows in the log.
    EXPECT_FALSE(log.contains(env->value("MODPROXY_PROXY_PASSWORD")));
    EXPECT_FALSE(log.contains("PASS " + server.password));
    ftp.log_out();

    // A value with a line break would add commands to the template: refused unsent.
    ftp_control injected;
    configure(injected, server);
    // Once put in for %username%, this value would turn one USER line into two commands, the
    // second being DELE.
    injected.user_name.assign("test\r\nDELE x");
    injected.proxy = &proxy;
    // A collector of its own, so that the check for DELE sees this session and not the one before.
    log_collector injected_log;
    injected_log.attach(injected);
    EXPECT_EQ(injected.log_in(), FTP_LOGIN_SYNTAX);
    EXPECT_FALSE(injected_log.contains("DELE"));
    injected.log_out();
}

}  // namespace
