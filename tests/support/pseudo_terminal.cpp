/*
 * Runs a program in a forked child on a new pseudo-terminal while the parent acts as the user at
 * the master end. The parent gathers output and types the answer at most once, then closes the
 * master and reaps the child for its status.
 */
#include "tests/support/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

terminal_run run_on_pseudo_terminal(const std::vector<std::string>& args, const std::string& prompt,
                                    const std::string& answer, const std::vector<std::string>& env) {
    terminal_run result;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return result;
    if (pid == 0) {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails, so a program that cannot be started gives status 127, not
        // -1.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
        // The 200 ms limit brings a silent program back to the deadline check.
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has gone
        result.shown.append(buffer, static_cast<size_t>(n));
        // Searches all output so far, so a prompt split over two reads, "Pass" then "word:", is
        // still found.
        if (!prompt.empty() && !result.prompted && result.shown.find(prompt) != std::string::npos) {
            result.prompted = true;
            const std::string line = answer + "\n";
            if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
