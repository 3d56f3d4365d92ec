// FTP over TLS: the harness's TLS servers (byte-exact transfers both ways, both modes, session
// reuse where the server requires it, certificates that do not verify), and the scripted
// server for what no real server does on request. The scripted server's transcript shows what
// reached it: no user name or password may arrive over a connection that was refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ftp/ftp_control.h"
#include "ftp/ftp_proxy.h"
#include "net/tls_trust_store.h"
#include "tests/ftp/ftp_support.h"
#include "tests/ftp/tls_support.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

// Also false when stat fails for another reason than a missing file, such as a folder that cannot
// be searched.
bool fs_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Reads the tree under the current folder, which list_directory fills. Without a current folder
// the list is empty, so an emptiness check after a failed listing also holds when no node was ever
// made.
std::vector<std::string> child_names(ftp_control& c) {
    std::vector<std::string> names;
    if (!c.current_node) return names;
    for (vxfile_node* n = c.current_node->first_child_node(); n; n = n->next_node()) names.push_back(n->name.str());
    return names;
}

bool has_name(ftp_control& c, const std::string& name) {
    for (const std::string& n : child_names(c))
        if (n == name) return true;
    return false;
}

// Turns a result code into the text a user would see, using whatever reply and certificate the
// connection holds at that moment. Call it before the connection is used again.
std::string message(ftp_control& c, int code) {
    vxval text;
    c.error_text(code, text);
    return text.str();
}

// Runs a binary retrieve as the queue would, with a transfer item that carries the expected size.
// The default of -1 means the size is unknown; a test that passes 200000 lets the transfer judge
// whether all bytes came.
int download(ftp_control& c, const std::string& remote, const std::string& local, int64_t known_size = -1) {
    ftp_transfer_item item;
    item.size = known_size;
    c.queue_item = &item;
    c.local_path.assign(local.c_str());
    c.overwrite_mode = 0;
    const int r = c.transfer(true, remote, TRANSFER_BINARY, &ftp_control::retrieve);
    // item lives on this stack frame, so the pointer must go before the return; a later transfer
    // on the same connection would otherwise follow it into dead memory.
    c.queue_item = nullptr;
    return r;
}

// Sets no queue item: download clears its own, so an upload after it starts without one.
int upload(ftp_control& c, const std::string& local, const std::string& remote) {
    c.local_path.assign(local.c_str());
    return c.transfer(false, remote, TRANSFER_BINARY, &ftp_control::store);
}

// ---- the harness's TLS servers

struct real_tls_case {
    const char* key;
    tls_mode mode;
    bool resumes_control;  // the server lets a new control connection resume a session
};

// GoogleTest finds this by overload and prints the key in its messages instead of the raw bytes of
// the struct.
void PrintTo(const real_tls_case& c, std::ostream* os) { *os << c.key; }

// Each test of this fixture runs once per server in the list below, with a fresh connection, trust
// store and local folder.
class RealTlsServer : public ::testing::TestWithParam<real_tls_case> {
protected:
    void SetUp() override {
        // A skip leaves SetUp here, but TearDown still runs, so log_out is then called on a
        // connection that was never set up.
        if (!tls_server_from_env(GetParam().key, server_, ca_file_))
            GTEST_SKIP() << "no " << GetParam().key << " server in the test servers' file (TLS servers not started)";
        configure(ftp_, server_);
        ftp_.encryption = GetParam().mode;
        ftp_.tls_ca_file = ca_file_;
        ftp_.trust_store = store_;
        // Attached before any login, so the failure messages can show the whole dialogue.
        log_.attach(ftp_);
    }
    // Logs out while log_ still exists, because the connection keeps a plain pointer to the
    // collector.
    void TearDown() override { ftp_.log_out(); }

    // Builds a remote name from the stem, the server's key and the running test's name. A
    // parameterized test is called "Name/KEY", and the slash would make the server look for a
    // folder, so it becomes an underscore.
    std::string unique(const std::string& stem) const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = stem + "_" + server_.key + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        return name;
    }

    server_login server_;
    std::string ca_file_;
    // Declared before store_, whose initializer already asks this folder for a path; members are
    // initialized in the order they are declared.
    temp_dir local_;
    std::shared_ptr<tls_trust_store> store_ = std::make_shared<tls_trust_store>(local_.file("trust.txt"));
    ftp_control ftp_;
    log_collector log_;
};

