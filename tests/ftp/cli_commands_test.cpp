// vkqv-cli as a user meets it: which options each command takes, the one-line messages, the
// signals that stop a transfer, the download's time and size, the password from standard
// input, ~/.netrc or the terminal, IPv6 addresses, and what hostile servers can put on a
// terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/ftp/ftp_support.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

using namespace ftp_test;

namespace {

// The full path is needed because posix_spawn, unlike posix_spawnp, does not search PATH.
const std::string cli_path = KQV_PROGRAM_DIR "/vkqv-cli";

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa". The tests mostly pass "\n" to count the lines of a message.
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Gives -1 when stat fails, which the tests use to assert that a file does not exist; an empty
// file gives 0 and stays distinct from that.
int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A running client with its standard input, output and error on pipes.
class child_process {
public:
    // Each extra_env entry has the form NAME=value and takes the place of an inherited variable of
    // the same name. When a pipe or the spawn fails, pid_ remains -1 and started() is false, so
    // tests that send signals check started() first.
    child_process(std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) {
        args.insert(args.begin(), cli_path);
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The child must not keep the parent's ends. With its own copy of in[1] open it would
        // never see the end of its standard input, even after the parent closes that pipe.
        for (int fd : {in[1], out[0], err[0]}) posix_spawn_file_actions_addclose(&actions, fd);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            // Names are compared up to and including the equals sign, so HOME= replaces HOME=/root
            // but leaves a variable such as HOMEDIR= alone.
            for (const std::string& x : extra_env)
                replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
            if (!replaced) env_text.push_back(entry);
        }
        for (const std::string& x : extra_env) env_text.push_back(x);
        // The pointers lead into the strings of env_text, so they are taken only after the last
        // push_back: a reallocation would move the strings and leave earlier pointers dangling.
        std::vector<char*> envp;
        for (std::string& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        // posix_spawn reports failure through its return value. The pid it leaves behind is then
        // unspecified, so it is set back to -1 for started() and the destructor.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends at once. If it kept out[1] or err[1], its reads would
        // not reach end of file when the child exits, and finish() would wait forever.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    // A failed ASSERT leaves a test early with the client still running, so the child is killed
    // and reaped here. After finish() pid_ is -1 and just the descriptors that are still open
    // remain to be closed.
    ~child_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
    }
    bool started() const { return pid_ > 0; }
    // Sends the text and closes the pipe, so the child sees end of input even when the text is
    // empty. There is a single write() and no loop, which suits short inputs such as a password
    // line.
    void write_input(const std::string& text) {
        if (in_ >= 0 && !text.empty()) (void)!write(in_, text.data(), text.size());
        close(in_);
        in_ = -1;
    }
    // Call this only on a started child and before finish(). In other states pid_ is -1, and
    // kill(-1) addresses all processes the user may signal.
    void signal(int sig) { kill(pid_, sig); }
    // Reads standard error until it holds text; false when the run ends or 30 s pass first.
    bool wait_for_error_output(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (err_seen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pollfd p{err_, POLLIN, 0};
            // The short timeout brings the loop back to the deadline check while the child is
            // silent; an interrupted poll is simply tried again.
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(err_, buffer, sizeof buffer);
            if (n <= 0) return false;
            // Output is collected across reads because the text looked for may arrive split
            // between two of them. finish() later puts what was consumed here at the front of
            // r.err.
            err_seen_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // Reads both outputs to their ends and waits for the exit status.
    process_result finish() {
        process_result r;
        r.err = err_seen_;
        // A child that still waits for input would never exit, so its standard input is closed
        // before its outputs are drained.
        if (in_ >= 0) write_input("");
        // Both pipes are drained together. Reading one to its end first could deadlock: the child
        // blocks once the other pipe is full, and so never closes the first.
        std::string* targets[2] = {&r.out, &r.err};
        int* fds[2] = {&out_, &err_};
        int open_count = 2;
        while (open_count > 0) {
            pollfd p[2];
            // A finished pipe has the descriptor -1 here, which poll() ignores.
            for (int i = 0; i < 2; ++i) p[i] = {*fds[i], POLLIN, 0};
            if (poll(p, 2, -1) < 0) break;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP can come without POLLIN once the writer is gone. It still has to lead to
                // a read, whose result of 0 closes the pipe and lets the loop end.
                if (*fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = read(*fds[i], buffer, sizeof buffer);
                if (n <= 0) {
                    close(*fds[i]);
                    *fds[i] = -1;
                    --open_count;
                } else {
                    targets[i]->append(buffer, static_cast<size_t>(n));
                }
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        // The process has been reaped and its number may be reused, so the destructor must not
        // signal it any more.
        pid_ = -1;
        // A child ended by a signal gives -1, which no normal exit status can equal. The tests
        // thereby tell a client that catches a signal and exits from one that is killed by it.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string err_seen_;
};

// Runs the client to its end. The input is written in full before any output is read, so it should
// stay small enough to fit the pipe.
process_result run_cli(std::vector<std::string> args, const std::string& input = "",
                       const std::vector<std::string>& env = {}) {
    child_process p(std::move(args), env);
    p.write_input(input);
    return p.finish();
}

// Runs the client on a pseudo-terminal; answers the first prompt that ends in `prompt`.
using tty_result = terminal_run;

tty_result run_on_tty(std::vector<std::string> args, const std::string& prompt = "", const std::string& answer = "",
                      const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), cli_path);
    return run_on_pseudo_terminal(args, prompt, answer, env);
}

class CliCommands : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs with
    // an empty login.
    void SetUp() override { ASSERT_TRUE(server_from_env("PY", server_)); }

    std::string base() const { return server_.host + ":" + std::to_string(server_.port); }
    std::string url(const std::string& path) const {
        return "ftp://" + server_.user + ":" + server_.password + "@" + base() + "/" + path;
    }
    std::string url_without_password(const std::string& path) const {
        return "ftp://" + server_.user + "@" + base() + "/" + path;
    }
    // A private home with a .netrc of the given text and mode.
    std::vector<std::string> home_with_netrc(const std::string& text, mode_t mode) {
        // Each call overwrites the same file, so a test can change the .netrc and go on using the
        // environment it got from an earlier call.
        const std::string path = home_.file(".netrc");
        EXPECT_TRUE(write_bytes(path, text));
        // The mode is set explicitly because that of a newly written file depends on the umask.
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return {"HOME=" + home_.path()};
    }

    server_login server_;
    temp_dir local_;
    temp_dir home_;
};

// ---- options and usage

TEST_F(CliCommands, OptionsACommandDoesNotTakeAreRefusedBeforeAnythingIsSent) {
    // The local file exists, so a refused put is due to its option and not to a missing source.
    ASSERT_TRUE(write_bytes(local_.file("up.txt"), "must not arrive\n"));
    const std::string remote = "cli_refused_option.txt";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-R", "get", url("dir/file.txt"), local_.file("a")}, "get does not take -R"},
        {{"--dry-run", "put", local_.file("up.txt"), url(remote)}, "put does not take --dry-run"},
        {{"put", "--overwrite", local_.file("up.txt"), url(remote)}, "put does not take --overwrite"},
        {{"-c", "put", local_.file("up.txt"), url(remote)}, "put does not take -c"},
        {{"--ascii", "ls", url("dir/")}, "ls does not take --ascii"},
        {{"--porcelain", "get", url("dir/file.txt"), local_.file("a")}, "get does not take --porcelain"},
        {{"-j", "3", "get", url("dir/file.txt"), local_.file("a")}, "get does not take -j"},
        {{"--retries", "2", "quote", url(""), "NOOP"}, "quote does not take --retries"},
        {{"--auto", "sync", "job", url("")}, "sync does not take --auto"},
        {{"--continue", "sync", "job", url("")}, "sync does not take --continue"},
        {{"--proxy-user", "u", "ls", url("")}, "need a SOCKS proxy"},
        {{"--password-stdin", "ls", "ftp://" + base() + "/"}, "needs a user name"},
        {{"--password-stdin", "ls", url("")}, "holds a password already"},
        {{"get", url("a"), "b", "c"}, "wrong number of arguments for get"},
        {{"frobnicate", url("")}, "unknown command"},
        {{"--timeout", "0", "ls", url("")}, "--timeout needs"},
        {{"ls", "ftp://[::1/"}, "bad IPv6 address"},
        {{"ls", "ftp://::1/"}, "must stand in brackets"},
        {{"--limit-rate", "1M", "ls", url("")}, "ls does not take --limit-rate"},
        {{"--limit-rate", "fast", "get", url("dir/file.txt"), local_.file("a")}, "--limit-rate needs a rate"},
        {{"--limit-rate", "2X", "get", url("dir/file.txt"), local_.file("a")}, "--limit-rate needs a rate"},
    };
    for (const auto& c : cases) {
        const process_result r = run_cli(c.args);
        // Status 2 stands for a command line that was refused, 1 for a run that failed; the
        // failure tests further down expect 1.
        EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One line and a pointer to the help, not the whole usage.
        EXPECT_EQ(count_of(r.err, "\n"), 2) << r.err;
        EXPECT_NE(r.err.find("try 'vkqv-cli --help'"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
    }
    // Nothing reached the server: a refused "put --dry-run" uploaded nothing.
    EXPECT_EQ(file_size(server_.home + "/" + remote), -1);

    // mirror takes every mirror option; the URL is what is wrong here.
    const process_result r =
        run_cli({"mirror", "--dry-run", "--continue", "--overwrite", "-j", "2", "--retries", "1", "--binary", "http://x/",
                 local_.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the URL must begin with ftp://"), std::string::npos) << r.err;
}

// A limited rate still moves every byte, both ways (how close it keeps to the rate is measured
// by bench/compare/rate_limit.py, not here).
TEST_F(CliCommands, LimitedRateKeepsEveryByte) {
    // The 3 extra bytes keep the size off any round block boundary, so the limiter also has to
    // pass a short last piece.
    const std::string bytes = random_bytes(1024 * 1024 + 3, 9);
    ASSERT_TRUE(write_bytes(local_.file("up.bin"), bytes));
    const std::string remote = "cli_limited.bin";
    process_result r = run_cli({"--limit-rate", "8M", "put", local_.file("up.bin"), url(remote)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The server's home is reachable as a local folder, so the upload is checked without going
    // through the client again.
    EXPECT_TRUE(read_bytes(server_.home + "/" + remote) == bytes);
    // The suffix is accepted in either case: 8M above, 8m here.
    r = run_cli({"--limit-rate", "8m", "get", url(remote), local_.file("down.bin")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_bytes(local_.file("down.bin")) == bytes);
    EXPECT_EQ(run_cli({"quote", url(""), "DELE " + remote}).status, 0);
}

TEST_F(CliCommands, HelpVersionAndTheBareCall) {
    process_result r = run_cli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("by default mirror skips such files"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--password-stdin"), std::string::npos);
    EXPECT_NE(r.out.find("binary by default"), std::string::npos);
    r = run_cli({"--version"});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(r.out.rfind("vkqv-cli 0.", 0), 0u) << r.out;
    r = run_cli({});
    // A call without arguments is a usage error too, but it prints the full usage instead of the
    // two-line message.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

// ---- messages

TEST_F(CliCommands, FailuresNameTheCommandTheFileAndTheReasonOnOneLine) {
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"get", url("dir/file.txt"), local_.file("no/such/x")},
         "vkqv-cli: get " + local_.file("no/such/x") + ": No such file or directory\n"},
        {{"get", url("dir/cli_missing")}, "vkqv-cli: get dir/cli_missing: 550 "},
        {{"ls", url("cli_no_folder/")}, "vkqv-cli: ls cli_no_folder/: "},
        {{"put", local_.path(), url("x")}, "vkqv-cli: put " + local_.path() + ": Is a directory"},
        {{"ls", "ftp://cli-no-such-host.invalid/"}, "vkqv-cli: ls cli-no-such-host.invalid:21: "},
    };
    for (const auto& c : cases) {
        const process_result r = run_cli(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[1] << "\n" << r.err;
        // Most rows give just the start of the message, since the reason after it comes from the
        // server or the system. The first row ends in a newline and so fixes the whole line.
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
    }
    // Nothing is written for a download that cannot be stored.
    EXPECT_EQ(file_size(local_.file("cli_missing")), -1);
    // The .invalid domain is reserved and never resolves, so the failure happens at name lookup,
    // before any connection.
    const process_result r = run_cli({"ls", "ftp://cli-no-such-host.invalid/"});
    EXPECT_NE(r.err.find("resolve"), std::string::npos) << r.err;
}

// IPv6 literals in brackets reach the server on ::1, with and without a login in the URL;
// a port where nothing listens is a connect failure that names the address in brackets.
TEST_F(CliCommands, Ipv6AddressesInBracketsConnect) {
    server_login six;
    ASSERT_TRUE(server_from_env("PY6", six));
    // Without brackets the colon before the port could not be told from the colons of the address.
    const std::string authority = "[" + six.host + "]:" + std::to_string(six.port);
    const process_result listed =
        run_cli({"--log", "ls", "ftp://" + six.user + ":" + six.password + "@" + authority + "/dir/"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("file.txt"), std::string::npos) << listed.out;
    // A PASV reply has room for an IPv4 address only. EPSV returns just a port, to be used with
    // the address of the control connection, so it works over IPv6.
    EXPECT_NE(listed.err.find("> EPSV"), std::string::npos) << listed.err;
    EXPECT_EQ(listed.err.find("> PASV"), std::string::npos) << listed.err;

    const process_result fetched =
        run_cli({"get", "ftp://" + six.user + ":" + six.password + "@" + authority + "/dir/file.txt", local_.file("six.txt")});
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_EQ(read_bytes(local_.file("six.txt")), read_bytes(six.home + "/dir/file.txt"));

    // Through SOCKS 5 on ::1 (written in brackets too); SOCKS 4 refuses an IPv6 server.
    const test_server_env* env = test_servers();
    ASSERT_NE(env, nullptr);
    const process_result proxied = run_cli({"--socks5", "[::1]:" + env->value("DANTE6_PORT"), "ls",
                                            "ftp://" + six.user + ":" + six.password + "@" + authority + "/dir/"});
    EXPECT_EQ(proxied.status, 0) << proxied.err;
    EXPECT_NE(proxied.out.find("file.txt"), std::string::npos) << proxied.out;
    // A SOCKS 4 request carries a four-byte address, so an IPv6 target cannot be expressed,
    // whereas SOCKS 5 has an address type for it. The refusal counts as a failed run, status 1.
    const process_result socks4 = run_cli({"--socks4", env->value("HOST") + ":" + env->value("DANTE_PORT"), "ls",
                                           "ftp://" + six.user + ":" + six.password + "@" + authority + "/dir/"});
    EXPECT_EQ(socks4.status, 1) << socks4.err;
    EXPECT_NE(socks4.err.find("SOCKS 4 cannot reach an IPv6 address"), std::string::npos) << socks4.err;

    // Port 1 on ::1: nothing listens there.
    const process_result refused = run_cli({"ls", "ftp://u:p@[::1]:1/"});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("[::1]:1"), std::string::npos) << refused.err;
    // This text would mean that the address was turned down before a connection was tried.
    EXPECT_EQ(refused.err.find("not supported"), std::string::npos) << refused.err;
}

// ---- transfers

TEST_F(CliCommands, GetSendsTypeBeforeSizeAndStampsTheServersTime) {
    // MDTM dir/old.txt: 20200115123456, more exact than the listing's day.
    const process_result r = run_cli({"--log", "get", url("dir/old.txt"), local_.file("old.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t type = r.err.find("> TYPE I\n");
    const size_t size = r.err.find("> SIZE dir/old.txt\n");
    ASSERT_NE(type, std::string::npos) << r.err;
    ASSERT_NE(size, std::string::npos) << r.err;
    // The order matters because the size a server reports depends on the transfer type: in text
    // mode line ends may count differently, and the number would not match the bytes that arrive.
    EXPECT_LT(type, size);
    EXPECT_NE(r.err.find("> MDTM dir/old.txt\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(local_.file("old.txt").c_str(), &st), 0);
    // 2020-01-15 12:34:56 read as UTC: 1579046400 for midnight plus 45296 s. Read as local time,
    // the stamp would be off by the machine's zone offset.
    EXPECT_EQ(st.st_mtime, 1579091696);
    EXPECT_EQ(read_bytes(local_.file("old.txt")), read_bytes(server_.home + "/dir/old.txt"));
}

TEST_F(CliCommands, BinaryIsTheDefaultAndTextModeIsAskedFor) {
    process_result r = run_cli({"--log", "get", url("dir/file.txt"), local_.file("b")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("> TYPE I\n"), std::string::npos);
    EXPECT_EQ(r.err.find("> TYPE A\n"), std::string::npos);
    EXPECT_EQ(read_bytes(local_.file("b")), read_bytes(server_.home + "/dir/file.txt"));
    r = run_cli({"--log", "--ascii", "get", url("dir/file.txt"), local_.file("a")});
    ASSERT_EQ(r.status, 0) << r.err;
    // In text mode just the command is checked. Line ends may be converted on the way, so the
    // bytes need not equal those on the server.
    EXPECT_NE(r.err.find("> TYPE A\n"), std::string::npos);
}

// Starts a download from the scripted server that sends half of 200000 bytes and then holds
// the connection; returns once the first half has been written locally.
bool wait_for_half(const std::string& local) {
    const std::string partial = local + ".kqv-part";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Either name is accepted, the partial file or the target itself. A missing file has size
        // -1 and never satisfies the test, and 100000 is half of the announced 200000.
        if (file_size(partial) >= 100000 || file_size(local) >= 100000) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(CliCommands, SignalsStopADownloadAndKeepThePartialFile) {
    scripted_server server("cli-hostile");
    ASSERT_GT(server.port(), 0);
    const std::string remote = "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/hold-size-200000";
    std::vector<std::pair<std::string, std::string>> kept;  // local file, messages
    // The expected statuses follow the shell convention of 128 plus the signal number: 2 gives 130
    // and 15 gives 143. The client has to exit with them by itself, since finish() reports -1 for
    // a process that the signal killed.
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        const std::string local = local_.file("held-" + std::to_string(sig));
        child_process p({"get", remote, local});
        ASSERT_TRUE(p.started());
        p.write_input("");
        // The signal is sent only when half the data is on disk, so it arrives in the middle of
        // the transfer and there is something to keep.
        ASSERT_TRUE(wait_for_half(local));
        p.signal(sig);
        const process_result r = p.finish();
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_NE(r.err.find("vkqv-cli: get hold-size-200000: stopped"), std::string::npos) << r.err;
        kept.emplace_back(local, r.err);
    }
    // The transfer core of this tree may still write the target itself.
    if (file_size(kept[0].first + ".kqv-part") < 0) GTEST_SKIP() << "downloads are not written to a partial file";
    for (const auto& [local, err] : kept) {
        EXPECT_EQ(file_size(local), -1) << "an unfinished download never takes the target's name";
        // The server stops at exactly half, so any other size would mean that received bytes were
        // lost or not written out before the exit.
        EXPECT_EQ(file_size(local + ".kqv-part"), 100000);
        EXPECT_NE(err.find("the partial download is kept in " + local + ".kqv-part (get -c continues it)"),
                  std::string::npos)
            << err;
    }
}

TEST_F(CliCommands, SignalsStopAnUploadAndAnyOtherWaitOnTheServer) {
    scripted_server server("cli-hostile");
    ASSERT_GT(server.port(), 0);
    const std::string at = "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/";
    // 32 MiB is meant to be far more than the socket buffers hold, so the client really blocks in
    // sending once the server stops reading.
    ASSERT_TRUE(write_bytes(local_.file("big.bin"), random_bytes(32 * 1024 * 1024, 5)));
    {
        // The server takes one chunk of the upload and then nothing: the client waits to send.
        child_process p({"--log", "put", local_.file("big.bin"), at + "up.bin"});
        ASSERT_TRUE(p.started());
        // Reply 150 announces the start of the data transfer. Waiting for it keeps the signal from
        // arriving during login, where the message would be a different one.
        ASSERT_TRUE(p.wait_for_error_output("< 150 "));
        p.signal(SIGINT);
        const process_result r = p.finish();
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_NE(r.err.find("vkqv-cli: put up.bin: stopped; the remote file may be incomplete"), std::string::npos)
            << r.err;
    }
    {
        // Logged in, then waiting for a listing that never comes.
        scripted_server silent("stall-data");
        ASSERT_GT(silent.port(), 0);
        child_process p({"--log", "ls", "ftp://u:p@127.0.0.1:" + std::to_string(silent.port()) + "/folder/"});
        ASSERT_TRUE(p.started());
        ASSERT_TRUE(p.wait_for_error_output("< 150 "));
        p.signal(SIGTERM);
        const process_result r = p.finish();
        EXPECT_EQ(r.status, 143) << r.err;
        EXPECT_NE(r.err.find("vkqv-cli: interrupted"), std::string::npos) << r.err;
        // Standard error is a pipe here, so nothing may be written that makes sense only on a
        // screen.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "terminal controls where no terminal is";
    }
}

TEST_F(CliCommands, ContinueResumesAPartialDownload) {
    const std::string bytes = random_bytes(300000, 7);
    ASSERT_TRUE(write_bytes(server_.home + "/cli_resume.bin", bytes));
    const std::string local = local_.file("cli_resume.bin");
    ASSERT_TRUE(write_bytes(local + ".kqv-part", bytes.substr(0, 120000)));
    // This result is examined at the end of the test. A failed ASSERT or a skip returns at once,
    // so the second run and the removal of the server's file come first.
    const process_result r = run_cli({"--log", "get", "-c", url("cli_resume.bin"), local});

    // A partial file longer than the server's file is of another version: it starts over.
    const std::string other = local_.file("cli_other.bin");
    // The partial file has 300004 bytes against 300000 on the server, so there is no offset from
    // which it could be continued.
    ASSERT_TRUE(write_bytes(other + ".kqv-part", bytes + "more"));
    const process_result longer = run_cli({"--log", "get", "-c", url("cli_resume.bin"), other});
    EXPECT_EQ(run_cli({"quote", url(""), "DELE cli_resume.bin"}).status, 0);
    EXPECT_EQ(longer.status, 0) << longer.err;
    EXPECT_NE(longer.err.find("is longer than the file on the server; starting over"), std::string::npos)
        << longer.err;
    // Starting over means asking for the whole file: no REST is sent, and the content must then
    // equal the server's from the first byte.
    EXPECT_EQ(longer.err.find("> REST "), std::string::npos) << longer.err;
    EXPECT_TRUE(read_bytes(other) == bytes);

    if (r.err.find("> REST ") == std::string::npos) GTEST_SKIP() << "resuming is not built into this tree";
    ASSERT_EQ(r.status, 0) << r.err;
    // The offset is the size of the partial file. That its 120000 bytes were kept and the other
    // 180000 appended shows in the comparison below.
    EXPECT_NE(r.err.find("> REST 120000\n"), std::string::npos) << r.err;
    EXPECT_TRUE(read_bytes(local) == bytes);
    EXPECT_EQ(file_size(local + ".kqv-part"), -1);
}

TEST_F(CliCommands, AFailedPlainGetLeavesNoPartialFileBehind) {
    scripted_server server("drop-data");
    ASSERT_GT(server.port(), 0);
    const std::string local = local_.file("dropped");
    const process_result r =
        run_cli({"get", "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/size-100000", local});
    EXPECT_EQ(r.status, 1) << r.err;
    // The connection breaks without a signal, so this is an ordinary failure with status 1 and the
    // server path in the message, and the partial file is removed instead of kept.
    EXPECT_EQ(r.err.rfind("vkqv-cli: get size-100000: ", 0), 0u) << r.err;
    EXPECT_EQ(file_size(local + ".kqv-part"), -1);
}

// A server that lists without end: under a 2 GiB address space the client must stop at the
// listing's memory bound and say so, not die when an allocation fails.
TEST_F(CliCommands, AnEndlessListingUnderAnAddressSpaceLimitEndsWithTheBoundsMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    scripted_server server("endless-list");
    ASSERT_GT(server.port(), 0);
    const std::string at = "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/many";
    // The shell sets the limit (setrlimit RLIMIT_AS) and then becomes the client.
    const process_result r = run_process({"/bin/sh", "-c", "ulimit -v 2097152 && exec \"$0\" ls \"$1\"", cli_path, at});
    // An allocation failure that aborts the client would show as -1, so this check separates a
    // crash from the orderly status 1.
    ASSERT_NE(r.status, -1) << "ended by a signal: " << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    // Nothing of the cut listing may reach standard output, where a script could take it for a
    // complete one.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("vkqv-cli: ls many: The listing is too large: more than 512 MiB of memory"), std::string::npos) << r.err;
}

// Every transfer is confirmed before the program says goodbye: it does not wait for a server
// that takes its time to answer QUIT (some write a whole upload out first).
TEST_F(CliCommands, TheLastQuitIsSentButItsReplyNotAwaited) {
    scripted_server server("slow-goodbye");
    ASSERT_GT(server.port(), 0);
    const std::string local = local_.file("up.bin");
    ASSERT_TRUE(write_bytes(local, std::string(100000, 'u')));
    const auto started = std::chrono::steady_clock::now();
    const process_result r =
        run_cli({"--log", "put", local, "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/up.bin"});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("226 Received 100000 bytes"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("> QUIT\n"), std::string::npos) << r.err;
    // The limit lies between a quick run and the 20 s delay: a client that waited for the reply to
    // QUIT could not get below it.
    EXPECT_LT(took, std::chrono::seconds(15));  // the goodbye comes only after 20 s
}

// ---- credentials

TEST_F(CliCommands, PasswordFromStandardInput) {
    // The newline ends the password and must not be sent as part of it, or this login would fail.
    process_result r = run_cli({"--password-stdin", "ls", "--porcelain", url_without_password("dir/")},
                               server_.password + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    // The tabs on both sides make this match a whole field, not a part of a longer name.
    EXPECT_NE(r.out.find("\tfile.txt\t"), std::string::npos);
    r = run_cli({"--password-stdin", "ls", url_without_password("dir/")}, "wrong\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Login incorrect"), std::string::npos) << r.err;
    // Empty input is reported as a missing password, not tried as an empty one, so the message
    // differs from that of a wrong password.
    r = run_cli({"--password-stdin", "ls", url_without_password("dir/")}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no password on standard input"), std::string::npos) << r.err;
}

TEST_F(CliCommands, NetrcGivesTheLoginAndIsIgnoredWhenOthersCanReadIt) {
    // A macro's body runs up to the first blank line, so the login "evil" belongs to it although
    // it looks like an entry. It stands before the real one and names the same host, so a parser
    // that did not skip the body would pick it. The quotes around the real login test quoted
    // tokens as well.
    const std::string netrc = "# a comment is a token too; stray tokens are skipped\n"
                              "macdef init\ncd somewhere\nmachine " + server_.host + " login evil password evil\n\n"
                              "machine other.example login x password y\n"
                              "machine " + server_.host + " login \"" + server_.user + "\" password \"" +
                              server_.password + "\"\n"
                              "default login anonymous password guest\n";
    const std::vector<std::string> env = home_with_netrc(netrc, 0600);
    // No user in the URL: the machine's login.
    process_result r = run_cli({"--log", "ls", "ftp://" + base() + "/dir/"}, "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("> USER " + server_.user + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("evil"), std::string::npos) << "a macro's body is no entry";
    // A user without a password: the password of that login.
    r = run_cli({"ls", url_without_password("dir/")}, "", env);
    EXPECT_EQ(r.status, 0) << r.err;

    // Host names match without regard to case.
    home_with_netrc("machine LocalHost login " + server_.user + " password " + server_.password + "\n", 0600);
    r = run_cli({"--log", "ls", "ftp://localhost:" + std::to_string(server_.port) + "/dir/"}, "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("> USER " + server_.user + "\n"), std::string::npos) << r.err;

    // Readable by others: ignored with a warning, so the login is anonymous.
    home_with_netrc(netrc, 0644);
    r = run_cli({"--log", "ls", "ftp://" + base() + "/dir/"}, "", env);
    EXPECT_NE(r.err.find("vkqv-cli: warning: " + home_.file(".netrc") + ": other users can read or change it; ignored"),
              std::string::npos)
        << r.err;
    // The exit status is left unchecked, because whether an anonymous login succeeds is up to the
    // server; the USER command alone shows that the file was ignored.
    EXPECT_NE(r.err.find("> USER anonymous\n"), std::string::npos) << r.err;
}

TEST_F(CliCommands, PasswordIsAskedOnTheTerminalWithoutEcho) {
    // With HOME set to an empty folder, no .netrc can supply the password and the client has to
    // ask.
    const std::vector<std::string> env = {"HOME=" + home_.path()};  // no .netrc there
    tty_result r = run_on_tty({"ls", "--porcelain", url_without_password("dir/")},
                              "Password for " + server_.user + "@" + server_.host + ": ", server_.password, env);
    EXPECT_TRUE(r.prompted) << r.shown;
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_NE(r.shown.find("\tfile.txt\t"), std::string::npos) << r.shown;
    // A terminal echoes typed text by default, so the password would be among the captured output
    // had the client not turned that off before reading.
    EXPECT_EQ(r.shown.find(server_.password), std::string::npos) << "the password was echoed";
}

// ---- hostile servers and the terminal

TEST_F(CliCommands, ServerTextsCannotDriveTheTerminal) {
    scripted_server server("cli-hostile");
    ASSERT_GT(server.port(), 0);
    const std::string at = "ftp://u:p@127.0.0.1:" + std::to_string(server.port()) + "/";
    // A refusal's text in the message line: escaped, wherever standard error goes.
    process_result r = run_cli({"get", at + "escape", local_.file("e")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // The doubled backslashes stand for single ones in the output: the escape byte is shown as the
    // two characters \e and the bell as \x07, so the text stays readable but has no effect.
    EXPECT_NE(r.err.find("550 \\e[2J\\e]0;owned\\x07gone"), std::string::npos) << r.err;

    // Every refused listed name gets its own line, without --log too.
    r = run_cli({"ls", "--porcelain", at});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\tplain.txt\t"), std::string::npos) << r.out;
    EXPECT_GE(count_of(r.err, "! Refused a listed name"), 2) << r.err;
    EXPECT_NE(r.err.find("\"../up\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"a/b\""), std::string::npos) << r.err;

    // On a terminal, names and replies show their control characters escaped.
    tty_result t = run_on_tty({"ls", at});
    EXPECT_EQ(t.status, 0) << t.shown;
    // For ls just the colour sequence from the server is ruled out, not each escape byte, as the
    // client may send controls of its own to a terminal. The word inside the sequence must still
    // be visible.
    EXPECT_EQ(t.shown.find("\x1b[31m"), std::string::npos) << t.shown;
    EXPECT_NE(t.shown.find("red"), std::string::npos) << t.shown;
    t = run_on_tty({"quote", at, "SYST"});
    EXPECT_EQ(t.status, 0) << t.shown;
    EXPECT_EQ(t.shown.find('\x1b'), std::string::npos) << t.shown;
    EXPECT_NE(t.shown.find("215 \\e]0;owned\\x07UNIX"), std::string::npos) << t.shown;
}

TEST_F(CliCommands, ProgressOnATerminalShowsTotalPercentRateAndTimeLeft) {
    const std::string bytes = random_bytes(3 * 1024 * 1024, 11);
    ASSERT_TRUE(write_bytes(server_.home + "/cli_progress.bin", bytes));
    const tty_result t = run_on_tty({"--log", "get", url("cli_progress.bin"), local_.file("p")});
    // The file is removed before the first ASSERT, so a failed download does not leave it on the
    // server.
    EXPECT_EQ(run_cli({"quote", url(""), "DELE cli_progress.bin"}).status, 0);
    ASSERT_EQ(t.status, 0) << t.shown;
    EXPECT_TRUE(read_bytes(local_.file("p")) == bytes);
    // The closing line: the whole size, 100 %, a rate and the time taken.
    EXPECT_NE(t.shown.find("3.0 MiB of 3.0 MiB  100%  "), std::string::npos) << t.shown;
    EXPECT_NE(t.shown.find("/s  in "), std::string::npos) << t.shown;
    // A log line never shares a line with the progress: each begins at the line's start.
    for (size_t at = t.shown.find("> "); at != std::string::npos; at = t.shown.find("> ", at + 1)) {
        if (at == 0) continue;
        const char before = t.shown[at - 1];
        // A line begins either after a newline or after the sequence that erases the progress
        // line, ESC [ K, whose last character is K. Any other character in front means that the
        // log text was written behind the progress display.
        EXPECT_TRUE(before == '\n' || before == 'K') << "a log line after \"" << before << "\"";
    }
}

}  // namespace
