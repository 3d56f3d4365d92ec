/*
 * Limits throughput with a token bucket that may go into debt. spend books the bytes at once and
 * then waits until the elapsed time has paid the debt, so threads that share one limiter share its
 * rate. tokens_ and last_ change under lock_, and a rate of 0 means no limit.
 */
#include "ftp/rate_limiter.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace {
// A bucket holds at most this much of a second's worth: an idle moment does not buy a burst.
constexpr double burst_seconds = 0.1;
// Caps one sleep, so that spend soon looks again at stop and at a changed rate.
constexpr auto longest_wait = std::chrono::milliseconds(50);
}  // namespace

void rate_limiter::set_rate(int64_t bytes_per_second) {
    if (bytes_per_second < 0) bytes_per_second = 0;
    std::lock_guard<std::mutex> guard(lock_);
    // Setting the same rate again keeps the current debt; otherwise repeated calls would wipe it
    // out.
    if (bytes_per_second == rate_.load(std::memory_order_relaxed)) return;
    // A new rate starts from an empty bucket: old debt at another rate means nothing now.
    rate_.store(bytes_per_second, std::memory_order_relaxed);
    tokens_ = 0;
    last_ = std::chrono::steady_clock::now();
}

// Offers a twentieth of a second's bytes, but at least 4096 unless less is wanted: 1048576 bytes
// per second gives 52428, and 10000 gives 4096.
int64_t rate_limiter::chunk(int64_t wanted) const noexcept {
    const int64_t r = rate();
    if (r <= 0) return wanted;
    return std::min(wanted, std::max<int64_t>(4096, r / 20));
}

// The caller must hold lock_. At 1000000 bytes per second the balance stops growing at 100000,
// however long the pause was.
void rate_limiter::refill_locked(std::chrono::steady_clock::time_point now, int64_t rate) {
    const double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    if (seconds > 0) tokens_ = std::min(tokens_ + seconds * static_cast<double>(rate), burst_seconds * rate);
}

void rate_limiter::spend(int64_t n, const std::function<bool()>& stop) {
    if (rate() <= 0) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const int64_t r = rate_.load(std::memory_order_relaxed);
        if (r <= 0) return;
        refill_locked(std::chrono::steady_clock::now(), r);
        tokens_ -= static_cast<double>(n);
    }
    for (;;) {
        double wait_seconds = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Read anew each round, so a limit lifted by set_rate releases threads that are
            // already waiting.
            const int64_t r = rate_.load(std::memory_order_relaxed);
            if (r <= 0) return;
            refill_locked(std::chrono::steady_clock::now(), r);
            if (tokens_ >= 0) return;
            // A debt of 25000 at 100000 bytes per second takes 0.25 s, slept in slices of at most
            // 50 ms.
            wait_seconds = -tokens_ / static_cast<double>(r);
        }
        // Asked outside the lock, so a slow stop does not hold up other threads. The bytes stay
        // booked when it ends the wait.
        if (stop && stop()) return;
        const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(wait_seconds));
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait, longest_wait));
    }
}

// Writes bytes_per_second on success alone. "1.5M" gives 1048576 + 524288 = 1572864; without a
// unit the fraction is cut off, so "1.5" gives 1.
bool parse_rate(std::string_view text, int64_t& bytes_per_second) {
    size_t i = 0;
    int64_t n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        // Leaves room for n * 10 + 9, so the next digit cannot overflow.
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (text[i] - '0');
        ++i;
    }
    if (i == 0) return false;
    // A fraction as in "1.5M".
    double fraction = 0, scale = 0.1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        const size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            fraction += (text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == digits) return false;
    }
    int64_t unit = 1;
    if (i < text.size()) {
        switch (std::toupper(static_cast<unsigned char>(text[i]))) {
        case 'K': unit = 1024; ++i; break;
        case 'M': unit = 1024 * 1024; ++i; break;
        case 'G': unit = 1024LL * 1024 * 1024; ++i; break;
        default: break;
        }
    }
    std::string_view rest = text.substr(i);
    if (rest == "B" || rest == "b") rest = {};
    else if (rest == "B/s" || rest == "/s") rest = {};
    if (!rest.empty()) return false;
    // Keeps n * unit within half the range, which leaves room for the fraction added below.
    if (n > INT64_MAX / unit / 2) return false;
    bytes_per_second = n * unit + static_cast<int64_t>(fraction * static_cast<double>(unit));
    return true;
}
