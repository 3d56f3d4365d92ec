// The shared rate limiter's rules that need no clock: how a rate is written, the step size.
#include <gtest/gtest.h>

#include "ftp/rate_limiter.h"

TEST(RateLimiter, RatesAreReadAsCurlWritesThem) {
    const struct {
        const char* text;
        bool ok;
        int64_t rate;
    } cases[] = {
        {"0", true, 0},
        {"1000", true, 1000},
        {"500K", true, 500 * 1024},
        {"500k", true, 500 * 1024},
        {"2M", true, 2 * 1048576},
        {"1G", true, 1073741824},
        {"1.5M", true, 1572864},
        {"10KB", true, 10240},
        {"3M/s", true, 3 * 1048576},
        {"", false, 0},
        {"K", false, 0},
        {"-5K", false, 0},
        {"5X", false, 0},
        {"5 K", false, 0},
        {"1.M", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int64_t rate = -1;
        EXPECT_EQ(parse_rate(c.text, rate), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(rate, c.rate) << c.text;
        }
    }
}

TEST(RateLimiter, StepsAreATwentiethOfASecondAndWholeWithoutALimit) {
    rate_limiter limiter;
    EXPECT_EQ(limiter.chunk(1048576), 1048576);
    limiter.set_rate(2 * 1048576);
    EXPECT_EQ(limiter.chunk(1048576), 2 * 1048576 / 20);
    limiter.set_rate(1000);  // never below 4 KiB: tiny steps would cost a call per few bytes
    EXPECT_EQ(limiter.chunk(1048576), 4096);
    limiter.set_rate(-1);
    EXPECT_EQ(limiter.rate(), 0);
    limiter.spend(1 << 30);  // without a limit nothing waits
}