TEST_P(RealTlsServer, MovesFilesByteExactBothWaysInBothModesOverResumedSessions) {
    ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    ASSERT_EQ(ftp_.go_to_start_directory(), 0) << log_.all();
    const tls_connection_info info = ftp_.tls_info();
    EXPECT_TRUE(info.encrypted);
    EXPECT_TRUE(info.data_protected);
    EXPECT_TRUE(info.version == "TLSv1.3" || info.version == "TLSv1.2") << info.version;
    // An empty failure_reason means that the certificate verified; on failure it holds the reason
    // as text.
    EXPECT_TRUE(info.certificate.failure_reason.empty()) << info.certificate.failure_reason;
    EXPECT_FALSE(info.certificate.sha256_fingerprint.empty());
    EXPECT_TRUE(log_.contains("Certificate verified")) << log_.all();
    // The log shows the steps, never a secret.
    EXPECT_FALSE(log_.contains(server_.password)) << log_.all();

    // Not a multiple of any record or buffer size, so that the last piece is a short one.
    const std::string content = random_bytes(3 * 1048576 + 4321, 22);
    ASSERT_TRUE(write_bytes(local_.file("up.bin"), content));
    // Both modes run over one login: passive is read anew for each transfer, so it can be switched
    // between them.
    for (const uint8_t passive : {1, 0}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ftp_.passive = passive;
        // A name of its own for each mode, so the active round cannot succeed on a file left by
        // the passive one.
        const std::string remote = unique(passive ? "tls_up_pasv" : "tls_up_port");
        ASSERT_EQ(upload(ftp_, local_.file("up.bin"), remote), 0) << log_.all();
        const std::string back = local_.file("back.bin");
        ASSERT_EQ(download(ftp_, remote, back), 0) << log_.all();
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print some 3 MB of random bytes on
        // a mismatch.
        EXPECT_TRUE(read_bytes(back) == content) << "the downloaded bytes differ";
        ASSERT_EQ(ftp_.list_directory(""), 0) << log_.all();
        EXPECT_TRUE(has_name(ftp_, remote));
        EXPECT_EQ(ftp_.delete_file(remote), 0);
    }
}

// Two connections stay logged in side by side: the fixture's plays the browser and
// queue_connection the queue, which gets its settings from the snapshot alone.
TEST_P(RealTlsServer, TheQueuesConnectionsLogInWithTlsFromTheSiteSnapshotResumingTheBrowsersSession) {
    // Must be set before the login, so that the session lands in the cache, and before the
    // snapshot, which hands the cache on to the second connection.
    ftp_.tls_sessions = std::make_shared<tls_session_cache>();
    ASSERT_EQ(ftp_.log_in(), 0) << log_.all();
    ftp_control queue_connection;
    queue_connection.use_site(ftp_.site_snapshot());
    log_collector queue_log;
    // A collector of its own, so that the certificate line found below cannot come from the
    // browser's login.
    queue_log.attach(queue_connection);
    ASSERT_EQ(queue_connection.log_in(), 0) << queue_log.all();
    const tls_connection_info info = queue_connection.tls_info();
    EXPECT_TRUE(info.encrypted);
    EXPECT_TRUE(queue_connection.data_protected());
    // No full handshake where the server keeps sessions; the certificate is judged all the same.
    EXPECT_EQ(info.session_resumed, GetParam().resumes_control) << queue_log.all();
    // A resumed handshake sends no certificate, yet the fingerprint must still be known and equal
    // to that of the first login.
    EXPECT_EQ(info.certificate.sha256_fingerprint, ftp_.tls_info().certificate.sha256_fingerprint);
    EXPECT_TRUE(queue_log.contains("Certificate verified")) << queue_log.all();
    // The data connections of the resumed login resume its session (servers that require it).
    ASSERT_EQ(queue_connection.go_to_start_directory(), 0) << queue_log.all();
    const std::string content = random_bytes(300001, 9);
    ASSERT_TRUE(write_bytes(local_.file("q.bin"), content));
    const std::string remote = unique("tls_queue");
    ASSERT_EQ(upload(queue_connection, local_.file("q.bin"), remote), 0) << queue_log.all();
    ASSERT_EQ(download(queue_connection, remote, local_.file("q-back.bin")), 0) << queue_log.all();
    EXPECT_TRUE(read_bytes(local_.file("q-back.bin")) == content);
    ASSERT_EQ(queue_connection.list_directory(""), 0) << queue_log.all();
    EXPECT_EQ(queue_connection.delete_file(remote), 0);
    // TearDown logs out the fixture's connection and knows nothing of this one.
    queue_connection.log_out();
}

