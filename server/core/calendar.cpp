#include "server/core/calendar.h"

#include <array>
#include <ctime>
#include <limits>

#include "server/core/base/local_time.h"

namespace {

constexpr int kCommonMonthStart[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kLeapMonthStart[13] = {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

constexpr int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr int64_t floorMod(int64_t a, int64_t b) {
    return a - floorDiv(a, b) * b;
}

constexpr bool leap(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Leap years among 0 .. year - 1 (negative years counted the same way, so the
// result is negative below year 0).
constexpr int64_t leapYearsBefore(int64_t year) {
    const int64_t last = year - 1;
    return floorDiv(last, 4) - floorDiv(last, 100) + floorDiv(last, 400) + 1;
}

// The sum of the year lengths from year 0 to year - 1, for any year.
constexpr int64_t daysBeforeYearExact(int64_t year) {
    return 365 * year + leapYearsBefore(year);
}

int clampToInt(int64_t value) {
    if (value > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (value < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

// Years in common use cost one lookup.
constexpr int kTableFirstYear = 1000;
constexpr int kTableLastYear = 2923;

constexpr std::array<int32_t, kTableLastYear - kTableFirstYear + 1> makeYearTable() {
    std::array<int32_t, kTableLastYear - kTableFirstYear + 1> table{};
    int64_t days = daysBeforeYearExact(kTableFirstYear);
    for (int year = kTableFirstYear; year <= kTableLastYear; ++year) {
        table[year - kTableFirstYear] = static_cast<int32_t>(days);
        days += leap(year) ? 366 : 365;
    }
    return table;
}

constexpr auto kDaysBeforeYearTable = makeYearTable();
static_assert(kDaysBeforeYearTable[1900 - kTableFirstYear] == 693961, "day numbers of 1900");

int monthLength(int year, int month) {
    const int days = daysInMonth(month, month == 2 && isLeapYear(year));
    // A month outside 1-12 never ends early: its days count as in the month.
    return days != 0 ? days : 31;
}

bool isValidDate(const DateTimeParts& date) {
    return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
           date.day <= monthLength(date.year, date.month);
}

// Day number of any valid date, also before year 1 (where daysBeforeYear
// gives 0), so that day arithmetic works across the whole int range.
int64_t dayNumber(int64_t year, int month, int day) {
    const int* starts = leap(year) ? kLeapMonthStart : kCommonMonthStart;
    return daysBeforeYearExact(year) + starts[month] + day;
}

// The date of a day number: the inverse of dayNumber.
void setFromDayNumber(DateTimeParts& date, int64_t number) {
    // First guess of the year from the mean year length, then correct it.
    int64_t year = floorDiv((number - 1) * 400, 146097);
    while (daysBeforeYearExact(year) >= number) {
        --year;
    }
    while (daysBeforeYearExact(year + 1) < number) {
        ++year;
    }
    int dayInYear = static_cast<int>(number - daysBeforeYearExact(year));  // 1 .. 366
    const int* starts = leap(year) ? kLeapMonthStart : kCommonMonthStart;
    int month = 12;
    while (starts[month] >= dayInYear) {
        --month;
    }
    date.year = static_cast<int32_t>(year);
    date.month = month;
    date.day = dayInYear - starts[month];
}

// The time of day in seconds, used by secondsBetween.
int64_t secondOfDay(const DateTimeParts& t) {
    return int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
}

// One run of the one-day stepping rule that moves at most to the next month
// boundary, for values that are not a valid date. Returns the days still to go.
int64_t stepTowardsValidDate(DateTimeParts& date, int64_t n) {
    if (n > 0) {
        const int last = monthLength(date.year, date.month);
        if (date.day < last) {
            // No boundary is met until the day reaches the month's last day.
            const int64_t steps = n < int64_t{last} - date.day ? n : int64_t{last} - date.day;
            date.day = static_cast<int32_t>(date.day + steps);
            return n - steps;
        }
        date.day = 1;
        addMonths(date, 1);
        return n - 1;
    }
    if (date.day > 1) {
        const int64_t steps = -n < int64_t{date.day} - 1 ? -n : int64_t{date.day} - 1;
        date.day = static_cast<int32_t>(date.day - steps);
        return n + steps;
    }
    addMonths(date, -1);
    date.day = monthLength(date.year, date.month);
    return n + 1;
}

}  // namespace

bool isLeapYear(int year) {
    return leap(year);
}

int daysInMonth(int month, bool leapYear) {
    static constexpr int kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && leapYear ? 29 : kLength[month];
}

int daysInYearRange(int first, int last) {
    if (first >= last) {
        return 0;
    }
    return clampToInt(daysBeforeYearExact(last) - daysBeforeYearExact(first));
}

int daysBeforeYear(int year) {
    if (year < 1) {
        return 0;
    }
    if (year >= kTableFirstYear && year <= kTableLastYear) {
        return kDaysBeforeYearTable[year - kTableFirstYear];
    }
    return clampToInt(daysBeforeYearExact(year));
}

int daysBeforeMonth(int year, int month) {
    if (month < 0 || month > 12) {
        return 0;
    }
    return isLeapYear(year) ? kLeapMonthStart[month] : kCommonMonthStart[month];
}

int daysSinceYear0(int year, int month, int day) {
    return clampToInt(int64_t{daysBeforeYear(year)} + daysBeforeMonth(year, month) + day);
}

int64_t hoursSinceYear0(int year, int month, int day, int hour) {
    return int64_t{daysSinceYear0(year, month, day)} * 24 + hour;
}

int64_t minutesSinceYear0(int year, int month, int day, int hour, int minute) {
    return int64_t{daysSinceYear0(year, month, day)} * 1440 + int64_t{hour} * 60 + minute;
}

int dayOfYear(const DateTimeParts& date) {
    return daysBeforeMonth(date.year, date.month) + date.day;
}

int dayOfWeek(const DateTimeParts& date) {
    // 28 February 1997 was a Friday (5).
    DateTimeParts friday;
    friday.year = 1997;
    friday.month = 2;
    friday.day = 28;
    return static_cast<int>(floorMod(int64_t{daysBetween(friday, date)} + 5, 7));
}

int daysBetween(const DateTimeParts& first, const DateTimeParts& second) {
    return clampToInt(int64_t{daysSinceYear0(second.year, second.month, second.day)} -
                      daysSinceYear0(first.year, first.month, first.day));
}

int hoursBetween(const DateTimeParts& first, const DateTimeParts& second) {
    return clampToInt(hoursSinceYear0(second.year, second.month, second.day, second.hour) -
                      hoursSinceYear0(first.year, first.month, first.day, first.hour));
}

int minutesBetween(const DateTimeParts& first, const DateTimeParts& second) {
    return clampToInt(
        minutesSinceYear0(second.year, second.month, second.day, second.hour, second.minute) -
        minutesSinceYear0(first.year, first.month, first.day, first.hour, first.minute));
}

int secondsBetween(const DateTimeParts& first, const DateTimeParts& second) {
    return clampToInt(int64_t{daysBetween(first, second)} * 86400 + secondOfDay(second) -
                      secondOfDay(first));
}

int addYears(DateTimeParts& date, int n) {
    date.year = static_cast<int32_t>(int64_t{date.year} + n);
    return 1;
}

int addMonths(DateTimeParts& date, int n) {
    // Year + n / 12 and month + n % 12, both truncated, then the month carried
    // into 1-12; the same as moving the month index by n.
    const int64_t index = int64_t{date.year} * 12 + (int64_t{date.month} - 1) + n;
    date.year = static_cast<int32_t>(floorDiv(index, 12));
    date.month = static_cast<int32_t>(floorMod(index, 12) + 1);
    if (date.month == 2 && date.day >= 29) {
        date.day = isLeapYear(date.year) ? 29 : 28;
    } else if (date.day == 31 &&
               (date.month == 4 || date.month == 6 || date.month == 9 || date.month == 11)) {
        date.day = 30;
    }
    return 1;
}

int addDays(DateTimeParts& date, int n) {
    // Through day numbers, which gives exactly what stepping one day at a time
    // gives from a valid date. A value that is not a valid date is first
    // stepped by the rule itself until it is one (at most two runs).
    int64_t left = n;
    while (left != 0 && !isValidDate(date)) {
        left = stepTowardsValidDate(date, left);
    }
    if (left == 0) {
        return 1;
    }
    const int64_t day = date.day + left;
    if (day >= 1 && day <= monthLength(date.year, date.month)) {
        date.day = static_cast<int32_t>(day);  // stays in the month
    } else {
        setFromDayNumber(date, dayNumber(date.year, date.month, date.day) + left);
    }
    return 1;
}

int addHours(DateTimeParts& date, int n) {
    addDays(date, n / 24);
    // Carrying one day at a time until the hour lies in 0-23 moves by exactly
    // the floor quotient of the hour by 24.
    const int64_t hour = int64_t{date.hour} + n % 24;
    date.hour = static_cast<int32_t>(floorMod(hour, 24));
    addDays(date, static_cast<int>(floorDiv(hour, 24)));
    return 1;
}

int addMinutes(DateTimeParts& date, int n) {
    addHours(date, n / 60);
    const int64_t minute = int64_t{date.minute} + n % 60;
    date.minute = static_cast<int32_t>(floorMod(minute, 60));
    addHours(date, static_cast<int>(floorDiv(minute, 60)));
    return 1;
}

int addSeconds(DateTimeParts& date, int n) {
    addMinutes(date, n / 60);
    const int64_t second = int64_t{date.second} + n % 60;
    date.second = static_cast<int32_t>(floorMod(second, 60));
    addMinutes(date, static_cast<int>(floorDiv(second, 60)));
    return 1;
}

DateTimeParts dateTimePartsOf(const struct tm& fields) {
    DateTimeParts parts;
    parts.year = fields.tm_year + 1900;
    parts.month = fields.tm_mon + 1;
    parts.day = fields.tm_mday;
    parts.hour = fields.tm_hour;
    parts.minute = fields.tm_min;
    parts.second = fields.tm_sec;
    return parts;
}

DateTimeParts currentDateTimeParts() {
    struct tm now {};
    getLocalTimeNow(&now);
    return dateTimePartsOf(now);
}
