// Capture dates, calendar arithmetic and the description texts "captureDateDesc" and
// "exposureDesc".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/workspace/TestNodes.h"
#include "workspace/DateTime.h"

namespace {

SDateTime Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    SDateTime t;
    SetDate(t, year, month, day);
    SetTime(t, hour, minute, second, ms);
    return t;
}

// Leaves out dayOfWeek, so dates that differ only there compare equal. Comparing texts also makes
// a failed check print readable dates.
std::string Describe(const SDateTime& t) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.millisecond);
    return text;
}

// Sets TZ for one test and restores the previous zone afterwards.
class TimeZoneTest : public ::testing::Test {
protected:
    // tzset makes the C library read TZ again. Both the variable and the library's zone belong to
    // the whole process, which is why TearDown has to undo the change.
    void SetZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // The value is copied because a later setenv may invalidate the pointer from getenv. m_hadZone
    // tells an unset TZ from an empty one, since TearDown restores them differently.
    void SetUp() override {
        const char* old = getenv("TZ");
        m_hadZone = old != nullptr;
        if (old) m_oldZone = old;
    }
    void TearDown() override {
        if (m_hadZone)
            setenv("TZ", m_oldZone.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadZone = false;
    std::string m_oldZone;
};

} // namespace

TEST(DateTime, NullDateAndMonthNames) {
    EXPECT_FALSE(IsDateSet(MakeDateTime(dateTimeNull)));
    EXPECT_FALSE(IsDateSet(SDateTime()));
    // The time counts as well as the day: the first day of year 1 is a set date as soon as one
    // part of its time is not zero.
    EXPECT_TRUE(IsDateSet(Utc(1, 1, 1, 0, 0, 0, 1))) << "one millisecond after the null date is a date";
    EXPECT_TRUE(IsDateSet(Utc(2026, 12, 21)));

    const SDateTime now = MakeDateTime(dateTimeNow);
    EXPECT_TRUE(IsDateSet(now));
    EXPECT_GE(now.year, 2024);
    EXPECT_EQ(now.dayOfWeek, 65535);
    const SDateTime today = MakeDateTime(dateTimeToday);
    EXPECT_GE(today.year, 2024);
    // None of the four parts is negative in a valid time, so a sum of 0 means that all of them are
    // 0.
    EXPECT_EQ(today.hour + today.minute + today.second + today.millisecond, 0) << Describe(today);

    EXPECT_EQ(GetMonthName(1), "January");
    EXPECT_EQ(GetMonthName(12), "December");
    EXPECT_EQ(GetMonthName(0), "");
    EXPECT_EQ(GetMonthName(13), "");
}

TEST(DateTime, SubtractDurationBorrowsAcrossDaysMonthsAndLeapYears) {
    struct Case {
        SDateTime from;
        int64_t days;
        int64_t ms;
        SDateTime expected;
    };
    // Days and milliseconds are both taken off, with borrowing where needed. 1 January 2026 06:00
    // less 12 hours borrows a day, which crosses the month and the year and gives 31 December 2025
    // 18:00. The row with 365 days and 500 ms takes off both at once: a year without a leap day,
    // and the half second.
    const Case cases[] = {
        {Utc(2024, 3, 1), 0, 1, Utc(2024, 2, 29, 23, 59, 59, 999)}, // leap year
        {Utc(2023, 3, 1), 0, 1, Utc(2023, 2, 28, 23, 59, 59, 999)},
        {Utc(1900, 3, 1), 1, 0, Utc(1900, 2, 28)}, // divisible by 100: not leap
        {Utc(2000, 3, 1), 1, 0, Utc(2000, 2, 29)}, // divisible by 400: leap
        {Utc(2026, 1, 1, 6), 0, 12 * 3600000, Utc(2025, 12, 31, 18)},
        {Utc(2026, 12, 22, 10, 30, 15, 500), 365, 500, Utc(2025, 12, 22, 10, 30, 15)},
        {Utc(2026, 5, 12, 21, 33, 12), 0, 0, Utc(2026, 5, 12, 21, 33, 12)},
        {Utc(1, 1, 2), 1, 0, Utc(1, 1, 1)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Describe(SubtractDuration(c.from, c.days, c.ms)), Describe(c.expected))
            << "from " << Describe(c.from) << " minus " << c.days << " days " << c.ms << " ms";
    }
    EXPECT_FALSE(IsDateSet(SubtractDuration(Utc(1, 1, 1), 0, 1)))
        << "a time before year 1 gives the null date";
}

TEST_F(TimeZoneTest, UniversalToLocalFollowsTheZone) {
    // A POSIX TZ value holds the hours to add to local time to reach UTC, so a minus sign means
    // east, and XXX+8 in the next test is eight hours west.
    SetZone("XXX-2"); // two hours east of UTC
    EXPECT_EQ(Describe(UniversalToLocal(Utc(2006, 5, 12, 21, 33, 5, 250))), "2006-05-12 23:33:05.250");
    EXPECT_EQ(Describe(UniversalToLocal(Utc(2026, 12, 31, 23, 0))), "2027-01-01 01:00:00.000");
    SetZone("UTC");
    EXPECT_EQ(Describe(UniversalToLocal(Utc(2006, 5, 12, 21, 33, 5))), "2006-05-12 21:33:05.000");
}

TEST_F(TimeZoneTest, CaptureDatesBelongToTheEveningTheNightBegan) {
    struct Case {
        const char* zone;
        SDateTime utc;
        const char* expected;
    };
    // The result equals the date twelve hours before the local time. 23:30 UTC on the 21st is
    // 01:30 local on the 22nd, and twelve hours earlier is 13:30 on the 21st. Noon itself already
    // starts the new date, while 11:59:59 still belongs to the day before.
    const Case cases[] = {
        {"XXX-2", Utc(2026, 12, 21, 23, 30), "21 December 2026"}, // 01:30 local on the 22nd
        {"XXX-2", Utc(2026, 12, 22, 10, 0), "22 December 2026"},  // 12:00 local
        {"XXX+8", Utc(2026, 12, 23, 17, 0), "22 December 2026"},  // 09:00 local on the 23rd
        {"UTC", Utc(2026, 1, 1, 11, 59, 59), "31 December 2025"},
        {"UTC", Utc(2026, 1, 1, 12, 0), "1 January 2026"},
    };
    for (const Case& c : cases) {
        SetZone(c.zone);
        // A new list for each case, so that the text describes one date and not a range.
        TArray<SCaptureDate> dates;
        AddCaptureDate(dates, c.utc);
        EXPECT_EQ(FormatCaptureDates(dates), c.expected)
            << "capture at " << Describe(c.utc) << " UTC in " << c.zone;
    }

    SetZone("UTC");
    TArray<SCaptureDate> dates;
    AddCaptureDate(dates, Utc(2026, 12, 21, 22, 0));
    AddCaptureDate(dates, Utc(2026, 12, 22, 3, 0)); // same night
    AddCaptureDate(dates, Utc(2026, 12, 22, 20, 0));
    ASSERT_EQ(dates.GetSize(), 2) << "frames of one night count once";
    EXPECT_EQ(dates[0].day, 21);
    EXPECT_EQ(dates[1].day, 22);
}

TEST(DateTime, FormatCaptureDates) {
    struct Case {
        std::vector<SCaptureDate> dates; // day, month, year
        const char* expected;
    };
    // Input order does not matter, and the text gets coarser as the dates scatter. In one month,
    // days that all follow one another become a range, two separate days get a comma, three or
    // four are listed with "and", and five shrink to the month. Across two months, the neighbours
    // 30 November and 1 December are written out, but three dates leave only the month names.
    // Three months leave the year, two years give both years, and three years give "Various
    // dates".
    const Case cases[] = {
        {{}, "None"},
        {{{21, 12, 2026}}, "21 December 2026"},
        {{{20, 12, 2026}, {21, 12, 2026}}, "20-21 December 2026"},
        {{{21, 12, 2026}, {20, 12, 2026}}, "20-21 December 2026"},
        {{{9, 12, 2026}, {5, 12, 2026}}, "5, 9 December 2026"},
        {{{1, 12, 2026}, {30, 11, 2026}}, "30 November and 1 December 2026"},
        {{{31, 12, 2025}, {1, 1, 2026}}, "2025, 2026"},
        {{{1, 1, 2026}, {31, 12, 2025}, {2, 1, 2026}}, "2025, 2026"},
        {{{1, 1, 2026}, {1, 1, 2024}, {1, 1, 2025}}, "Various dates"},
        {{{1, 1, 2026}, {1, 3, 2026}, {1, 5, 2026}}, "2026"},
        {{{2, 12, 2026}, {30, 11, 2026}, {1, 12, 2026}}, "November, December 2026"},
        {{{3, 12, 2026}, {4, 12, 2026}, {5, 12, 2026}}, "3-5 December 2026"},
        {{{5, 12, 2026}, {3, 12, 2026}, {4, 12, 2026}}, "3-5 December 2026"},
        {{{3, 12, 2026}, {5, 12, 2026}, {6, 12, 2026}}, "3, 5 and 6 December 2026"},
        {{{18, 12, 2026}, {21, 12, 2026}, {19, 12, 2026}, {20, 12, 2026}}, "18-21 December 2026"},
        {{{7, 12, 2026}, {1, 12, 2026}, {3, 12, 2026}, {5, 12, 2026}}, "1, 3, 5 and 7 December 2026"},
        {{{1, 12, 2026}, {3, 12, 2026}, {5, 12, 2026}, {7, 12, 2026}, {9, 12, 2026}}, "December 2026"},
    };
    for (const Case& c : cases) {
        TArray<SCaptureDate> dates;
        std::string list;
        for (const SCaptureDate& d : c.dates) {
            dates.Add(d);
            list +=
                std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + std::to_string(d.year) + " ";
        }
        EXPECT_EQ(FormatCaptureDates(dates), c.expected) << "dates: " << list;
    }
}

TEST(DateTime, FormatExposure) {
    struct Channel {
        int kind;
        int seconds;
    };
    struct Case {
        std::vector<Channel> channels;
        const char* expected;
    };
    // Seconds are rounded to whole minutes with halves going up: 89 gives 1, 150 gives 3 and 29
    // gives 0. A channel that rounds to 0 counts as absent, so 20 s of luminance with 600 s of red
    // reads "10 minutes red". One remaining channel is written by name. Two or more become a
    // ratio, headed LRGB with luminance and RGB without, with 0 for a colour that has no exposure.
    const Case cases[] = {
        {{}, "None"},
        {{{channelLuminance, 89}}, "1 minute luminance"},
        {{{channelLuminance, 150}}, "3 minutes luminance"},
        {{{channelLuminance, 20}, {channelRed, 600}}, "10 minutes red"},
        {{{channelLuminance, 3600}, {channelRed, 1200}, {channelGreen, 1200}, {channelBlue, 1200}},
         "LRGB 60:20:20:20 minutes"},
        {{{channelLuminance, 60}, {channelBlue, 120}}, "LRGB 1:0:0:2 minutes"},
        {{{channelRed, 600}, {channelGreen, 600}}, "RGB 10:10:0 minutes"},
        {{{channelRed, 60}}, "1 minute red"},
        {{{channelGreen, 120}}, "2 minutes green"},
        {{{channelGreen, 60}, {channelBlue, 60}}, "RGB 0:1:1 minutes"},
        {{{channelBlue, 60}}, "1 minute blue"},
        {{{channelLuminance, 60}, {channelLuminance, 600}}, "1 minute luminance"}, // first channel counts
        {{{channelLuminance, 29}}, "None"},
    };
    for (const Case& c : cases) {
        CTestNode node(5, false);
        std::string list;
        for (const Channel& ch : c.channels) {
            node.AddChannel(ch.kind, ch.seconds);
            list += "kind " + std::to_string(ch.kind) + " " + std::to_string(ch.seconds) + " s; ";
        }
        EXPECT_EQ(FormatExposure(node), c.expected) << "channels: " << list;
        // Asking the node for the property by name must give the same text as the direct call.
        EXPECT_EQ(node.GetPropertyString("exposureDesc"), c.expected) << "channels: " << list;
    }
}

TEST_F(TimeZoneTest, DescriptionPropertiesOfANode) {
    SetZone("UTC");
    CTestNode empty(5);
    EXPECT_EQ(empty.GetPropertyString("captureDateDesc"), "None");
    EXPECT_EQ(empty.GetPropertyString("exposureDesc"), "None");

    CTestNode stack(6);
    // 21:00 on the 20th belongs to the night of the 20th and 02:00 on the 22nd to the night of the
    // 21st, so the two times give neighbouring days.
    stack.AddCaptureTime(Utc(2026, 12, 20, 21, 0)).AddCaptureTime(Utc(2026, 12, 22, 2, 0));
    EXPECT_EQ(stack.GetPropertyString("captureDateDesc"), "20-21 December 2026");
}