// The last argument names each instance by its server key, which gives readable test names; the
// keys must stay unique and free of characters other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, RealTlsServer,
                         ::testing::Values(real_tls_case{"PYTLS", tls_mode::explicit_required, true},
                                           real_tls_case{"VSFTPDTLS", tls_mode::explicit_required, true},
                                           real_tls_case{"PROFTPDTLS", tls_mode::explicit_optional, true},
                                           real_tls_case{"PUREFTPDTLS", tls_mode::explicit_required, false},
                                           real_tls_case{"IMPLICITTLS", tls_mode::implicit, true}),
                         [](const auto& info) { return std::string(info.param.key); });

// The control connection and the data connections of both modes go through the SOCKS5 proxy, with
// TLS running end to end to the FTP server inside them.
TEST(TlsThroughSocks, DataConnectionsThroughTheProxyAreTlsBothWaysInBothModes) {
    server_login server;
    std::string ca_file;
    if (!tls_server_from_env("VSFTPDTLS", server, ca_file))
        GTEST_SKIP() << "no VSFTPDTLS server in the test servers' file (TLS servers not started)";
    const test_server_env* env = test_servers();
    ftp_proxy proxy;
    proxy.type = PROXY_SOCKS5;
    proxy.proxy_host.assign(env->value("HOST").c_str());
    proxy.proxy_port = env->port("DANTE_PORT");
    // Port 0 is what the settings give for a server that is not listed.
    ASSERT_NE(proxy.proxy_port, 0);
    ftp_control ftp;
    configure(ftp, server);
    // The connection keeps a pointer, so proxy is declared first and outlives it.
    ftp.proxy = &proxy;
    ftp.encryption = tls_mode::explicit_required;
    ftp.tls_ca_file = ca_file;
    log_collector log;
    log.attach(ftp);
    ASSERT_EQ(ftp.log_in(), 0) << log.all();
    ASSERT_EQ(ftp.go_to_start_directory(), 0) << log.all();
    temp_dir local;
    const std::string bytes = random_bytes(1024 * 1024 + 3, 7);
    ASSERT_TRUE(write_bytes(local.file("up"), bytes));
    for (const uint8_t passive : {1, 0}) {
        SCOPED_TRACE(passive ? "passive" : "active (SOCKS BIND)");
        ftp.passive = passive;
        const std::string remote = passive ? "tls_socks_pasv" : "tls_socks_bind";
        ASSERT_EQ(upload(ftp, local.file("up"), remote), 0) << log.all();
        // Reads the file straight from the server's folder, so a fault that upload and download
        // have in common cannot cancel itself out.
        EXPECT_TRUE(read_bytes(server.home + "/" + remote) == bytes);
        ASSERT_EQ(download(ftp, remote, local.file("down")), 0) << log.all();
        EXPECT_TRUE(read_bytes(local.file("down")) == bytes);
        EXPECT_EQ(ftp.delete_file(remote), 0);
    }
    // Each data handshake logs whether its session is new or resumed. Not one "new" line may
    // appear, since this server requires reuse.
    EXPECT_FALSE(log.contains("~ TLSv1.3, new") || log.contains("~ TLSv1.2, new")) << log.all();
    ftp.log_out();
}

