// Small text helpers shared by the command-line client's progress displays.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// A byte count in binary units: "512 B", "1.5 MiB".
inline std::string human_size(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (bytes >= 1024 && u < 4) {
        bytes /= 1024;
        ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u ? "%.1f %s" : "%.0f %s", bytes, units[u]);
    return text;
}

// Text from a server or a file name, made safe for a terminal: control characters (and DEL)
// are shown as C escapes (\r, \n, \t, \e, \xHH), so that a name cannot move the cursor, clear
// the screen or end a line.
inline std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c != 127) {
            out.push_back(ch);
            continue;
        }
        switch (c) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case 27: out += "\\e"; break;
            default: {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    return out;
}

// A reply or message of several lines as one line: line ends become "; ", other control
// characters are escaped.
inline std::string one_line(std::string_view text) {
    std::string joined;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        if (end > at) {
            if (!joined.empty()) joined += joined.back() == ':' ? " " : "; ";
            joined += escape_controls(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return joined;
}

// "YYYY-MM-DD HH:MM" of Unix seconds in UTC, as strftime gives it after gmtime_r, computed
// here: the library's calls take a lock and consult the time zone for every line.
inline void append_utc_minute(std::string& out, int32_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to year, month, day (the proleptic Gregorian calendar).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Times are 32-bit seconds, so the year has four digits.
    const auto two = [&out](int64_t v) {
        out += static_cast<char>('0' + v / 10);
        out += static_cast<char>('0' + v % 10);
    };
    two(year / 100);
    two(year % 100);
    out += '-';
    two(month);
    out += '-';
    two(day);
    out += ' ';
    two(rest / 3600);
    out += ':';
    two(rest / 60 % 60);
}

// "YYYY-MM-DD HH:MM:SS": an exact time (from a machine listing).
inline void append_utc_second(std::string& out, int32_t seconds) {
    append_utc_minute(out, seconds);
    int64_t rest = seconds % 60;
    if (rest < 0) rest += 60;
    out += ':';
    out += static_cast<char>('0' + rest / 10);
    out += static_cast<char>('0' + rest % 10);
}
