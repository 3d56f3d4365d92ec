// Helpers of the FTP tests: the real servers from the harness, the scripted server, random
// content, a log collector and running the command-line client.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ftp/ftp_control.h"
#include "tests/support/test_servers.h"

extern char** environ;

namespace ftp_test {

// One FTP server of the harness, by its key in the settings file.
// The system account the harness logs into vsftpd and dante with; files put into its home
// folder behind the server's back must belong to it.
inline void chown_to_ftp_user(const std::string& path) {
    if (const passwd* pw = getpwnam("ftptest")) (void)!lchown(path.c_str(), pw->pw_uid, pw->pw_gid);
}

struct server_login {
    std::string key;  // PY, VSFTPD, PROFTPD, PUREFTPD, ...
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string home;  // the folder the login sees as "/"
};

inline bool server_from_env(const std::string& key, server_login& out) {
    const test_server_env* env = test_servers();
    if (!env) return false;
    out.key = key;
    // The IPv6 servers name their own host (::1).
    out.host = env->has(key + "_HOST") ? env->value(key + "_HOST") : env->value("HOST");
    out.port = env->port(key + "_PORT");
    out.user = env->value(key + "_USER");
    out.password = env->value(key + "_PASSWORD");
    out.home = env->value(key + "_HOME");
    if (out.port == 0 || out.host.empty()) {
        ADD_FAILURE() << "no " << key << " server in " << env->path;
        return false;
    }
    return true;
}

// Deterministic random bytes (the seed keeps failures reproducible).
inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(generator() & 0xff);
    return s;
}

// Collects what the connection logs, one entry per line with its kind's mark.
struct log_collector {
    std::mutex lock;
    std::vector<std::string> lines;

    static void hook(void* context, vxarr& lines, int kind) {
        auto* self = static_cast<log_collector*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        vxval line;
        while (lines.pop(line)) self->lines.push_back(log_mark(kind) + line.str());
    }
    void attach(ftp_control& c) {
        c.log_hook = hook;
        c.log_context = this;
    }
    bool contains(const std::string& needle) {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& l : lines)
            if (l.find(needle) != std::string::npos) return true;
        return false;
    }
    std::string all() {
        std::lock_guard<std::mutex> guard(lock);
        std::string s;
        for (const std::string& l : lines) s += l;
        return s;
    }
};

// Sets up a connection to a harness server and logs in.
inline void configure(ftp_control& c, const server_login& s) {
    c.host.assign(s.host.c_str());
    c.port = static_cast<uint16_t>(s.port);
    c.user_name.assign(s.user.c_str());
    c.password.assign(s.password.c_str());
    c.timeout = 20;
    c.accept_wait = 10;
}

// The scripted server of tests/servers/scripted_ftp.py, one process per test. It ends when
// this object closes its standard input.
class scripted_server {
public:
    // extra: more options for the script (the TLS ones, --transcript).
    explicit scripted_server(const std::string& scenario, const std::vector<std::string>& extra = {}) {
        // Needs nothing of the harness: the script is in the source tree.
        const std::string python = "/usr/bin/python3";
        const std::string script = KQV_SOURCE_DIR "/tests/servers/scripted_ftp.py";
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {python, script, scenario, "--lifetime", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int r = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (r != 0) {
            pid_ = -1;
            close(out[0]);
            return;
        }
        FILE* from = fdopen(out[0], "r");
        char line[64] = {};
        if (from && fgets(line, sizeof line, from)) std::sscanf(line, "PORT %d", &port_);
        if (from) fclose(from);
    }
    ~scripted_server() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    scripted_server(const scripted_server&) = delete;
    scripted_server& operator=(const scripted_server&) = delete;

    int port() const { return port_; }
    server_login login() const { return {"SCRIPTED", "127.0.0.1", port_, "user", "pass", ""}; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// Runs a program, feeding nothing, and collects its exit status, output and error output.
struct process_result {
    int status = -1;
    std::string out;
    std::string err;
};

inline process_result run_process(std::vector<std::string> args) {
    process_result result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (r != 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    // Both pipes are drained together so that neither can fill up and block the child.
    std::string* targets[2] = {&result.out, &result.err};
    int fds[2] = {out[0], err[0]};
    int open_count = 2;
    while (open_count > 0) {
        fd_set set;
        FD_ZERO(&set);
        int top = -1;
        for (int fd : fds)
            if (fd >= 0) {
                FD_SET(fd, &set);
                top = std::max(top, fd);
            }
        if (select(top + 1, &set, nullptr, nullptr, nullptr) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !FD_ISSET(fds[i], &set)) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i]);
                fds[i] = -1;
                --open_count;
            } else {
                targets[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace ftp_test