// A firewall template that logs in at the proxy's address: TLS comes first (AUTH TLS right
// after the greeting), the template's commands go encrypted, the data connections too.
TEST(TlsThroughFirewall, TheTemplatesLoginGoesOverTlsAndTheDataIsProtected) {
    server_login server;
    std::string ca_file;
    if (!tls_server_from_env("VSFTPDTLS", server, ca_file))
        GTEST_SKIP() << "no VSFTPDTLS server in the test servers' file (TLS servers not started)";
    ftp_proxy proxy;
    proxy.type = 0;
    proxy.proxy_host.assign("127.0.0.1");
    proxy.proxy_port = server.port;
    // The template stands in for the usual login. %username% is filled with the connection's user
    // name, which the search for "> USER " further down relies on.
    proxy.ftp_command.assign("USER %username%");
    ftp_control ftp;
    configure(ftp, server);
    ftp.proxy = &proxy;
    ftp.encryption = tls_mode::explicit_required;
    ftp.tls_ca_file = ca_file;
    log_collector log;
    log.attach(ftp);
    ASSERT_EQ(ftp.log_in(), 0) << log.all();
    const std::string dialogue = log.all();
    // Asserted before positions are compared: npos is the largest value, and the comparison would
    // then fail without saying that AUTH TLS was missing.
    ASSERT_NE(dialogue.find("> AUTH TLS"), std::string::npos) << dialogue;
    // Compares positions in the log, so it proves the order: TLS was asked for before the user
    // name went out.
    EXPECT_LT(dialogue.find("> AUTH TLS"), dialogue.find("> USER " + server.user)) << dialogue;
    EXPECT_TRUE(ftp.tls_info().data_protected);
    // vsftpd takes the client's order: the cheaper AES-128-GCM, which we offer first.
    EXPECT_EQ(ftp.tls_info().cipher, "TLS_AES_128_GCM_SHA256") << ftp.tls_info().version;
    ASSERT_EQ(ftp.go_to_start_directory(), 0) << log.all();
    temp_dir local;
    const std::string bytes = random_bytes(200003, 3);
    ASSERT_TRUE(write_bytes(local.file("up"), bytes));
    ASSERT_EQ(upload(ftp, local.file("up"), "tls_firewall.bin"), 0) << log.all();
    ASSERT_EQ(download(ftp, "tls_firewall.bin", local.file("down")), 0) << log.all();
    EXPECT_TRUE(read_bytes(local.file("down")) == bytes);
    EXPECT_EQ(ftp.delete_file("tls_firewall.bin"), 0);
    ftp.log_out();
}

struct refused_case {
    const char* key;
    const char* reason;  // part of OpenSSL's text for the verification failure
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.key; }

// Holds no state; every test body sets up its own connection and an empty trust store.
class RealTlsRefusal : public ::testing::TestWithParam<refused_case> {};

// Runs one connection through two logins: the first is refused for the certificate, the second
// succeeds once that very certificate is trusted.
TEST_P(RealTlsRefusal, ACertificateThatDoesNotVerifyStopsTheLoginAndSaysWhy) {
    server_login server;
    std::string ca_file;
    if (!tls_server_from_env(GetParam().key, server, ca_file))
        GTEST_SKIP() << "no " << GetParam().key << " server in the test servers' file (TLS servers not started)";
    temp_dir dir;
    ftp_control ftp;
    configure(ftp, server);
    // Even the mode that may go on without TLS must stop here. A certificate that fails is no
    // reason to fall back to plain text.
    ftp.encryption = tls_mode::explicit_optional;
    ftp.tls_ca_file = ca_file;
    // A store on a path in a fresh folder, so no earlier decision can let the certificate through.
    ftp.trust_store = std::make_shared<tls_trust_store>(dir.file("trust.txt"));
    log_collector log;
    log.attach(ftp);
    ASSERT_EQ(ftp.log_in(), FTP_TLS_CERTIFICATE_UNTRUSTED) << log.all();
    EXPECT_FALSE(log.contains("> USER")) << log.all();
    // The refusal also closes the connection, which lets log_in be called again on the same object
    // below.
    EXPECT_FALSE(ftp.connected);
    // The certificate's details outlive the closed connection; trusting it afterwards depends on
    // that.
    const tls_connection_info info = ftp.tls_info();
    EXPECT_NE(info.certificate.failure_reason.find(GetParam().reason), std::string::npos) << info.certificate.failure_reason;
    EXPECT_FALSE(info.certificate.sha256_fingerprint.empty());
    EXPECT_FALSE(info.certificate.pem.empty());
    EXPECT_NE(message(ftp, FTP_TLS_CERTIFICATE_UNTRUSTED).find(GetParam().reason), std::string::npos);

    // Trusted (for this run), the same certificate is taken.
    ASSERT_TRUE(ftp.trust_store->trust(info.certificate, false));
    ASSERT_EQ(ftp.log_in(), 0) << log.all();
    EXPECT_TRUE(ftp.tls_info().encrypted);
    EXPECT_TRUE(log.contains("Certificate trusted by you")) << log.all();
    ftp.log_out();
}

