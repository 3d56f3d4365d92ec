// The queue view's rules without a display: column widths kept in the settings, the mode
// letter, the progress steps and the progress of one row (total and bytes shown, the times
// refreshed at the first report and then only when the fraction grew by a hundredth, a bar
// that never goes back).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class global_ftp_settings;

constexpr int QUEUE_COLUMNS = 11;
constexpr int QUEUE_PROGRESS_STEPS = 15;  // images 0..14, threshold i / 14
// Default widths at 120 dpi, in column order.
inline constexpr int queue_default_widths[QUEUE_COLUMNS] = {40, 150, 70, 90, 90, 80, 80, 150, 150, 45, 70};

// A stored width below 6 becomes 5 (a column kept just visible enough to drag open).
int clamp_queue_width(int stored) noexcept;
// The eleven widths from the settings (missing or unreadable entries take the defaults), and
// back into them.
void load_queue_widths(const global_ftp_settings& settings, int widths[QUEUE_COLUMNS]);
void store_queue_widths(global_ftp_settings& settings, const int widths[QUEUE_COLUMNS]);

// The letter of an overwrite mode: the character at that position of the letters phrase;
// '?' when the phrase is too short or the mode negative.
char queue_mode_letter(std::string_view letters, int32_t mode) noexcept;
// The last progress step whose threshold (step / 14) is at most the fraction.
int queue_progress_step(double fraction) noexcept;
// Seconds still to go at this fraction (seconds / fraction - seconds); 0 for a fraction of
// 0 or less.
int64_t queue_estimate_seconds(int32_t seconds, double fraction) noexcept;
// The percentage text of a fraction, rounded half up: "0%" .. "100%".
std::string queue_percent_text(double fraction);
// The status line: the phrase followed by the count.
std::string queue_status_text(std::string_view phrase, int64_t count);

// What a row shows of its progress; reset when the item starts a new attempt.
struct queue_row_progress {
    int64_t size = 0;          // the item's size (-1 unknown)
    int64_t shown_total = -1;  // the total last shown in column 4; -1 none yet
    int64_t done = 0;          // column 5
    double shown_fraction = 0;
    int step = 0;              // progress image
    int32_t elapsed = 0;       // column 6
    int64_t estimate = 0;      // column 7
    bool started = false;      // columns 3, 6, 7 were filled by progress at least once
};

enum queue_progress_change : unsigned {
    QUEUE_SHOWN_TOTAL = 1,     // column 4
    QUEUE_SHOWN_DONE = 2,      // column 5
    QUEUE_SHOWN_TIMES = 4,     // columns 3, 6 and 7 (percentage, bar, times)
};

// One progress report (bytes so far, seconds since the transfer began) applied to a row; the
// total is the item's size, or the bytes so far when the size is unknown. Returns the
// queue_progress_change bits of what must be redrawn; nothing while the total is 0.
unsigned apply_queue_progress(queue_row_progress& row, int64_t bytes, int32_t seconds) noexcept;
