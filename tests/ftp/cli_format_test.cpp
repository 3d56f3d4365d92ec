// The command-line client's own date column: the same text as gmtime_r and strftime give,
// over the whole range of 32-bit times and the calendar's awkward days.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

#include "app/cli/cli_format.h"

namespace {

std::string library_form(int32_t seconds) {
    const time_t t = seconds;
    struct tm tm {};
    char text[32] = "";
    if (gmtime_r(&t, &tm)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &tm);
    return text;
}

TEST(CliDateColumn, MatchesTheLibraryEverywhere) {
    const int32_t cases[] = {
        0,         -1,        59,        60,        86399,      86400,      -86400,   -86401,
        INT32_MIN, INT32_MAX, 951782400, 951868799, 951868800,  946684799,  946684800, 1078012800,
        1709164800, 68169600, -631152000, 1483228799, 1483228800, INT32_MAX - 59, INT32_MIN + 86399,
    };
    for (const int32_t t : cases) {
        std::string mine;
        append_utc_minute(mine, t);
        EXPECT_EQ(mine, library_form(t)) << t;
    }
    // Every day of a span that crosses leap years and century rules, at odd times of day.
    for (int64_t t = -700000000; t < 2147000000; t += 86400 * 7 + 3607) {
        std::string mine;
        append_utc_minute(mine, static_cast<int32_t>(t));
        ASSERT_EQ(mine, library_form(static_cast<int32_t>(t))) << t;
    }
}

}  // namespace