// The reasons are fragments, searched for within the full text, so wording around them may differ
// between OpenSSL releases.
INSTANTIATE_TEST_SUITE_P(Servers, RealTlsRefusal,
                         ::testing::Values(refused_case{"PYTLS_SELF", "self-signed"},
                                           refused_case{"PYTLS_EXPIRED", "expired"},
                                           refused_case{"PYTLS_WRONGHOST", "mismatch"}),
                         [](const auto& info) { return std::string(info.param.key); });

// ---- the scripted server

class ScriptedTls : public ::testing::Test {
protected:
    // The certificates are made once and shared. Without them no scenario can start, so SetUp
    // fails here instead of skipping.
    void SetUp() override { ASSERT_TRUE(test_certificates().ok); }
    void TearDown() override {
        // A test that stopped before start has no connection yet.
        if (ftp_) ftp_->log_out();
    }

    // Starts the scenario and sets up a fresh connection to it.
    void start(const std::string& scenario, std::vector<std::string> options, tls_mode mode = tls_mode::explicit_required) {
        // Removes the last scenario's transcript; a login recorded there would otherwise count
        // against the new one.
        std::remove(transcript_.c_str());
        options.push_back("--transcript");
        options.push_back(transcript_);
        server_ = std::make_unique<scripted_server>(scenario, options);
        // The port stays 0 when the script could not be run or did not print its "PORT n" line.
        ASSERT_GT(server_->port(), 0);
        connect_again(mode);
    }
    // Replaces the connection and its log but keeps the server process and store_, so what one
    // connection learned about a certificate reaches the next through the store alone.
    void connect_again(tls_mode mode) {
        if (ftp_) ftp_->log_out();
        ftp_ = std::make_unique<ftp_control>();
        // Replaced after the connection: the old one points to the old collector and must be gone
        // first.
        log_ = std::make_unique<log_collector>();
        ftp_->host.assign("localhost");
        ftp_->port = static_cast<uint16_t>(server_->port());
        ftp_->user_name.assign("user");
        ftp_->password.assign("secret-pass");
        ftp_->timeout = 10;
        ftp_->accept_wait = 10;
        ftp_->encryption = mode;
        ftp_->tls_ca_file = test_certificates().file("ca.pem");
        ftp_->trust_store = store_;
        log_->attach(*ftp_);
    }
    // Asks what the server received, not what the client logged, so it also catches a login sent
    // without a log line.
    bool login_reached_server() const { return transcript_has_login(transcript_); }

    // Comes first because the initializers of transcript_ and store_ use it.
    temp_dir dir_;
    std::string transcript_ = dir_.file("transcript.txt");
    std::shared_ptr<tls_trust_store> store_ = std::make_shared<tls_trust_store>(dir_.file("trust.txt"));
    std::unique_ptr<scripted_server> server_;
    std::unique_ptr<ftp_control> ftp_;
    std::unique_ptr<log_collector> log_;
};

struct reuse_case {
    const char* name;
    std::vector<std::string> options;
    tls_mode mode;
};

