// vkqv-cli and TLS: the URL schemes, --tls, --cacert and --insecure, against the scripted server
// (whose transcript shows that no login crossed a refused connection).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/ftp/ftp_support.h"
#include "tests/ftp/tls_support.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

// Runs the command-line program against a scripted TLS server and judges each run by its exit
// status, its output and the transcript of commands the server received. A test calls start()
// first, because url() needs the running server's port and the transcript checks read the file
// that server writes. tls_options() selects the certificate the server presents, and ca() gives
// the CA file that tests pass to --cacert. Refused connections are checked on both sides: the
// program must report the reason, and the transcript must hold no login.
const std::string cli_path = KQV_PROGRAM_DIR "/vkqv-cli";

// The insertions give "vkqv-cli --timeout 10" followed by the caller's arguments, so a server that
// stops answering ends the run instead of blocking the test.
process_result cli(std::vector<std::string> args) {
    args.insert(args.begin(), cli_path);
    args.insert(args.begin() + 1, "--timeout");
    args.insert(args.begin() + 2, "10");
    return run_process(args);
}

class CliTls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test_certificates().ok); }

    void start(const std::string& scenario, std::vector<std::string> options) {
        // One test may start several servers on the same transcript path. Removing the old file
        // first keeps an earlier server's commands from satisfying or spoiling a later check.
        std::remove(transcript_.c_str());
        options.push_back("--transcript");
        options.push_back(transcript_);
        server_ = std::make_unique<scripted_server>(scenario, options);
        ASSERT_GT(server_->port(), 0);
    }
    std::string url(const std::string& scheme, const std::string& path = "") const {
        return scheme + "://user:secret-pass@localhost:" + std::to_string(server_->port()) + "/" + path;
    }
    std::string ca() const { return test_certificates().file("ca.pem"); }
    // Matches only at the start of a line, so "AUTH" finds the command with whatever argument
    // follows it.
    bool transcript_has(const std::string& verb) const {
        for (const std::string& line : transcript_lines(transcript_))
            if (line.rfind(verb, 0) == 0) return true;
        return false;
    }

    temp_dir dir_;
    // Members are initialized in the order of declaration, so dir_ must stay above this line.
    // server_ comes last and is therefore destroyed first, before the directory holding its
    // transcript.
    std::string transcript_ = dir_.file("transcript.txt");
    std::unique_ptr<scripted_server> server_;
};

TEST_F(CliTls, ACertificateThatDoesNotVerifyIsRefusedWithItsReasonUnlessInsecure) {
    start("tls", tls_options("self"));
    process_result r = cli({"ls", url("ftpes")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("self-signed certificate"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--cacert"), std::string::npos) << r.err;
    EXPECT_FALSE(transcript_has_login(transcript_));
    // The system's CAs and an unrelated CA file do not make it verify either.
    r = cli({"--cacert", ca(), "ls", url("ftpes")});
    EXPECT_EQ(r.status, 1) << r.err;
    // The server was not restarted, so this transcript covers both refused runs. The check has to
    // come before the --insecure run, which does log in.
    EXPECT_FALSE(transcript_has_login(transcript_));

    r = cli({"--insecure", "ls", url("ftpes")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("file.txt"), std::string::npos) << r.out;
    // PROT P asks for encrypted data connections: --insecure gives up the certificate check, not
    // the encryption.
    EXPECT_TRUE(transcript_has("PROT P"));
}

TEST_F(CliTls, SchemesAndTlsChooseTheEncryptionAndTheCaFileVerifies) {
    const std::string local = dir_.file("got.bin");
    const struct {
        const char* name;
        std::vector<std::string> server_options;
        std::vector<std::string> args;
    } cases[] = {
        {"ftpes://", {}, {"ftpes"}},
        {"ftp:// with --tls", {}, {"ftp", "--tls"}},
        {"ftps:// (implicit)", {"--implicit"}, {"ftps"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = tls_options("server");
        options.insert(options.end(), c.server_options.begin(), c.server_options.end());
        start("tls", options);
        std::vector<std::string> args = {"--cacert", ca()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        args.push_back("get");
        args.push_back(url(c.args[0], "size-150000"));
        args.push_back(local);
        const process_result r = cli(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_bytes(local) == file_pattern(150000));
        // Explicit TLS begins with an AUTH command on a plain connection. Implicit TLS encrypts
        // from the first byte and sends none, so AUTH must appear only in the cases without server
        // options.
        EXPECT_EQ(transcript_has("AUTH"), c.server_options.empty());
        // Without this, a later round that wrote nothing could pass on the file left by the one
        // before.
        std::remove(local.c_str());
    }
    // ftp:// alone stays plain FTP.
    start("tls", tls_options("server"));
    const process_result plain = cli({"ls", url("ftp")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // The server is set up for TLS here too, so the missing AUTH shows that the client did not
    // switch by itself.
    EXPECT_FALSE(transcript_has("AUTH"));
    // ftps:// means port 990 unless the URL names one (nothing listens there in the tests).
    const process_result implicit_port = cli({"ls", "ftps://user:pw@127.0.0.1/"});
    EXPECT_EQ(implicit_port.status, 1);
    // The connection is meant to fail; the address in the error message is what reveals the
    // default port.
    EXPECT_NE(implicit_port.err.find("127.0.0.1:990"), std::string::npos) << implicit_port.err;
}

TEST_F(CliTls, RequiredTlsThatTheServerRefusesSendsNoLogin) {
    start("tls-auth-refused", {});
    const process_result r = cli({"--tls", "ls", url("ftp")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("534"), std::string::npos) << r.err;
    // With --tls the client must stop at the server's 534 and not carry on unencrypted, which
    // would send the password in the clear.
    EXPECT_FALSE(transcript_has_login(transcript_));
}

TEST_F(CliTls, BadSchemesAndCaFilesAreNamed) {
    process_result r = cli({"ls", "ftpx://localhost/"});
    // An unknown scheme is rejected as a usage error, so this case needs no server.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("ftps://"), std::string::npos) << r.err;
    start("tls", tls_options("server"));
    const std::string missing = dir_.file("no-such-ca.pem");
    r = cli({"--cacert", missing, "ls", url("ftpes")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    // A CA file that cannot be read must end the run before the login, not leave the connection
    // unverified.
    EXPECT_FALSE(transcript_has_login(transcript_));
}

}  // namespace
