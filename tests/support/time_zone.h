// Runs a test body in a given time zone and puts the process's zone back afterwards.
#pragma once

#include <time.h>

#include <cstdlib>
#include <string>

class time_zone {
public:
    explicit time_zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~time_zone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    time_zone(const time_zone&) = delete;
    time_zone& operator=(const time_zone&) = delete;

private:
    std::string old_;
    bool had_ = false;
};