// Runs three TLS set-ups against a script that insists on reuse, each with a listing, a download
// and an upload in both modes, so all the data connections must resume.
TEST_F(ScriptedTls, ServersThatRequireSessionReuseGetItForTls12AndTls13ExplicitAndImplicit) {
    const reuse_case cases[] = {
        {"explicit TLS 1.2", {"--tls12"}, tls_mode::explicit_required},
        {"explicit TLS 1.3", {}, tls_mode::explicit_optional},
        {"implicit TLS 1.3", {"--implicit"}, tls_mode::implicit},
    };
    const std::string content = random_bytes(700001, 5);
    ASSERT_TRUE(write_bytes(dir_.file("up.bin"), content));
    for (const reuse_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = tls_options("server");
        options.push_back("--require-reuse");
        options.insert(options.end(), c.options.begin(), c.options.end());
        start("tls", options, c.mode);
        ASSERT_EQ(ftp_->log_in(), 0) << log_->all();
        // Only the first case passes --tls12 and expects TLSv1.2. empty() is tested first because
        // the second case has no options[0] to read.
        EXPECT_EQ(ftp_->tls_info().version, c.options.empty() || c.options[0] != "--tls12" ? "TLSv1.3" : "TLSv1.2");
        for (const uint8_t passive : {1, 0}) {
            ftp_->passive = passive;
            ASSERT_EQ(ftp_->list_directory(""), 0) << log_->all();
            EXPECT_TRUE(has_name(*ftp_, "file.txt"));
            const std::string got = dir_.file("got.bin");
            ASSERT_EQ(download(*ftp_, "size-300000", got), 0) << log_->all();
            // The script makes up the content of "size-N" from a fixed pattern of N bytes, so the
            // expected bytes can be computed here.
            EXPECT_TRUE(read_bytes(got) == std::string(file_pattern(300000)));
            ASSERT_EQ(upload(*ftp_, dir_.file("up.bin"), "up.bin"), 0) << log_->all();
            // The server's final reply states how much arrived: 700001 is the length of content,
            // so both must change together.
            EXPECT_NE(ftp_->reply_lines.first_node()->value.str().find("Received 700001 bytes"), std::string::npos);
        }
        // Without a phrase table the data connections' lines are "~ TLSv1.x, resumed".
        EXPECT_TRUE(log_->contains("~ TLSv1.")) << log_->all();
        EXPECT_FALSE(log_->contains("~ TLSv1.2, new") || log_->contains("~ TLSv1.3, new")) << log_->all();
    }
}

// In each mode the login is refused, the certificate is inspected and trusted, and a new
// connection then gets in.
TEST_F(ScriptedTls, ACertificateThatDoesNotVerifyIsRefusedBeforeTheUserNameUnlessTrusted) {
    for (const tls_mode mode : {tls_mode::explicit_optional, tls_mode::implicit}) {
        SCOPED_TRACE(mode == tls_mode::implicit ? "implicit" : "explicit");
        std::vector<std::string> options = tls_options("self");
        if (mode == tls_mode::implicit) options.push_back("--implicit");
        start("tls", options, mode);
        // store_ still trusts this certificate from the first round, yet the second is refused
        // again: trust holds for a host and port, and the new server process listens on another
        // port.
        ASSERT_EQ(ftp_->log_in(), FTP_TLS_CERTIFICATE_UNTRUSTED) << log_->all();
        EXPECT_FALSE(login_reached_server());
        // A copy, because connect_again destroys the connection it came from.
        const tls_certificate_info cert = ftp_->tls_info().certificate;
        EXPECT_NE(cert.failure_reason.find("self-signed"), std::string::npos) << cert.failure_reason;
        EXPECT_NE(cert.subject.find("CN=localhost"), std::string::npos) << cert.subject;
        EXPECT_EQ(cert.host, "localhost");
        EXPECT_EQ(cert.port, server_->port());
        EXPECT_FALSE(cert.changed);
        EXPECT_NE(std::find(cert.host_names.begin(), cert.host_names.end(), "127.0.0.1"), cert.host_names.end());
        // A SHA-256 digest has 32 bytes: two hex digits each and 31 separators between them make
        // 95 characters.
        EXPECT_EQ(cert.sha256_fingerprint.size(), 32u * 3 - 1);

        ASSERT_TRUE(store_->trust(cert, true));
        connect_again(mode);
        ASSERT_EQ(ftp_->log_in(), 0) << log_->all();
        EXPECT_TRUE(login_reached_server());
        EXPECT_EQ(ftp_->list_directory(""), 0) << log_->all();
    }
    // Trusted permanently: in the file, owner-only, and read back by another store.
    struct stat st {};
    ASSERT_EQ(stat(store_->path().c_str(), &st), 0);
    // The mask leaves out the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    tls_trust_store again(store_->path());
    ASSERT_TRUE(again.load());
    // The upper-case name shows that hosts are compared without regard to case. The port is that
    // of the last round's server.
    EXPECT_TRUE(again.seen_tls("LOCALHOST", static_cast<uint16_t>(server_->port())));
}

