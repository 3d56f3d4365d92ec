#include "app/cli/cli_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

namespace {

// Lock order: watch_lock alone; the stop action runs under it, so that the command cannot
// clear it (and destroy what it stops) while it runs.
std::mutex watch_lock;
std::function<void()>* stop_action = nullptr;  // under watch_lock
std::string* interrupt_message = nullptr;      // under watch_lock
std::atomic<int> received{0};

void write_all(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

void watch(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        std::lock_guard<std::mutex> guard(watch_lock);
        const bool second = received.exchange(sig) != 0;
        if (!second && stop_action && *stop_action) {
            (*stop_action)();
            continue;
        }
        // A progress line standing on a terminal is cleared first.
        const std::string clear = ::isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "";
        write_all(STDERR_FILENO,
                  clear + (interrupt_message ? *interrupt_message : std::string("vkqv-cli: interrupted")) + "\n");
        ::_exit(128 + sig);
    }
}

}  // namespace

void start_signal_watch() {
    {
        std::lock_guard<std::mutex> guard(watch_lock);
        if (!stop_action) stop_action = new std::function<void()>();
        if (!interrupt_message) interrupt_message = new std::string("vkqv-cli: interrupted");
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Never joined: it waits for the process's whole life, and what it uses is never freed.
    std::thread(watch, set).detach();
}

void set_stop_action(std::function<void()> stop) {
    std::lock_guard<std::mutex> guard(watch_lock);
    if (stop_action) *stop_action = std::move(stop);
}

int interrupted_by() { return received.load(); }

void set_interrupt_message(const std::string& text) {
    std::lock_guard<std::mutex> guard(watch_lock);
    if (interrupt_message) *interrupt_message = text;
}
