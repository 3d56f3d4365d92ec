/*
 * Holds the arithmetic behind the queue view and touches no window. Column widths travel between
 * the settings' array and a plain int array, with bad entries replaced on the way in. A progress
 * report enters through apply_queue_progress, which updates the caller's row in place and calls
 * the estimate and step helpers only once the fraction has grown enough. The row must be kept
 * between reports, since each one is compared with what was last shown.
 */
#include "queue/queue_row_rules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/global_ftp_settings.h"

int clamp_queue_width(int stored) noexcept { return stored < 6 ? 5 : stored; }

void load_queue_widths(const global_ftp_settings& settings, int widths[QUEUE_COLUMNS]) {
    vxarr stored(settings.q_cw);
    stored.reset();
    vxval v;
    for (int i = 0; i < QUEUE_COLUMNS; ++i) {
        widths[i] = queue_default_widths[i];
        // next() runs before the checks, so a bad entry costs only its own column: after 60 and
        // 12x, the third entry still lands in column 2.
        if (!stored.next(v)) continue;
        const std::string text = v.str();
        if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) continue;
        const long long w = std::strtoll(text.c_str(), nullptr, 10);
        // A width beyond any screen is a damaged file, not a wish.
        if (w > 100000) continue;
        // The value is brought into int range before the cast; -5 becomes -1 and then width 5.
        widths[i] = clamp_queue_width(static_cast<int>(w < -1 ? -1 : w));
    }
}

void store_queue_widths(global_ftp_settings& settings, const int widths[QUEUE_COLUMNS]) {
    settings.q_cw.clear();
    for (int i = 0; i < QUEUE_COLUMNS; ++i) settings.q_cw.push(vxval(widths[i]));
}

char queue_mode_letter(std::string_view letters, int32_t mode) noexcept {
    if (mode < 0 || static_cast<size_t>(mode) >= letters.size()) return '?';
    return letters[static_cast<size_t>(mode)];
}

int queue_progress_step(double fraction) noexcept {
    // Written as a negation so that a NaN fraction also gives 0.
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return QUEUE_PROGRESS_STEPS - 1;
    // The small epsilon keeps 7/14 (a fraction of exactly 0.5) on step 7.
    int step = static_cast<int>(std::floor(fraction * (QUEUE_PROGRESS_STEPS - 1) + 1e-9));
    return step < 0 ? 0 : step;
}

int64_t queue_estimate_seconds(int32_t seconds, double fraction) noexcept {
    if (!(fraction > 0)) return 0;
    // 30 seconds at a quarter done: 30 / 0.25 - 30 leaves 90.
    const double left = seconds / fraction - seconds;
    return left <= 0 ? 0 : static_cast<int64_t>(left);
}

std::string queue_percent_text(double fraction) {
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    return std::to_string(static_cast<int>(std::floor(fraction * 100 + 0.5))) + "%";
}

std::string queue_status_text(std::string_view phrase, int64_t count) {
    std::string s(phrase);
    s += std::to_string(count);
    return s;
}

unsigned apply_queue_progress(queue_row_progress& row, int64_t bytes, int32_t seconds) noexcept {
    const int64_t total = row.size >= 0 ? row.size : bytes;
    if (total <= 0) return 0;
    if (seconds < 1) seconds = 1;
    unsigned changed = 0;
    if (total != row.size || total != row.shown_total) {
        if (total != row.shown_total) changed |= QUEUE_SHOWN_TOTAL;
        row.shown_total = total;
    }
    if (bytes != row.done) changed |= QUEUE_SHOWN_DONE;
    row.done = bytes;
    double fraction = static_cast<double>(bytes) / static_cast<double>(total);
    if (fraction > 1) fraction = 1;
    if (fraction < 0) fraction = 0;
    // The first non-zero fraction gets through; later ones need a gain of 0.01, so after 0.25 a
    // report of 0.255 changes no times and 0.26 does. The tiny slack keeps rounding from refusing
    // a gain of exactly a hundredth.
    if ((!row.started && fraction > 0) || fraction - row.shown_fraction >= 0.01 - 1e-12) {
        row.shown_fraction = fraction;
        row.elapsed = seconds;
        row.estimate = queue_estimate_seconds(seconds, fraction);
        const int step = queue_progress_step(fraction);
        if (step > row.step) row.step = step;
        row.started = true;
        changed |= QUEUE_SHOWN_TIMES;
    }
    return changed;
}
