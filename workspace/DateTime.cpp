/*
 * Converts capture times between calendar fields and a running count of days and milliseconds, and
 * words sets of dates and exposures per colour as short English texts. AddCaptureDate takes a
 * universal time to local time, then to its night, and stores each night once; FormatCaptureDates
 * relies on the absence of duplicates when it chooses its wording. Day 0 is 1 January of year 1,
 * so a negative total means a time before the calendar starts.
 */
#include "workspace/DateTime.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "base/Format.h"
#include "workspace/ImageNode.h"

namespace {

constexpr int64_t kMillisecondsPerDay = 86400000;

// Days since 1 January of year 1 in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, which puts the leap day at the very end: January and February
    // belong to the year before.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // The month term gives the days before each month counted from March: 0 for March, 31 for
    // April, 61 for May.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // The formula counts from 1 January 1970, which is day 719162 counted from year 1.
    return era * 146097 + dayOfEra - 719468 + 719162;
}

// The inverse of DaysFromCivil, using the same eras and years that start in March.
void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
    int64_t z = days - 719162 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399, where plain division would give 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the previous year, so they get the year added back.
    year = yearOfEra + era * 400 + (month <= 2);
}

SCaptureDate CaptureDateOf(const SDateTime& time) {
    return SCaptureDate{time.day, time.month, time.year};
}

// Works on its own copy, so the caller's order survives the sort. The sort is needed because
// std::unique drops only neighbouring duplicates.
int CountDistinct(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    return int(std::unique(values.begin(), values.end()) - values.begin());
}

} // namespace

// dayOfWeek is left out of the test, so a time that differs from the null date only there still
// counts as not set.
bool IsDateSet(const SDateTime& time) {
    return time.year != 1 || time.month != 1 || time.day != 1 || time.hour != 0 || time.minute != 0 ||
           time.second != 0 || time.millisecond != 0;
}

