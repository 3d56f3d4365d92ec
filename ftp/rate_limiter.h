// rate_limiter: a token bucket shared by every data connection of one direction (all the
// queue's downloads, or all its uploads), so that together they keep to one rate. The rate can
// change while transfers run; 0 means no limit.
//
// Lock order: lock_ is a leaf. Nothing is taken under it and it is never held while waiting;
// callers may hold their own locks (none of the data side holds any while it moves bytes).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

class rate_limiter {
public:
    explicit rate_limiter(int64_t bytes_per_second = 0) { set_rate(bytes_per_second); }
    rate_limiter(const rate_limiter&) = delete;
    rate_limiter& operator=(const rate_limiter&) = delete;

    // Any thread; a negative rate counts as none.
    void set_rate(int64_t bytes_per_second);
    int64_t rate() const noexcept { return rate_.load(std::memory_order_relaxed); }
    // The most bytes to move in one step under the current rate: at most a twentieth of a
    // second's worth (not below 4 KiB), so the flow stays even; wanted itself without a limit.
    int64_t chunk(int64_t wanted) const noexcept;
    // Counts n bytes moved and waits while the shared budget is overdrawn, in steps of at most
    // 50 ms so that a change of rate or stop() (true: give up waiting) is seen soon.
    void spend(int64_t n, const std::function<bool()>& stop = {});

private:
    // Adds what the time since the last refill earned (under lock_).
    void refill_locked(std::chrono::steady_clock::time_point now, int64_t rate);

    std::atomic<int64_t> rate_{0};
    mutable std::mutex lock_;  // leaf; guards tokens_ and last_
    double tokens_ = 0;        // may go below 0: the debt the next movers wait for
    std::chrono::steady_clock::time_point last_{};
};

// A rate as curl's --limit-rate takes it: a number of bytes per second, optionally with a
// suffix K, M or G (either case; powers of 1024) and an optional "B" or "/s". Returns false
// for anything else; 0 means no limit.
bool parse_rate(std::string_view text, int64_t& bytes_per_second);
