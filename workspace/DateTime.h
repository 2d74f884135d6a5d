#pragma once
// Calendar dates and times of capture, and the description texts built from them: when a
// node's frames were taken ("captureDateDesc") and how much exposure went into each colour
// ("exposureDesc").
//
// Threading: plain functions on values; the local-time conversion reads the process's time
// zone (TZ), so callers must not change TZ while another thread converts.
#include <cstdint>

#include "base/Array.h"
#include "base/CString.h"

class IImageNode;

// A calendar date and time of day (proleptic Gregorian calendar). 1 January of year 1,
// 00:00:00.000 means "not set".
struct SDateTime {
    uint16_t year = 1;
    uint16_t month = 1;         // 1..12
    uint16_t dayOfWeek = 65535; // not used; 65535 when set by the program
    uint16_t day = 1;           // 1..31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
};

// One observing night.
struct SCaptureDate {
    int32_t day = 0;
    int32_t month = 0;
    int32_t year = 0;

    bool operator==(const SCaptureDate& other) const = default;
};

enum DateTimeKind {
    dateTimeNow = 0,   // the current universal time
    dateTimeToday = 1, // today's universal date at 00:00:00.000
    dateTimeNull = 2,  // 1 January of year 1, 00:00:00.000
};

bool IsDateSet(const SDateTime& time);
SDateTime MakeDateTime(int kind);
void SetDate(SDateTime& time, int year, int month, int day);
void SetTime(SDateTime& time, int hour, int minute, int second, int millisecond);
// The time minus whole days and milliseconds; a result before year 1 gives the null date.
SDateTime SubtractDuration(const SDateTime& time, int64_t days, int64_t milliseconds);
// Universal time to local time with the process's time zone rules (localtime_r). A time the
// platform cannot convert comes back unchanged.
SDateTime UniversalToLocal(const SDateTime& utc);

// "January" .. "December"; empty for any other number.
CString GetMonthName(int month);

// Adds the night a universal capture time belongs to: local time, moved back 12 hours when
// before noon, so frames taken after midnight count for the evening the night began.
void AddCaptureDate(TArray<SCaptureDate>& dates, const SDateTime& time);
// "None", "21 December 2026", "20-21 December 2026", "November, December 2026", "Various dates", ...
CString FormatCaptureDates(const TArray<SCaptureDate>& dates);
// "LRGB 60:20:20:20 minutes", "3 minutes luminance", "None", ... from the node's channels.
CString FormatExposure(IImageNode& node);
