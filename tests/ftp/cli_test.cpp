// vkqv-cli run as a process against the harness servers: exit codes, porcelain listings,
// transfers, raw commands, the log with its marks, messages from the phrase table.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "ftp/ftp_control.h"
#include "net/vx_inet_server.h"
#include "tests/ftp/ftp_support.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

const std::string cli_path = KQV_PROGRAM_DIR "/vkqv-cli";

class Cli : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on server_
    // being filled in.
    void SetUp() override { ASSERT_TRUE(server_from_env("PY", server_)); }

    // An empty password argument means the real one, so this helper cannot express a login with an
    // empty password. Nothing is escaped: the caller must percent-encode the path where a URL
    // needs it, as in name%20with%20spaces.txt.
    std::string url(const std::string& path, const std::string& password = "") const {
        return "ftp://" + server_.user + ":" + (password.empty() ? server_.password : password) + "@" +
               server_.host + ":" + std::to_string(server_.port) + "/" + path;
    }
    process_result run(std::vector<std::string> args) {
        args.insert(args.begin(), cli_path);
        return run_process(args);
    }

    server_login server_;
    temp_dir local_;
};

TEST_F(Cli, PorcelainListing) {
    // LIST: the link with its target and the year-only time; the machine listing is below.
    const process_result r = run({"--list-mode", "list", "ls", "--porcelain", url("dir/")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Without --log a successful listing leaves stderr empty, so scripts can treat output there as
    // a message.
    EXPECT_EQ(r.err, "");
    // kind, size, modification time, name, link target; folders first.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "d\t4096\t1579046400\tfolder\t\n");
    // Six bytes is the size of file.txt, which holds "hello" and a line feed.
    EXPECT_NE(r.out.find("\t6\t"), std::string::npos);
    EXPECT_NE(r.out.find("\tfile.txt\t\n"), std::string::npos);
    EXPECT_NE(r.out.find("\tname with spaces.txt\t\n"), std::string::npos);
    // 1579046400 is 2020-01-15 00:00:00 UTC: this listing gives old entries a date without a time,
    // which counts as midnight.
    EXPECT_NE(r.out.find("-\t4\t1579046400\told.txt\t\n"), std::string::npos);
    // A symbolic link's size is the length of its target, and "file.txt" has 8 characters.
    EXPECT_NE(r.out.find("l\t8\t"), std::string::npos);
    EXPECT_NE(r.out.find("\tlink\tfile.txt\n"), std::string::npos);
    // Every entry ends in one line feed, so counting them catches an extra or missing entry that
    // the searches above would not notice.
    int lines = 0;
    for (char c : r.out) lines += c == '\n';
    EXPECT_EQ(lines, 6);
}

// Where the server lists by MLSD the times are exact: the long listing shows the second, the
// porcelain one the same Unix seconds; --log shows what the server said it can do.
TEST_F(Cli, MachineListingShowsExactTimesAndTheLogShowsTheFeatures) {
    const process_result r = run({"--log", "ls", url("dir/")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("FEAT"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Server features: MLSD"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MLSD"), std::string::npos);
    EXPECT_NE(r.out.find(" 2020-01-15 12:34:56 folder\n"), std::string::npos) << r.out;
    const process_result p = run({"ls", "--porcelain", url("dir/")});
    ASSERT_EQ(p.status, 0) << p.err;
    // 1579091696 is midnight's 1579046400 plus 45296 seconds, which is 12:34:56, the same time as
    // in the long listing above.
    EXPECT_NE(p.out.find("d\t4096\t1579091696\tfolder\t\n"), std::string::npos) << p.out;
    // Forced LIST: minutes again.
    const process_result l = run({"--list-mode", "list", "ls", url("dir/")});
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find(" 2020-01-15 00:00 folder\n"), std::string::npos) << l.out;
    struct usage_case {
        std::vector<std::string> args;
        const char* message;
    };
    // An option value outside the allowed words, a character set that does not exist, and an
    // option that ends the line without its value. Each must be rejected with status 2 and a
    // message naming the problem.
    const usage_case usages[] = {
        {{"--list-mode", "nlst", "ls", url("dir/")}, "--list-mode needs mlsd or list"},
        {{"--charset", "NO-SUCH-SET-42", "ls", url("dir/")}, "unknown character set"},
        {{"ls", url("dir/"), "--charset"}, "--charset needs"},
    };
    for (const usage_case& u : usages) {
        const process_result bad = run(u.args);
        EXPECT_EQ(bad.status, 2) << u.message;
        EXPECT_NE(bad.err.find(u.message), std::string::npos) << bad.err;
    }
}

// The long listing tells the same as the porcelain one: mode, the size right-aligned in twelve
// columns, the UTC minute, the name and a link's target, line by line in the same order.
TEST_F(Cli, LongListingMatchesThePorcelainOne) {
    const process_result porcelain = run({"--list-mode", "list", "ls", "--porcelain", url("dir/")});
    const process_result shown = run({"--list-mode", "list", "ls", url("dir/")});
    ASSERT_EQ(porcelain.status, 0) << porcelain.err;
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The expected long lines are built from the porcelain output, so the two formats are checked
    // against each other and not against fixed text.
    std::vector<std::string> expected;
    size_t at = 0;
    while (at < porcelain.out.size()) {
        const size_t end = porcelain.out.find('\n', at);
        std::vector<std::string> f;
        // Splits one line at its tabs. A tab beyond the line's end belongs to the next line, so
        // the rest up to the end becomes the last field, even when empty. "d, 4096, 1579046400,
        // folder" and an empty link target thus still give five fields.
        for (size_t from = at;;) {
            const size_t tab = porcelain.out.find('\t', from);
            if (tab == std::string::npos || tab > end) {
                f.push_back(porcelain.out.substr(from, end - from));
                break;
            }
            f.push_back(porcelain.out.substr(from, tab - from));
            from = tab + 1;
        }
        at = end + 1;
        ASSERT_EQ(f.size(), 5u);
        const time_t when = static_cast<time_t>(std::stoll(f[2]));
        tm utc_time{};
        // UTC conversion keeps the result independent of the time zone of the machine running the
        // test.
        gmtime_r(&when, &utc_time);
        char minute[32];
        strftime(minute, sizeof minute, "%Y-%m-%d %H:%M", &utc_time);
        std::string size = f[1];
        // Pads on the left to twelve columns: "4096" gets eight spaces. The comparison keeps the
        // unsigned subtraction from wrapping when a size is already longer than twelve digits.
        size.insert(0, size.size() < 12 ? 12 - size.size() : 0, ' ');
        expected.push_back(f[0] + " " + size + " " + minute + " " + f[3] + (f[0] == "l" ? " -> " + f[4] : ""));
    }
    ASSERT_EQ(expected.size(), 6u);
    size_t line_at = 0;
    for (const std::string& line : expected) {
        const size_t end = shown.out.find('\n', line_at);
        ASSERT_NE(end, std::string::npos);
        const std::string got = shown.out.substr(line_at, end - line_at);
        line_at = end + 1;
        // The mode column is the listing's ten letters; its first one is the kind.
        ASSERT_GE(got.size(), 11u) << got;
        EXPECT_EQ(got[0], line[0] == '-' ? '-' : line[0]) << got;
        // Position 10 in the real line is the space after the ten mode letters, and position 1 in
        // the expected line is the space after the kind letter. Everything from there on must
        // agree; the nine permission letters are not compared.
        EXPECT_EQ(got.substr(10), line.substr(1)) << got;
    }
    // After six matched lines the position must be at the end of the output, so the long listing
    // has no further lines.
    EXPECT_EQ(line_at, shown.out.size());
}

TEST_F(Cli, GetAndPutKeepEveryByteInBothModes) {
    // Random bytes include line ends, which a text conversion would change, and the five extra
    // bytes make the size uneven, so the last block is a partial one.
    const std::string bytes = random_bytes(2 * 1024 * 1024 + 5, 3);
    ASSERT_TRUE(write_bytes(local_.file("up.bin"), bytes));
    // --log only fills the option's place in the second round, which therefore runs without
    // --active.
    for (const char* mode : {"--active", "--log"}) {
        const std::string remote = std::string("cli") + mode + ".bin";
        process_result r = run({mode, "put", local_.file("up.bin"), url(remote)});
        ASSERT_EQ(r.status, 0) << r.err;
        // The upload is read from the server's disk and not fetched back, so a fault in put cannot
        // be hidden by a matching one in get. EXPECT_TRUE keeps two megabytes from being printed
        // on a mismatch.
        EXPECT_TRUE(read_bytes(server_.home + "/" + remote) == bytes);
        r = run({mode, "get", url(remote), local_.file("down.bin")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(read_bytes(local_.file("down.bin")) == bytes);
        // Deletes the upload so that the server's home is left as it was for other tests.
        EXPECT_EQ(run({"quote", url(""), "DELE " + remote}).status, 0);
    }
    // Into a folder, under the remote file's own name.
    ASSERT_EQ(run({"get", url("dir/file.txt"), local_.path()}).status, 0);
    EXPECT_EQ(read_bytes(local_.file("file.txt")), "hello\n");
    // Percent-decoded path.
    ASSERT_EQ(run({"get", url("dir/name%20with%20spaces.txt"), local_.file("s")}).status, 0);
    EXPECT_EQ(read_bytes(local_.file("s")), "spaces\n");
}

TEST_F(Cli, LogShowsTheDialogueWithMarksAndMasksThePassword) {
    const process_result r = run({"--log", "ls", url("dir/")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("~ "), std::string::npos);
    EXPECT_NE(r.err.find("\n> USER " + server_.user + "\n"), std::string::npos) << r.err;
    // The mask has one star for each character of the password.
    EXPECT_NE(r.err.find("\n> PASS " + std::string(server_.password.size(), '*') + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("\n< 230 "), std::string::npos);
    // The password is searched for with a line end behind it, as it would stand at the end of an
    // unmasked PASS line.
    EXPECT_EQ(r.err.find(server_.password + "\n"), std::string::npos);
}

TEST_F(Cli, FailuresGiveMessagesAndNonZeroStatus) {
    struct failure_case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Listening on port 0 lets the system pick a free port. Closing the socket again gives a port
    // number where a connection should be refused.
    vx_inet_server probe;
    ASSERT_TRUE(probe.listen_on(0));
    const std::string closed_port = std::to_string(probe.local_port());
    probe.close();
    // Status 1 covers what goes wrong while carrying out a valid command, 2 what is rejected in
    // the arguments. The path a%0D%0ADELE%20b decodes to a line break followed by "DELE b", which
    // would become a second command on the control connection, so it must be refused as a bad
    // path. LIST is turned down by the program itself, while XYZZY reaches the server and brings
    // back its 500.
    const failure_case cases[] = {
        {{"ls", url("dir/", "wrong")}, 1, "Login incorrect: wrong user name or password."},
        {{"get", url("no/such/file"), local_.file("x")}, 1, "550 "},
        {{"ls", "ftp://127.0.0.1:" + closed_port + "/"}, 1, "Can't connect to 127.0.0.1"},
        {{"quote", url(""), "LIST"}, 1, "vkqv-cli: quote LIST: command not allowed here"},
        {{"quote", url(""), "XYZZY"}, 1, "500 "},
        {{"put", local_.file("missing"), url("x")}, 1, "vkqv-cli: put " + local_.file("missing") + ": No such file"},
        {{"ls", "http://host/"}, 2, "ftp://"},
        {{"get", url("a%0D%0ADELE%20b")}, 2, "bad path"},
        {{"get", url("dir/..")}, 2, "names no file"},
        {{"ls"}, 2, "try 'vkqv-cli --help'"},
        {{"--bogus", "ls", url("")}, 2, "unknown option"},
    };
    for (const failure_case& c : cases) {
        const process_result r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Cli, QuotePrintsTheReply) {
    const process_result r = run({"quote", url(""), "SYST"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison covers all of stdout: the reply with its code and nothing around it.
    EXPECT_EQ(r.out, "215 UNIX Type: L8\n");
}

TEST_F(Cli, ThroughSocksAndAscii) {
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    const std::string proxy = "127.0.0.1:" + env->value("DANTE_PORT");
    process_result r = run({"--socks5", proxy, "get", url("dir/file.txt"), local_.file("a")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(local_.file("a")), "hello\n");
    // ASCII mode must turn the line end back into a single LF; a CR left in would give seven
    // bytes, not six.
    r = run({"--socks4", proxy, "--active", "--ascii", "get", url("dir/file.txt"), local_.file("b")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(local_.file("b")), "hello\n");  // CR LF on the wire, LF lines here
    // The FTP login in the URL is right and only the proxy's password is wrong, so the message
    // must name SOCKS and not the FTP login.
    r = run({"--socks5", "127.0.0.1:" + env->value("DANTE_AUTH_PORT"), "--proxy-user",
             env->value("DANTE_AUTH_USER"), "--proxy-password", "wrong", "ls", url("")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("SOCKS error: User name or password rejected"), std::string::npos) << r.err;
}

}  // namespace
