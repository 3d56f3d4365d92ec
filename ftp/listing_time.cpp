/*
 * Converts between Unix seconds, FILETIME counts, clock texts and calendar years. The way from
 * FILETIME ends in clamp_unix_seconds, so a time out of range sticks at the nearest limit instead
 * of wrapping. Both calendar functions count in eras of 400 years or 146097 days, with years that
 * start in March, which puts the leap day last.
 */
#include "ftp/listing_time.h"

#include <cstdio>
#include <limits>

int32_t clamp_unix_seconds(int64_t seconds) {
    if (seconds < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (seconds > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(seconds);
}

int32_t now_unix() { return unix_now(); }

int32_t filetime_to_unix(int64_t filetime) {
    // The division truncates toward zero, so half a second before 1970 gives 0, not -1.
    return clamp_unix_seconds((filetime - filetime_unix_epoch) / 10000000);
}

int64_t unix_to_filetime(int32_t unix_seconds) {
    return static_cast<int64_t>(unix_seconds) * 10000000 + filetime_unix_epoch;
}

int32_t unix_utc_to_local(int32_t unix_seconds) { return utc_to_local_seconds(unix_seconds); }

int32_t unix_local_to_utc(int32_t local_seconds) { return local_to_utc_seconds(local_seconds); }

vxval seconds_to_clock(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[16];
    // 90061 seconds print as 01:01:01, the full day being dropped by the modulo.
    const int n = std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>((seconds / 3600) % 24),
                                static_cast<int>((seconds / 60) % 60), static_cast<int>(seconds % 60));
    return vxval(std::string_view(text, static_cast<size_t>(n)));
}

// The civil-days formula: exact for every proleptic Gregorian date, no library calendar.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    // March counts as month 0 and February as 11. For 2000-03-01, era is 5 and doe is 0, so the
    // result is 5 * 146097 - 719468 = 11017.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int utc_year_of(int32_t unix_seconds) {
    int64_t days = static_cast<int64_t>(unix_seconds) / 86400;
    // Rounds down before 1970: second -1 belongs to day -1 and so to 1969, where the plain
    // quotient 0 would give 1970.
    if (static_cast<int64_t>(unix_seconds) % 86400 < 0) --days;
    // civil_from_days, year only.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}
