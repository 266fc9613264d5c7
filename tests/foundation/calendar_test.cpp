/*
 * Tests the calendar arithmetic on DateTimeParts: leap years, day counts from year 0, day of week
 * and of year, differences from days down to seconds, and the add operations. Differences compare
 * whole units and clamp to the 32-bit int range. The add operations change the parts in place.
 * They are checked two ways: a parameterised table of edge cases, and a comparison over many start
 * dates and counts with a reference that steps one day at a time. Round trips tie the adds and the
 * differences together.
 */
#include "server/core/calendar.h"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

namespace calendar_test {

namespace {

// Builds the parts for one moment, with the time defaulting to midnight.
DateTimeParts at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    DateTimeParts t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t;
}

// All six fields as a tuple, so two moments compare field by field with ==.
auto fields(const DateTimeParts& t) {
    return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

::testing::AssertionResult sameParts(const DateTimeParts& got, const DateTimeParts& want) {
    // On a mismatch both moments are printed in one message.
    if (fields(got) == fields(want)) {
        return ::testing::AssertionSuccess();
    }
    char text[160];
    snprintf(text, sizeof text, "got %d-%02d-%02d %02d:%02d:%02d, want %d-%02d-%02d %02d:%02d:%02d",
             got.year, got.month, got.day, got.hour, got.minute, got.second, want.year, want.month,
             want.day, want.hour, want.minute, want.second);
    return ::testing::AssertionFailure() << text;
}

// ---- Reference rules, written the slow and obvious way ---------------------

int referenceMonthLength(int year, int month) {
    // Index 0 is unused so a month 1-12 indexes directly. February is 28 here, and the leap case
    // is taken on the next line.
    static const int kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kLength[month];
}

// One day at a time: past the month's last day goes to the 1st of the next
// month; below day 1 goes to the last day of the previous month.
void referenceAddDays(DateTimeParts& t, int n) {
    // Stepping forward: after the last day, day 1 of the next month comes from addMonths, which
    // the table below tests on its own.
    for (; n > 0; --n) {
        if (++t.day > referenceMonthLength(t.year, t.month)) {
            t.day = 1;
            addMonths(t, 1);
        }
    }
    for (; n < 0; ++n) {
        // Stepping back: day 0 means the previous month, whose length is read after addMonths has
        // changed the year and month. For example, 1 Mar 2000 minus one day gives 29 Feb 2000.
        if (--t.day < 1) {
            addMonths(t, -1);
            t.day = referenceMonthLength(t.year, t.month);
        }
    }
}

// Adds year lengths from year 0. Year 0 is leap, so year 1 gives 366.
long long referenceDaysBeforeYear(int year) {
    long long days = 0;
    for (int y = 0; y < year; ++y) {
        days += isLeapYear(y) ? 366 : 365;
    }
    return days;
}

// ---- Counting ----------------------------------------------------------------

TEST(Calendar, LeapYears) {
    const struct {
        int year;
        bool leap;
    } cases[] = {{2000, true},  {1900, false}, {2004, true}, {0, true},
                 {2001, false}, {2100, false}, {2400, true}, {1600, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(isLeapYear(c.year), c.leap) << c.year;
    }
}

TEST(Calendar, DaysBeforeYearEdges) {
    EXPECT_EQ(daysBeforeYear(1), 366);
    // 1900 years of 365 days give 693500. Add 461 leap years (475 by fours, minus 19 centuries,
    // plus 5 by 400) for 693961.
    EXPECT_EQ(daysBeforeYear(1900), 693961);
    // 2923 is not leap, so the step to 2924 is 365.
    EXPECT_EQ(daysBeforeYear(2924), daysBeforeYear(2923) + 365);
    EXPECT_EQ(daysBeforeYear(0), 0);
    // Year 0 and negative years give 0.
    EXPECT_EQ(daysBeforeYear(-5), 0);
}

TEST(Calendar, DaysBeforeYearIsTheSumOfYearLengths) {
    // Across the summed range, the table (1000-2923) and beyond it.
    long long days = 0;
    // Every year in the loop is checked against the running sum.
    for (int year = 0; year <= 3200; ++year) {
        ASSERT_EQ(daysBeforeYear(year), days) << year;
        days += isLeapYear(year) ? 366 : 365;
    }
    EXPECT_EQ(daysBeforeYear(100000), referenceDaysBeforeYear(100000));
}

TEST(Calendar, DaysInYearRange) {
    // The range is half open, from the first year up to but not including the second, so equal or
    // reversed bounds give 0.
    EXPECT_EQ(daysInYearRange(2000, 2001), 366);
    EXPECT_EQ(daysInYearRange(2001, 2002), 365);
    EXPECT_EQ(daysInYearRange(1999, 2004), 365 + 366 + 365 + 365 + 365);
    EXPECT_EQ(daysInYearRange(2004, 2004), 0);
    EXPECT_EQ(daysInYearRange(2005, 2004), 0);
    EXPECT_EQ(daysInYearRange(0, 1900), 693961);
}

TEST(Calendar, DaysBeforeMonthTables) {
    // Indexed by month, so index 1 (January) has no days before it; leap years add one day from
    // March on.
    const int common[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int leap[13] = {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
    for (int month = 0; month <= 12; ++month) {
        EXPECT_EQ(daysBeforeMonth(2001, month), common[month]) << month;
        EXPECT_EQ(daysBeforeMonth(2000, month), leap[month]) << month;
    }
    // Out of range reads as no days rather than outside the table.
    EXPECT_EQ(daysBeforeMonth(2001, 13), 0);
    EXPECT_EQ(daysBeforeMonth(2001, -1), 0);
}

TEST(Calendar, DayNumbersAndTheirMultiples) {
    // Day numbers count 1 Jan year 0 as day 1, so 1 Jan 1900 is one past daysBeforeYear(1900).
    EXPECT_EQ(daysSinceYear0(0, 1, 1), 1);
    EXPECT_EQ(daysSinceYear0(1900, 1, 1), 693962);
    const int day = daysSinceYear0(2000, 3, 1);
    // Hours and minutes are the day number scaled in 64 bits plus the time of day.
    EXPECT_EQ(hoursSinceYear0(2000, 3, 1, 5), day * 24LL + 5);
    EXPECT_EQ(minutesSinceYear0(2000, 3, 1, 5, 7), day * 1440LL + 5 * 60 + 7);
    // Beyond year 4083 the minutes no longer fit 32 bits; they must not wrap.
    EXPECT_GT(minutesSinceYear0(5000, 1, 1, 0, 0), 2147483647LL);
}

TEST(Calendar, DayOfYearAndWeek) {
    // 0 is Sunday: 1 Jan 2000 was a Saturday (6) and 2 Mar 1997 a Sunday (0).
    EXPECT_EQ(dayOfWeek(at(2000, 1, 1)), 6);
    EXPECT_EQ(dayOfWeek(at(1997, 2, 28)), 5);
    EXPECT_EQ(dayOfWeek(at(1997, 3, 2)), 0);
    EXPECT_EQ(dayOfWeek(at(1970, 1, 1)), 4);  // before the anchor day
    EXPECT_EQ(dayOfYear(at(2000, 12, 31)), 366);
    EXPECT_EQ(dayOfYear(at(2001, 12, 31)), 365);
    EXPECT_EQ(dayOfYear(at(2001, 1, 1)), 1);

    // Seven days in a row give every weekday once, in order, around the anchor.
    DateTimeParts t = at(1997, 2, 20);
    // Sixty days from 20 Feb 1997 cross the end of February. Each weekday must be the previous one
    // plus one, wrapping from 6 to 0.
    int previous = dayOfWeek(t);
    for (int i = 0; i < 60; ++i) {
        addDays(t, 1);
        const int weekday = dayOfWeek(t);
        ASSERT_GE(weekday, 0);
        ASSERT_LE(weekday, 6);
        ASSERT_EQ(weekday, (previous + 1) % 7);
        previous = weekday;
    }
}

// ---- Differences ---------------------------------------------------------------

TEST(Calendar, Differences) {
    // 1999-12-31 to 2000-03-01 is 1 day of December, 31 of January and 29 of February, 61 in all;
    // reversed, the sign flips.
    EXPECT_EQ(daysBetween(at(1999, 12, 31), at(2000, 3, 1)), 61);
    EXPECT_EQ(daysBetween(at(2000, 3, 1), at(1999, 12, 31)), -61);
    EXPECT_EQ(daysBetween(at(2000, 1, 1, 23, 59), at(2000, 1, 2, 0, 0)), 1);  // times ignored
    EXPECT_EQ(secondsBetween(at(2000, 1, 1, 23, 59, 59), at(2000, 1, 2, 0, 0, 1)), 2);
    // Smaller units are ignored. From 10:59 on the 1st to 11:00 on the 3rd is 48 hours and one
    // minute of time, but it counts from hour 10 to hour 11 two days later, which gives 49.
    // Likewise 10:00:59 to 11:30:00 counts 90 minutes.
    EXPECT_EQ(hoursBetween(at(2000, 1, 1, 10, 59), at(2000, 1, 3, 11, 0)), 49);
    EXPECT_EQ(minutesBetween(at(2000, 1, 1, 10, 0, 59), at(2000, 1, 1, 11, 30, 0)), 90);
    EXPECT_EQ(secondsBetween(at(2000, 1, 1, 0, 0, 0), at(1999, 12, 31, 23, 59, 59)), -1);
}

TEST(Calendar, DifferencesBeyond32BitsSaturate) {
    // A century is about 3.16 billion seconds, past the int maximum, so the result clamps to
    // 2147483647, or to the int minimum when negative.
    EXPECT_EQ(secondsBetween(at(1900, 1, 1), at(2000, 1, 1)), 2147483647);
    EXPECT_EQ(secondsBetween(at(2000, 1, 1), at(1900, 1, 1)), -2147483647 - 1);
    EXPECT_EQ(minutesBetween(at(1000, 1, 1), at(6000, 1, 1)), 2147483647);
    // Still exact just inside the range.
    EXPECT_EQ(secondsBetween(at(2000, 1, 1), at(2060, 1, 1)),
              daysBetween(at(2000, 1, 1), at(2060, 1, 1)) * 86400);
}

// ---- Adding --------------------------------------------------------------------

using AddOperation = int (*)(DateTimeParts&, int);

// One row of the table: the add operation, its count, the start and the expected result, with what
// labelling failures.
struct AddCase {
    const char* what;
    AddOperation operation;
    int n;
    DateTimeParts from;
    DateTimeParts expected;
};

class CalendarAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(CalendarAdd, GivesTheExpectedDate) {
    const AddCase& c = GetParam();
    DateTimeParts t = c.from;
    // Each operation updates the parts in place and returns 1.
    EXPECT_EQ(c.operation(t, c.n), 1);
    EXPECT_TRUE(sameParts(t, c.expected)) << c.what;
}

// addMonths clamps the day to the target month's length (31 Jan 2001 plus a month is 28 Feb, and
// in 2004 it is 29 Feb) and wraps months across years. addYears keeps the day as it stands, so 29
// Feb 2004 plus a year is expected as 29 Feb 2005. Time units carry into days, and day stepping
// passes below year 0 to year -1.
const AddCase kAddCases[] = {
    {"month after 31 Jan 2001", addMonths, 1, at(2001, 1, 31), at(2001, 2, 28)},
    {"month after 31 Jan 2004", addMonths, 1, at(2004, 1, 31), at(2004, 2, 29)},
    {"month before 31 Mar 2004", addMonths, -1, at(2004, 3, 31), at(2004, 2, 29)},
    {"month before 31 Mar 2001", addMonths, -1, at(2001, 3, 31), at(2001, 2, 28)},
    {"month before 31 May", addMonths, -1, at(2001, 5, 31), at(2001, 4, 30)},
    {"month after 30 Jan keeps 30", addMonths, 2, at(2001, 1, 30), at(2001, 3, 30)},
    {"13 months on", addMonths, 13, at(2000, 12, 15), at(2002, 1, 15)},
    {"13 months back", addMonths, -13, at(2002, 1, 15), at(2000, 12, 15)},
    {"12 months back", addMonths, -12, at(2002, 1, 15), at(2001, 1, 15)},
    {"1 month back over the year", addMonths, -1, at(2002, 1, 15), at(2001, 12, 15)},
    {"month count 0", addMonths, 0, at(2002, 6, 15), at(2002, 6, 15)},
    {"29 Feb, one year on", addYears, 1, at(2004, 2, 29), at(2005, 2, 29)},
    {"years back", addYears, -4, at(2004, 2, 29), at(2000, 2, 29)},
    {"day after 31 Dec 1999", addDays, 1, at(1999, 12, 31), at(2000, 1, 1)},
    {"day before 1 Mar 2000", addDays, -1, at(2000, 3, 1), at(2000, 2, 29)},
    {"day before 1 Mar 2001", addDays, -1, at(2001, 3, 1), at(2001, 2, 28)},
    {"day after 28 Feb 2100", addDays, 1, at(2100, 2, 28), at(2100, 3, 1)},
    {"day count 0", addDays, 0, at(2001, 2, 28), at(2001, 2, 28)},
    {"a leap year of days", addDays, 366, at(2000, 1, 1), at(2001, 1, 1)},
    {"across year 0", addDays, -1, at(0, 1, 1), at(-1, 12, 31)},
    {"49 hours", addHours, 49, at(2000, 1, 1, 10), at(2000, 1, 3, 11)},
    {"hour back over midnight", addHours, -11, at(2000, 1, 1, 10), at(1999, 12, 31, 23)},
    {"-25 hours", addHours, -25, at(2000, 3, 1, 0), at(2000, 2, 28, 23)},
    {"minute over the hour", addMinutes, 1, at(2000, 1, 1, 23, 59), at(2000, 1, 2, 0, 0)},
    {"minutes back", addMinutes, -61, at(2000, 1, 1, 0, 30), at(1999, 12, 31, 23, 29)},
    {"second before 2000", addSeconds, -1, at(2000, 1, 1, 0, 0, 0), at(1999, 12, 31, 23, 59, 59)},
    {"second into 2000", addSeconds, 1, at(1999, 12, 31, 23, 59, 59), at(2000, 1, 1, 0, 0, 0)},
    {"a day of seconds", addSeconds, 86400, at(2000, 2, 28, 12, 0, 0), at(2000, 2, 29, 12, 0, 0)},
    {"seconds back a day and a bit", addSeconds, -86461, at(2000, 3, 1, 0, 1, 0),
     at(2000, 2, 28, 23, 59, 59)},
};

INSTANTIATE_TEST_SUITE_P(EdgeCases, CalendarAdd, ::testing::ValuesIn(kAddCases));

TEST(Calendar, AddDaysEqualsStepping) {
    // Start dates on and around month and year ends, leap days and centuries.
    const DateTimeParts starts[] = {
        at(1999, 12, 31), at(2000, 2, 28), at(2000, 2, 29), at(2001, 2, 28), at(1900, 2, 28),
        at(2100, 3, 1),   at(2004, 1, 31), at(1997, 2, 28), at(1000, 1, 1),  at(2923, 12, 31),
        at(0, 3, 1),      at(2015, 6, 30), at(1600, 2, 29),
    };
    // The counts include 1461 (four years), 36524 (a Gregorian century) and 146097 (a full
    // 400-year cycle), in both directions.
    const int counts[] = {1,    -1,    2,   -2,  27,   -27,  28,    -28,   29,     -29,    30,
                          -30,  31,    -31, 59,  -59,  60,   -60,   365,   -365,   366,    -366,
                          1461, -1461, 730, 999, -999, 3652, -3652, 36524, -36524, 146097, -146097};
    // For each start and count, addDays must give the same parts as stepping one day at a time.
    for (const DateTimeParts& start : starts) {
        for (int n : counts) {
            DateTimeParts fast = start;
            DateTimeParts slow = start;
            addDays(fast, n);
            referenceAddDays(slow, n);
            ASSERT_TRUE(sameParts(fast, slow))
                << start.year << "-" << start.month << "-" << start.day << " + " << n;
        }
    }
}

TEST(Calendar, AddDaysEqualsSteppingFromEveryDayOfALeapCycle) {
    // Every start date from 1999 to 2001 with a spread of counts.
    for (DateTimeParts start = at(1999, 1, 1); start.year < 2002; referenceAddDays(start, 1)) {
        // The start advances by reference stepping, so every day of 1999 to 2001 is used,
        // including 29 Feb 2000.
        for (int n : {1, -1, 17, -17, 45, -45, 400, -400, 1000, -1000}) {
            DateTimeParts fast = start;
            DateTimeParts slow = start;
            addDays(fast, n);
            referenceAddDays(slow, n);
            ASSERT_TRUE(sameParts(fast, slow))
                << start.year << "-" << start.month << "-" << start.day << " + " << n;
        }
    }
}

TEST(Calendar, AddDaysFromAnInvalidDayFollowsSteppingToo) {
    // Callers never pass these, but the result still follows the rule.
    const DateTimeParts starts[] = {at(2001, 2, 30), at(2001, 4, 31), at(2000, 2, 31),
                                    at(2001, 3, 0)};
    // Days past the month's end, or day 0, must move the same way under addDays as under stepping.
    for (const DateTimeParts& start : starts) {
        for (int n : {1, -1, 2, -2, 5, -5, 40, -40, 400, -400}) {
            DateTimeParts fast = start;
            DateTimeParts slow = start;
            addDays(fast, n);
            referenceAddDays(slow, n);
            ASSERT_TRUE(sameParts(fast, slow))
                << start.year << "-" << start.month << "-" << start.day << " + " << n;
        }
    }
}

TEST(Calendar, LargeDayCountsRoundTrip) {
    // Counts reach two billion days each way. Adding and then subtracting must give back the exact
    // starting moment, with its time untouched.
    for (int n : {1000000, 2000000000, -700000, -2000000000}) {
        DateTimeParts t = at(2000, 2, 29, 12, 30, 15);
        addDays(t, n);
        if (t.year >= 1) {  // day numbers of years before 1 all start at 0
            EXPECT_EQ(daysBetween(at(2000, 2, 29), t), n) << n;
        }
        EXPECT_EQ(t.hour, 12);
        addDays(t, -n);
        EXPECT_TRUE(sameParts(t, at(2000, 2, 29, 12, 30, 15))) << n;
    }
}

TEST(Calendar, TimeAddsAgreeWithDifferences) {
    const int counts[] = {0,    1,     -1,    59,     -59,     61,      -61,
                          3599, -3599, 86399, -86401, 1000000, -1000000};
    // Adding n units and then measuring the difference in the same unit must return n, for
    // seconds, minutes and hours, starting from 23:59:30 on 28 Feb 2000 so that midnight and the
    // leap day are crossed.
    for (int n : counts) {
        DateTimeParts t = at(2000, 2, 28, 23, 59, 30);
        addSeconds(t, n);
        EXPECT_EQ(secondsBetween(at(2000, 2, 28, 23, 59, 30), t), n) << n;
        DateTimeParts m = at(2000, 2, 28, 23, 59, 30);
        addMinutes(m, n);
        EXPECT_EQ(minutesBetween(at(2000, 2, 28, 23, 59, 30), m), n) << n;
        // Adding minutes leaves the seconds field unchanged.
        EXPECT_EQ(m.second, 30);
        DateTimeParts h = at(2000, 2, 28, 23, 59, 30);
        addHours(h, n);
        EXPECT_EQ(hoursBetween(at(2000, 2, 28, 23, 59, 30), h), n) << n;
    }
}

}  // namespace

}  // namespace calendar_test
