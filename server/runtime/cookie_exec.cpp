/*
 * Builds a cookie's HTTP expiry date from local time fields and turns comma-separated time spans
 * into seconds. formatCookieDate lets mktime normalise the local fields and gmtime_r convert them
 * to UTC before the names are looked up. parseTimeSpan weights its parts from the right, holding
 * overflow at the long limits through addClamped and mulClamped.
 */
#include "server/runtime/cookie_exec.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/builtins/date_text.h"

namespace {

// Browsers read cookie dates up to 2035 reliably; later years are capped.
constexpr int kLastCookieYear = 2035;

// Saturating helpers: a span of absurd size must not wrap into the past.
long addClamped(long a, long b) {
    long sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? LONG_MAX : LONG_MIN;
    return sum;
}

long mulClamped(long a, long b) {
    long product = 0;
    // An overflowing product saturates toward its true sign: LONG_MAX when both factors share a
    // sign, otherwise LONG_MIN.
    if (__builtin_mul_overflow(a, b, &product)) return (a > 0) == (b > 0) ? LONG_MAX : LONG_MIN;
    return product;
}

}  // namespace

int formatCookieDate(CScriptContext* context, int year, int month, int day, int hour, int minute,
                     int second, vxstring& out) {
    if (year < 1900) return 0;
    if (year > kLastCookieYear) year = kLastCookieYear;
    struct tm local = {};
    getLocalTimeNow(&local);
    local.tm_sec = second;
    local.tm_min = minute;
    local.tm_hour = hour;
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;
    // -1 leaves it to mktime to decide whether daylight saving applies on that date.
    local.tm_isdst = -1;
    time_t when = mktime(&local);
    if (when == static_cast<time_t>(-1)) return 0;
    struct tm utc = {};
    if (gmtime_r(&when, &utc) == nullptr) return 0;
    char weekday[kDateNameBufferSize];
    char monthName[kDateNameBufferSize];
    getWeekdayName(context, utc.tm_wday, 1, weekday);
    getMonthName(context, utc.tm_mon + 1, 0, monthName);
    char text[96];
    snprintf(text, sizeof text, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", weekday, utc.tm_mday,
             monthName, utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    out = text;
    return 1;
}

int parseTimeSpan(CScriptContext*, const char* text, long& seconds) {
    if (text == nullptr) text = "";
    // Up to four parts, the last one always seconds.
    long parts[4] = {};
    int count = 0;
    const char* part = text;
    for (;;) {
        if (count == 4) return 0;
        // strtol stops at the comma, so each part reads only its own digits; strchr then finds
        // where the next part begins.
        parts[count++] = strtol(part, nullptr, 10);
        const char* comma = strchr(part, ',');
        if (comma == nullptr) break;
        part = comma + 1;
    }
    static const long kUnits[4] = {86400, 3600, 60, 1};
    long total = 0;
    for (int i = 0; i < count; ++i) {
        // The parts fill the last count unit slots. For example, "1,30" gives 1*60 + 30 = 90
        // seconds, and "2,0,0,5" gives 2*86400 + 5 = 172805.
        total = addClamped(total, mulClamped(parts[i], kUnits[4 - count + i]));
    }
    seconds = total;
    return 1;
}