// Trusts one certificate, then puts a server with another on the same host and port. The answer
// must be the separate "changed" code, not the one for a certificate never seen before.
TEST_F(ScriptedTls, ACertificateThatChangedForATrustedServerIsRefusedWithAWarning) {
    start("tls", tls_options("other"), tls_mode::explicit_optional);
    ASSERT_EQ(ftp_->log_in(), FTP_TLS_CERTIFICATE_UNTRUSTED) << log_->all();
    const tls_certificate_info first = ftp_->tls_info().certificate;
    ASSERT_TRUE(store_->trust(first, false));
    // The same host and port now present another self-signed certificate.
    const int port = server_->port();
    // The destructor ends the process and waits for it, which frees the port for the next one.
    // Plain assignment would start the new server while the old one still holds it.
    server_.reset();
    std::remove(transcript_.c_str());
    // Not done through start, which lets the script choose its port; the trust entry would then
    // not apply.
    server_ = std::make_unique<scripted_server>(
        "tls", std::vector<std::string>{"--port", std::to_string(port), "--cert", test_certificates().file("self.pem"), "--key",
                                        test_certificates().file("self.key"), "--transcript", transcript_});
    ASSERT_EQ(server_->port(), port);
    // The new connection shares store_, where the first certificate is still trusted though it was
    // never written to the file.
    connect_again(tls_mode::explicit_optional);
    ASSERT_EQ(ftp_->log_in(), FTP_TLS_CERTIFICATE_CHANGED) << log_->all();
    EXPECT_FALSE(login_reached_server());
    const tls_certificate_info now = ftp_->tls_info().certificate;
    EXPECT_TRUE(now.changed);
    EXPECT_NE(now.sha256_fingerprint, first.sha256_fingerprint);
    // The warning must name the server in question, with its port.
    EXPECT_NE(message(*ftp_, FTP_TLS_CERTIFICATE_CHANGED).find("localhost:" + std::to_string(port)), std::string::npos);
}

// The server answers AUTH TLS with a refusal. Plain login is left for one case out of three: TLS
// optional and the server never known to have offered it.
TEST_F(ScriptedTls, AuthTlsRefusedFallsBackToPlainOnlyWhereAllowedAndNeverSeenWithTls) {
    const struct {
        const char* name;
        tls_mode mode;
        bool seen_before;
        int expected;
    } cases[] = {
        {"required", tls_mode::explicit_required, false, FTP_TLS_REQUIRED_REFUSED},
        {"if available, never seen with TLS", tls_mode::explicit_optional, false, 0},
        {"if available, seen with TLS before", tls_mode::explicit_optional, true, FTP_TLS_REQUIRED_REFUSED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start("tls-auth-refused", {}, c.mode);
        // Placed after start, which is what determines the port, and before the login, which
        // consults the mark.
        if (c.seen_before) store_->mark_seen_tls("localhost", static_cast<uint16_t>(server_->port()));
        ASSERT_EQ(ftp_->log_in(), c.expected) << log_->all();
        // The user name may arrive exactly when the fallback is allowed, that is when the expected
        // code is 0.
        EXPECT_EQ(login_reached_server(), c.expected == 0);
        EXPECT_FALSE(ftp_->tls_info().encrypted);
        if (c.expected) {
            // The server's own refusal is quoted, so the user learns why there is no TLS.
            EXPECT_NE(message(*ftp_, c.expected).find("534 Policy forbids TLS."), std::string::npos);
        }
    }
}

TEST_F(ScriptedTls, ProtPRefusedEndsTheSessionWhereTlsIsRequiredAndIsLoggedWhereOptional) {
    // Where TLS is required, a server that keeps the data connections plain must not leave a
    // logged-in session behind for the caller to list or transfer with in the clear.
    start("tls-prot-refused", tls_options("server"), tls_mode::explicit_required);
    // The refusal comes after the control connection is encrypted and the user is logged in, so
    // log_in has to undo a login that had already succeeded.
    ASSERT_EQ(ftp_->log_in(), FTP_TLS_PROTECTION_REFUSED) << log_->all();
    EXPECT_FALSE(ftp_->logged_in);
    EXPECT_FALSE(ftp_->connected);
    const std::vector<std::string> lines = transcript_lines(transcript_);
    ASSERT_FALSE(lines.empty());
    // The session is ended with a proper QUIT, and nothing follows it.
    EXPECT_EQ(lines.back(), "QUIT");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PROT P"), 1);

    // Starts a new server and transcript; the same refusal now only leads to unencrypted data
    // connections.
    start("tls-prot-refused", tls_options("server"), tls_mode::explicit_optional);
    ASSERT_EQ(ftp_->log_in(), 0) << log_->all();
    EXPECT_TRUE(ftp_->logged_in);
    EXPECT_FALSE(ftp_->tls_info().data_protected);
    EXPECT_NE(log_->all().find("Data connections are not encrypted."), std::string::npos) << log_->all();
}

TEST_F(ScriptedTls, HandshakesThatGoWrongStopBeforeTheUserName) {
    const struct {
        const char* scenario;
        const char* certificate;
        int expected;
    } cases[] = {
        {"tls-garbage", "server", FTP_TLS_HANDSHAKE_FAILED},
        // Bytes in the clear behind "234" are refused, not read as the server's replies.
        {"tls-injection", "server", FTP_TLS_HANDSHAKE_FAILED},
        // Some hundred kilobytes of certificates are more than a server needs to send.
        {"tls", "big", FTP_TLS_HANDSHAKE_FAILED},
        // A handshake that trickles in is held to the time-out as a whole.
        {"tls-trickle", "server", NET_TIMED_OUT},
    };
    // The checks in this loop do not stop the test, so one failing scenario does not hide the
    // others.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + c.certificate);
        // The oversized certificate is paired with the key of "server"; the other cases pass an
        // empty key name. Wrapping "big" in a std::string compares the text, not two pointers.
        start(c.scenario, tls_options(c.certificate, c.certificate == std::string("big") ? "server" : ""));
        // Set after start, which puts 10 seconds on each new connection. The trickling handshake
        // has to run out within these 3.
        ftp_->timeout = 3;
        EXPECT_EQ(ftp_->log_in(), c.expected) << log_->all();
        EXPECT_FALSE(login_reached_server());
        EXPECT_FALSE(ftp_->connected);
        EXPECT_FALSE(ftp_->tls_info().encrypted);
    }
}

