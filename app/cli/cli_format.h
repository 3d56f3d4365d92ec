// Small text helpers shared by the command-line client's progress displays.
#pragma once

#include <cstdio>
#include <string>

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
