// Time conversions of the listing parser and the views: Unix seconds (UTC), FILETIME counts
// (100 ns since 1601-01-01), local time and clock texts.
#pragma once

#include <cstdint>

#include "foundation/vxval.h"

constexpr int64_t filetime_unix_epoch = 116444736000000000LL;

// The current time as Unix seconds, UTC.
int32_t now_unix();
// Seconds of a FILETIME count; times outside the 32-bit range are clamped to it.
int32_t filetime_to_unix(int64_t filetime);
int64_t unix_to_filetime(int32_t unix_seconds);
// Unix seconds shifted by the local zone's offset at that time, and back.
int32_t unix_utc_to_local(int32_t unix_seconds);
int32_t unix_local_to_utc(int32_t local_seconds);
// "HH:MM:SS" with hours modulo 24; negative counts show as 00:00:00.
vxval seconds_to_clock(int64_t seconds);

// Clamps a 64-bit second count into the signed 32-bit range of node times.
int32_t clamp_unix_seconds(int64_t seconds);
// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day);
// The UTC calendar year of a time.
int utc_year_of(int32_t unix_seconds);