// The server agrees to PROT P, so the login succeeds, and then sends its data without TLS. Both a
// listing and a download must notice.
TEST_F(ScriptedTls, APlainDataConnectionAfterProtPIsRefused) {
    start("tls-plain-data", tls_options("server"));
    ASSERT_EQ(ftp_->log_in(), 0) << log_->all();
    EXPECT_EQ(ftp_->list_directory(""), FTP_TLS_DATA_FAILED) << log_->all();
    // A listing that failed must not add entries to the tree.
    EXPECT_TRUE(child_names(*ftp_).empty());
    const std::string target = dir_.file("file.bin");
    EXPECT_EQ(download(*ftp_, "size-5000", target), FTP_TLS_DATA_FAILED) << log_->all();
    // The refused download leaves no file behind, not even an empty one.
    EXPECT_FALSE(fs_exists(target));
    EXPECT_FALSE(message(*ftp_, FTP_TLS_DATA_FAILED).empty());
}

// The same server behaviour is judged three ways, depending only on the size handed to download:
// unknown, matching and too large.
TEST_F(ScriptedTls, DataCutWithoutTheTlsCloseIsWholeOnlyWhenTheKnownSizeSaysSo) {
    start("tls-cut-data", tls_options("server"));
    ASSERT_EQ(ftp_->log_in(), 0) << log_->all();
    // A listing cut short would make the entries it lacks look deleted.
    EXPECT_EQ(ftp_->list_directory(""), FTP_TLS_DATA_TRUNCATED) << log_->all();
    EXPECT_TRUE(child_names(*ftp_).empty());
    const std::string target = dir_.file("file.bin");
    // Nothing tells the size: the file is not taken.
    EXPECT_EQ(download(*ftp_, "size-200000", target), FTP_TLS_DATA_TRUNCATED) << log_->all();
    // Has to be checked before the next download, which writes to this same path.
    EXPECT_FALSE(fs_exists(target));
    // The size known from the listing or SIZE decides: all of it came.
    ASSERT_EQ(download(*ftp_, "size-200000", target, 200000), 0) << log_->all();
    EXPECT_TRUE(read_bytes(target) == file_pattern(200000));
    // And a size that does not match is the usual failure.
    EXPECT_EQ(download(*ftp_, "size-200000", target + "2", 300000), FTP_SIZE_MISMATCH) << log_->all();
}

}  // namespace