SDateTime MakeDateTime(int kind) {
    SDateTime result;
    if (kind != dateTimeNow && kind != dateTimeToday) return result;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    if (!gmtime_r(&now.tv_sec, &utc)) return result;
    // tm counts years from 1900 and months from 0.
    SetDate(result, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    if (kind == dateTimeNow) SetTime(result, utc.tm_hour, utc.tm_min, utc.tm_sec, int(now.tv_nsec / 1000000));
    return result;
}

// Values are cut to 16 bits without a check, so callers must pass ones that fit. The day of the
// week is reset too; callers that want to keep it put it back afterwards.
void SetDate(SDateTime& time, int year, int month, int day) {
    time.year = uint16_t(year);
    time.month = uint16_t(month);
    time.dayOfWeek = 65535;
    time.day = uint16_t(day);
}

void SetTime(SDateTime& time, int hour, int minute, int second, int millisecond) {
    time.hour = uint16_t(hour);
    time.minute = uint16_t(minute);
    time.second = uint16_t(second);
    time.millisecond = uint16_t(millisecond);
}

SDateTime SubtractDuration(const SDateTime& time, int64_t days, int64_t milliseconds) {
    const int64_t timeOfDay =
        ((int64_t(time.hour) * 60 + time.minute) * 60 + time.second) * 1000 + time.millisecond;
    // Everything becomes one millisecond count, so borrowing across days, months and years needs
    // no special case: 1 March 2026 03:00 minus 12 hours gives 28 February 15:00.
    const int64_t total = DaysFromCivil(time.year, time.month, time.day) * kMillisecondsPerDay + timeOfDay -
                          (days * kMillisecondsPerDay + milliseconds);
    // Must come before the division below, which rounds towards zero and would give a negative
    // remainder.
    if (total < 0) return MakeDateTime(dateTimeNull);

    int64_t year = 0, month = 0, day = 0;
    CivilFromDays(total / kMillisecondsPerDay, year, month, day);
    // Only a negative duration can move the date this far forward; the year would no longer fit
    // its 16-bit field.
    if (year > 65535) return time;
    int64_t rest = total % kMillisecondsPerDay;
    SDateTime result = time;
    SetDate(result, int(year), int(month), int(day));
    result.dayOfWeek = time.dayOfWeek;
    SetTime(result, int(rest / 3600000), int(rest / 60000 % 60), int(rest / 1000 % 60), int(rest % 1000));
    return result;
}

SDateTime UniversalToLocal(const SDateTime& utc) {
    tm broken{};
    broken.tm_year = int(utc.year) - 1900;
    broken.tm_mon = int(utc.month) - 1;
    broken.tm_mday = utc.day;
    broken.tm_hour = utc.hour;
    broken.tm_min = utc.minute;
    broken.tm_sec = utc.second;
    // timegm reads the fields as universal time, whereas mktime would apply the local zone here
    // already.
    const time_t seconds = timegm(&broken);
    tm local{};
    if (!localtime_r(&seconds, &local)) return utc;
    const int year = local.tm_year + 1900;
    if (year < 1 || year > 65535) return utc;
    SDateTime result = utc;
    SetDate(result, year, local.tm_mon + 1, local.tm_mday);
    result.dayOfWeek = utc.dayOfWeek;
    // tm has no milliseconds, so they are carried over from the input.
    SetTime(result, local.tm_hour, local.tm_min, local.tm_sec, utc.millisecond);
    return result;
}

CString GetMonthName(int month) {
    static const char* const kNames[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    if (month < 1 || month > 12) return CString();
    return CString(kNames[month - 1]);
}

void AddCaptureDate(TArray<SCaptureDate>& dates, const SDateTime& time) {
    SDateTime local = UniversalToLocal(time);
    // 02:30 on 15 May becomes 14:30 on 14 May, while 22:00 on 14 May stays as it is, so both count
    // for the night of the 14th.
    if (local.hour < 12) local = SubtractDuration(local, 0, 12 * 3600000);
    const SCaptureDate date = CaptureDateOf(local);
    if (dates.Find(date) < 0) dates.Add(date);
}

CString FormatCaptureDates(const TArray<SCaptureDate>& dates) {
    const int n = dates.GetSize();
    if (n == 0) return CString("None");
    if (n == 1) return FormatString("%d %s %d", dates[0].day, GetMonthName(dates[0].month), dates[0].year);

    // Two dates in one year are always written out in full; two in different years go on to the
    // year texts below.
    if (n == 2 && dates[0].year == dates[1].year) {
        const SCaptureDate& a = dates[0];
        const SCaptureDate& b = dates[1];
        if (a.month == b.month) {
            const int d1 = std::min(a.day, b.day);
            const int d2 = std::max(a.day, b.day);
            // Neighbouring days are joined as a range, "20-21 December 2026", others as a list,
            // "20, 23 December 2026".
            return FormatString("%d%s%d %s %d", d1, d2 == d1 + 1 ? "-" : ", ", d2, GetMonthName(a.month),
                                a.year);
        }
        // Dates are stored in the order they were added, so the earlier month has to be picked
        // out.
        const SCaptureDate& first = a.month < b.month ? a : b;
        const SCaptureDate& second = a.month < b.month ? b : a;
        return FormatString("%d %s and %d %s %d", first.day, GetMonthName(first.month), second.day,
                            GetMonthName(second.month), first.year);
    }

    // Reached with three or more dates, or with two in different years. The text gets coarser the
    // wider the dates spread: years first, then months, then days.
    std::vector<int> years, months, days;
    for (const SCaptureDate& date : dates) {
        years.push_back(date.year);
        months.push_back(date.month);
        days.push_back(date.day);
    }
    const int yearCount = CountDistinct(years);
    if (yearCount >= 3) return CString("Various dates");
    if (yearCount == 2) {
        const auto [low, high] = std::minmax_element(years.begin(), years.end());
        return FormatString("%d, %d", *low, *high);
    }

    const int year = dates[0].year;
    const int monthCount = CountDistinct(months);
    if (monthCount >= 3) return FormatString("%d", year);
    if (monthCount == 2) {
        const auto [low, high] = std::minmax_element(months.begin(), months.end());
        return FormatString("%s, %s %d", GetMonthName(*low), GetMonthName(*high), year);
    }

    // From here on there are at least three different days, all in one month of one year.
    std::sort(days.begin(), days.end());
    const CString month = GetMonthName(dates[0].month);
    bool consecutive = true;
    for (size_t i = 1; i < days.size(); ++i)
        if (days[i] != days[i - 1] + 1) consecutive = false;
    // Days 11, 12, 13 give "11-13"; days 11, 13, 14 have a gap and give "11, 13 and 14".
    if (consecutive) return FormatString("%d-%d %s %d", days.front(), days.back(), month, year);
    if (n == 3) return FormatString("%d, %d and %d %s %d", days[0], days[1], days[2], month, year);
    if (n == 4)
        return FormatString("%d, %d, %d and %d %s %d", days[0], days[1], days[2], days[3], month, year);
    // Five or more days with a gap would make too long a list, so only the month is named.
    return FormatString("%s %d", month, year);
}

CString FormatExposure(IImageNode& node) {
    // Rounds to the nearest minute: 90 seconds give 2, and 29 seconds give 0, which the tests
    // below treat as no exposure.
    auto minutes = [&node](int kind) { return int(node.GetChannelExposure(kind) / 60.0f + 0.5f); };
    const int l = minutes(channelLuminance);
    const int r = minutes(channelRed);
    const int g = minutes(channelGreen);
    const int b = minutes(channelBlue);

    if (l > 0) {
        if (r > 0 || g > 0 || b > 0) return FormatString("LRGB %d:%d:%d:%d minutes", l, r, g, b);
        return FormatString("%d minute%p luminance", l);
    }
    // No luminance from here on. Red with any second colour gives the full ratio, zeros included,
    // such as "RGB 20:0:20 minutes".
    if (r != 0) {
        if (g != 0 || b != 0) return FormatString("RGB %d:%d:%d minutes", r, g, b);
        return FormatString("%d minute%p red", r);
    }
    if (g != 0) {
        if (b == 0) return FormatString("%d minute%p green", g);
        return FormatString("RGB %d:%d:%d minutes", r, g, b);
    }
    if (b != 0) return FormatString("%d minute%p blue", b);
    return CString("None");
}
