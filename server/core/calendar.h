// Calendar arithmetic on broken-down times: the proleptic Gregorian calendar
// counted from 1 January of year 0 (a leap year), without time zones or leap
// seconds. Callers convert to and from the system's local time.
//
// Day numbers: 1 January of year 0 is day 1, so the day number of a date is
// daysBeforeYear(year) + daysBeforeMonth(year, month) + day.
//
// The operations keep a valid value valid (apart from addYears, which leaves
// 29 February in a common year); none rejects its input. Differences are
// 32-bit; a difference beyond that range is given as the nearest 32-bit limit.
#pragma once

#include <cstdint>
#include <ctime>

struct DateTimeParts {
    int32_t year = 0;
    int32_t month = 1;   // 1 to 12
    int32_t day = 1;     // 1 to 31
    int32_t hour = 0;    // 0 to 23
    int32_t minute = 0;  // 0 to 59
    int32_t second = 0;  // 0 to 59
};

// The date and time fields of a broken-down time.
DateTimeParts dateTimePartsOf(const struct tm& fields);
// The local date and time now.
DateTimeParts currentDateTimeParts();

// Divisible by 4 and not by 100, or divisible by 400.
bool isLeapYear(int year);
// Days of the month in a leap or a common year; 0 for a month outside 1-12,
// so each caller says what such a month means to it.
int daysInMonth(int month, bool leapYear);
// Days of the years first to last - 1; 0 when first >= last.
int daysInYearRange(int first, int last);
// Days from 1 January of year 0 to 1 January of the year; 0 below year 1.
int daysBeforeYear(int year);
// Days of the year before the first of the month (0 for a month outside 1-12).
int daysBeforeMonth(int year, int month);

int daysSinceYear0(int year, int month, int day);
// Day number x 24 + hour. 64-bit: the value passes 2^31 around year 245,000.
int64_t hoursSinceYear0(int year, int month, int day, int hour);
// Day number x 1440 + hour x 60 + minute. 64-bit: the value passes 2^31
// around year 4083.
int64_t minutesSinceYear0(int year, int month, int day, int hour, int minute);

// 1 January is 1.
int dayOfYear(const DateTimeParts& date);
// 0 Sunday to 6 Saturday.
int dayOfWeek(const DateTimeParts& date);

// Each is `second` minus `first`.
// Times ignored.
int daysBetween(const DateTimeParts& first, const DateTimeParts& second);
// Minutes and seconds ignored.
int hoursBetween(const DateTimeParts& first, const DateTimeParts& second);
// Seconds ignored.
int minutesBetween(const DateTimeParts& first, const DateTimeParts& second);
int secondsBetween(const DateTimeParts& first, const DateTimeParts& second);

// Adding in place; n may be negative. Each returns 1.
//
// Year + n; the day is kept (29 February stays 29).
int addYears(DateTimeParts& date, int n);
// Month + n with the carry into the year; then a February day of 29 or more
// becomes the month's last day, and 31 in a 30-day month becomes 30.
int addMonths(DateTimeParts& date, int n);
// Whole calendar days: forward, a day past the month's last day becomes the
// 1st of the next month; backward, a day below 1 becomes the previous month's
// last day. Costs the same for any n.
int addDays(DateTimeParts& date, int n);
// Whole days first, then the remainder with the carry into the day.
int addHours(DateTimeParts& date, int n);
int addMinutes(DateTimeParts& date, int n);
int addSeconds(DateTimeParts& date, int n);
