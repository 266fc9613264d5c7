/*
 * Date and time built-ins: the current time, formatting, difference, part, addition, weekday, date
 * test and processor time. Most evaluate their arguments, read the date argument as text and pass
 * it through normalizeDateTime. That call gives the normal form and a kind (date, time or both),
 * or 0 when the text is no date. splitDateTime then turns the normal form into DateTimeParts,
 * which the calendar helpers compute on. An empty date text is never an error: the call succeeds
 * with empty text. Unit arguments are matched without regard to case through unitOf, and a unit a
 * built-in does not handle fails the call with no log line.
 */
#include "server/builtins/date_builtins.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "server/builtins/builtin_args.h"
#include "server/builtins/builtin_call.h"
#include "server/runtime/date_text.h"
#include "server/core/calendar.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

enum DateUnit {
    UNIT_NONE,
    UNIT_YEAR,           // "yyyy"
    UNIT_MONTH,          // "m"
    UNIT_DAY,            // "d"
    UNIT_DAY_OF_YEAR,    // "y"
    UNIT_HOUR,           // "h"
    UNIT_MINUTE,         // "n"
    UNIT_SECOND,         // "s"
    UNIT_WEEK,           // "w"
    UNIT_CALENDAR_WEEK,  // "ww"
};

// Each name must match whole, ignoring case: "YYYY" gives UNIT_YEAR, while "yy" or "mm" give
// UNIT_NONE, which every caller rejects.
DateUnit unitOf(const CScriptValue& value) {
    static const struct {
        const char* name;
        DateUnit unit;
    } kUnits[] = {{"yyyy", UNIT_YEAR},     {"m", UNIT_MONTH}, {"d", UNIT_DAY},
                  {"y", UNIT_DAY_OF_YEAR}, {"h", UNIT_HOUR},  {"n", UNIT_MINUTE},
                  {"s", UNIT_SECOND},      {"w", UNIT_WEEK},  {"ww", UNIT_CALENDAR_WEEK}};
    const char* text = value.asCString();
    for (const auto& entry : kUnits) {
        if (strcasecmp(text, entry.name) == 0)
            return entry.unit;
    }
    return UNIT_NONE;
}

// Evaluates one argument into `value`; a missing argument chain leaves the
// empty text.
int evaluateArgument(CScriptContext* context, ExprNode* chain, CScriptValue& value) {
    // The value is set before evaluating so that a chain that writes nothing leaves the empty text
    // rather than whatever the value held before.
    value.setString("");
    return evaluateExpression(context, chain, value);
}

// The value's text, the form in which dates are read.
vxstring dateTextOf(CScriptValue& value) {
    // Converts in place: the caller's value is a string afterwards, and the built-ins rely on this
    // when they hand result back unchanged for an empty date.
    value.convertTo(VT_STRING);
    return value.asString();
}

void setText(CScriptValue& result, const char* text) {
    result.setString(text);
}

void setNumberText(CScriptValue& result, int64_t number) {
    char buffer[32];
    // Decimal text: DateDiff and WeekDay return their numbers as strings, not as numeric values.
    snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(number));
    result.setString(buffer);
}

// The current local time through a strftime format.
int writeNow(CScriptValue& result, const char* format) {
    struct tm now;
    getLocalTimeNow(&now);
    char buffer[256];
    // strftime returns 0 when the text does not fit in 256 bytes (or comes out empty), and the
    // buffer's contents are then unspecified, so it is reset to empty text.
    if (strftime(buffer, sizeof buffer, format, &now) == 0)
        buffer[0] = '\0';
    result.setString(buffer);
    return 1;
}

// Normal form and fields of a date text; 0 (after the error was raised) when
// the text is no date.
int normalizeAndSplit(CScriptContext* context, const vxstring& text, vxstring& normal, int& kind,
                      DateTimeParts& parts) {
    // normalizeDateTime raises the error itself, so a 0 here only has to be passed up.
    kind = normalizeDateTime(context, text, normal);
    if (kind == 0)
        return 0;
    return splitDateTime(context, normal, kind, parts);
}

// "ww": whole weeks, then one more when the days left reach the next Sunday.
int64_t calendarWeeks(const DateTimeParts& first, const DateTimeParts& second) {
    // days / 7 truncates toward zero. With 10 days from a first date whose weekday is 5, weeks
    // starts at 1 with 3 days left; the second step reaches weekday 7 and gives 2. Going
    // backwards, -10 days gives -1 weeks with left at -3, so the loop does not run.
    const int days = daysBetween(first, second);
    int64_t weeks = days / 7;
    const int left = days - static_cast<int>(weeks) * 7;
    int weekday = dayOfWeek(first);
    for (int step = 0; step < left; ++step) {
        if (++weekday == 7) {
            ++weeks;
            break;
        }
    }
    return weeks;
}

// The difference second - first in the unit; false for a unit DateDiff does
// not know.
bool differenceIn(DateUnit unit, const DateTimeParts& first, const DateTimeParts& second,
                  int64_t& difference) {
    // Years and months compare only those fields: the last day of one year to the first day of the
    // next gives 1 year and 1 month. "d" and "y" both count days, and "w" is days / 7 truncated
    // toward zero.
    switch (unit) {
        case UNIT_YEAR:
            difference = int64_t{second.year} - first.year;
            return true;
        case UNIT_MONTH:
            difference =
                (int64_t{second.year} - first.year) * 12 + (int64_t{second.month} - first.month);
            return true;
        case UNIT_DAY:
        case UNIT_DAY_OF_YEAR:
            difference = daysBetween(first, second);
            return true;
        case UNIT_HOUR:
            difference = hoursBetween(first, second);
            return true;
        case UNIT_MINUTE:
            difference = minutesBetween(first, second);
            return true;
        case UNIT_SECOND:
            difference = secondsBetween(first, second);
            return true;
        case UNIT_WEEK:
            difference = daysBetween(first, second) / 7;
            return true;
        case UNIT_CALENDAR_WEEK:
            difference = calendarWeeks(first, second);
            return true;
        // UNIT_NONE and any unit not listed end here.
        default:
            return false;
    }
}

// Adds n units in place. Fails for a unit DateAdd does not know and when the
// year would leave 0-9999: a sum the normal form cannot hold is an error, not
// a date wrapped around.
bool addIn(DateUnit unit, int n, DateTimeParts& parts) {
    // Working on a copy leaves parts unchanged whenever the addition fails.
    DateTimeParts sum = parts;
    switch (unit) {
        case UNIT_YEAR: {
            // Year 5000 plus 6000 gives 11000 and fails before addYears runs, and a very large n
            // cannot overflow in 64 bits.
            const int64_t year = int64_t{parts.year} + n;  // addYears would not fit past int32
            if (year < 0 || year > 9999)
                return false;
            addYears(sum, n);
            // The calendar keeps 29 February across years (the scheduler's
            // yearly dates rely on it), but DateAdd must hand the page a date
            // that exists: 29 February of a common year becomes the 28th.
            if (sum.month == 2 && sum.day == 29 && !isLeapYear(sum.year))
                sum.day = 28;
            break;
        }
        case UNIT_MONTH:
            addMonths(sum, n);
            break;
        case UNIT_DAY:
            addDays(sum, n);
            break;
        case UNIT_HOUR:
            addHours(sum, n);
            break;
        case UNIT_MINUTE:
            addMinutes(sum, n);
            break;
        case UNIT_SECOND:
            addSeconds(sum, n);
            break;
        default:
            return false;
    }
    // Months through seconds are only checked here, after the sum.
    if (sum.year < 0 || sum.year > 9999)
        return false;
    parts = sum;
    return true;
}

// The field a DatePart unit names, read from the normal form; false when the
// kind does not carry it or the unit is not one of DatePart's.
bool partOf(DateUnit unit, const vxstring& normal, int kind, int& part) {
    // The fields are read from the normal text as digit strings and turned into an int through
    // CScriptValue's conversion. Day of year is computed instead, and 0 counts as not found.
    vxstring digits;
    int found = 0;
    switch (unit) {
        case UNIT_YEAR:
            found = extractYear(normal, kind, digits);
            break;
        case UNIT_MONTH:
            found = extractMonth(normal, kind, digits);
            break;
        case UNIT_DAY:
            found = extractDay(normal, kind, digits);
            break;
        case UNIT_HOUR:
            found = extractHour(normal, kind, digits);
            break;
        case UNIT_MINUTE:
            found = extractMinute(normal, kind, digits);
            break;
        case UNIT_SECOND:
            found = extractSecond(normal, kind, digits);
            break;
        case UNIT_DAY_OF_YEAR:
            part = dayOfYearOfText(normal, kind);
            return part != 0;
        default:
            return false;
    }
    if (!found)
        return false;
    CScriptValue number;
    number.setString(digits);
    part = number.asInt();
    return true;
}

}  // namespace

int builtinCurrentDateTime(CScriptContext*, CScriptValue& result) {
    // The three current-time built-ins differ only in their strftime format; all of them use local
    // time.
    return writeNow(result, "%Y-%m-%d %H:%M:%S");
}

int builtinCurrentTime(CScriptContext*, CScriptValue& result) {
    return writeNow(result, "%H:%M:%S");
}

int builtinCurrentDate(CScriptContext*, CScriptValue& result) {
    return writeNow(result, "%Y-%m-%d");
}

int builtinDateTimeFormat(CScriptContext* context, int mode, ExprNode** args, int count,
                          CScriptValue& result) {
    count = writtenArgumentCount(args, count);  // "f()" carries no argument
    if (count < 1)
        return 0;
    const bool dateFormat = mode == 1;
    if (!evaluateArgument(context, args[0], result))
        return 0;
    vxstring mask;
    const bool defaultMask = count < 2;
    if (defaultMask) {
        mask = dateFormat ? "dd/mm/yy" : "hh:nn:ssAM/PM";
    } else {
        CScriptValue maskValue;
        if (!evaluateArgument(context, args[1], maskValue))
            return 0;
        mask = dateTextOf(maskValue);
    }
    const vxstring text = dateTextOf(result);
    if (text.empty())
        return 1;

    vxstring normal;
    const int kind = normalizeDateTime(context, text, normal);
    if (kind == 0)
        return 0;
    // Only the date formatter's default mask changes, and only for inputs carrying a date. A year
    // of 1985 keeps "dd/mm/yy", while 2010 or 1850 switches to "dd/mm/yyyy"; a mask the page gives
    // is never changed.
    if (dateFormat && defaultMask && kind != DATE_KIND_TIME) {
        // Two year digits only say which year it is within 1900-1999.
        vxstring year;
        if (extractYear(normal, kind, year)) {
            const int number = atoi(year);
            if (number < 1900 || number > 1999)
                mask = "dd/mm/yyyy";
        }
    }
    vxstring formatted;
    applyDateTimeMask(context, normal, kind, mask, formatted);
    result.setString(formatted);
    return 1;
}

int builtinDateDiff(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    // The second date is evaluated only after the first has proved non-empty, so when the first is
    // empty the third argument is never evaluated. Either date empty gives empty text and success.
    count = writtenArgumentCount(args, count);  // "f()" carries no argument
    if (count < 3)
        return 0;
    CScriptValue unitValue, firstValue, secondValue;
    if (!evaluateArgument(context, args[0], unitValue))
        return 0;
    if (!evaluateArgument(context, args[1], firstValue))
        return 0;
    const vxstring firstText = dateTextOf(firstValue);
    if (firstText.empty()) {
        setText(result, "");
        return 1;
    }
    if (!evaluateArgument(context, args[2], secondValue))
        return 0;
    const vxstring secondText = dateTextOf(secondValue);
    if (secondText.empty()) {
        setText(result, "");
        return 1;
    }

    vxstring firstNormal, secondNormal;
    const int firstKind = normalizeDateTime(context, firstText, firstNormal);
    if (firstKind == 0)
        return 0;
    const int secondKind = normalizeDateTime(context, secondText, secondNormal);
    if (secondKind == 0)
        return 0;

    // The table lets one loop split both dates and, on failure, log the text as the page gave it
    // rather than its normal form.
    DateTimeParts first, second;
    const struct {
        const vxstring& normal;
        int kind;
        const vxstring& given;
        DateTimeParts& parts;
    } dates[2] = {{firstNormal, firstKind, firstText, first},
                  {secondNormal, secondKind, secondText, second}};
    for (const auto& date : dates) {
        if (!splitDateTime(context, date.normal, date.kind, date.parts)) {
            const int traceId = builtinTraceId(context);
            add_log_file(traceId, LOG_LEVEL_ERROR, "Error: Date format error of ");
            add_log_file(traceId, LOG_LEVEL_ERROR, date.given);
            add_log_file(traceId, LOG_LEVEL_ERROR, "\n");
            return 0;
        }
    }

    int64_t difference = 0;
    // Only known units pass; the result is second minus first, negative when the second date is
    // earlier.
    if (!differenceIn(unitOf(unitValue), first, second, difference))
        return 0;
    setNumberText(result, difference);
    return 1;
}

int builtinDatePart(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);  // "f()" carries no argument
    if (count < 2)
        return 0;
    CScriptValue unitValue;
    // The unit is evaluated before the date; an empty date text returns success with empty text
    // and ignores the unit.
    if (!evaluateArgument(context, args[0], unitValue))
        return 0;
    if (!evaluateArgument(context, args[1], result))
        return 0;
    const vxstring text = dateTextOf(result);
    if (text.empty())
        return 1;

    vxstring normal;
    const int kind = normalizeDateTime(context, text, normal);
    if (kind == 0)
        return 0;
    int part = 0;
    // A unit DatePart cannot read from this kind fails: for instance "h" on a date-only value
    // finds no hour.
    if (!partOf(unitOf(unitValue), normal, kind, part))
        return 0;
    result.setInt(part);
    return 1;
}

int builtinDateAdd(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    // The number is read as a 32-bit int before the date is evaluated; an empty date returns
    // success with empty text, whatever the unit or number.
    count = writtenArgumentCount(args, count);  // "f()" carries no argument
    if (count < 3)
        return 0;
    CScriptValue unitValue, numberValue;
    if (!evaluateArgument(context, args[0], unitValue))
        return 0;
    if (!evaluateArgument(context, args[1], numberValue))
        return 0;
    const int n = numberValue.asInt();  // NaN and values past 32 bits give INT_MIN, never UB
    if (!evaluateArgument(context, args[2], result))
        return 0;
    const vxstring text = dateTextOf(result);
    if (text.empty())
        return 1;

    vxstring normal;
    int kind = 0;
    DateTimeParts parts;
    if (!normalizeAndSplit(context, text, normal, kind, parts))
        return 0;
    if (!addIn(unitOf(unitValue), n, parts))
        return 0;

    char buffer[64];
    // The layout follows the input's kind, so a time-only input stays time-only even when the
    // addition changed its date fields.
    if (kind == DATE_KIND_DATE) {
        snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
    } else if (kind == DATE_KIND_BOTH) {
        snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", parts.year, parts.month,
                 parts.day, parts.hour, parts.minute, parts.second);
    } else {
        snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", parts.hour, parts.minute, parts.second);
    }
    result.setString(buffer);
    return 1;
}

int builtinWeekDay(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);  // "f()" carries no argument
    if (count < 1)
        return 0;
    if (!evaluateArgument(context, args[0], result))
        return 0;
    const vxstring text = dateTextOf(result);
    if (text.empty())
        return 1;

    vxstring normal;
    int kind = 0;
    DateTimeParts parts;
    if (!normalizeAndSplit(context, text, normal, kind, parts))
        return 0;
    // dayOfWeek plus one, returned as decimal text rather than a number.
    setNumberText(result, dayOfWeek(parts) + 1);
    return 1;
}

int builtinIsDate(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    count = writtenArgumentCount(args, count);  // "f()" carries no argument
    if (count < 1)
        return 0;
    CScriptValue value;
    if (!evaluateArgument(context, args[0], value))
        return 0;
    vxstring text = dateTextOf(value);  // the dots are replaced in this copy only
    // A text that replaceDateDots rejects fails the call instead of giving 0.
    if (!replaceDateDots(text))
        return 0;

    const char* const s = text;
    const char* colon = strchr(s, ':');
    int valid = 0;
    if (!colon) {
        // Without a colon, any "AM" or "PM" anywhere in the text (case ignored) makes it no date;
        // otherwise isValidDate decides.
        valid = strcasestr(s, "PM") || strcasestr(s, "AM") ? 0 : isValidDate(context, s);
    } else {
        // Walks back from the first colon to the start of its blank-separated word: that word
        // onward is the time and everything before it is the date. For "x 10:20:30" the date part
        // is "x " with its trailing blank, and "10:20:30" alone is checked only as a time.
        const char* timePart = colon;
        while (timePart > s && timePart[-1] != ' ' && timePart[-1] != '\t')
            --timePart;
        if (timePart == s) {
            valid = isValidTimeText(context, s);
        } else {
            const vxstring datePart = text.substr(0, static_cast<int>(timePart - s));
            valid = isValidDate(context, datePart) && isValidTimeText(context, timePart) ? 1 : 0;
        }
    }
    // 1 or 0 as a double; an invalid date is a result, not a failure.
    result.setDouble(valid);
    return 1;
}

int builtinProcessorTimeUsed(CScriptContext*, ExprNode**, int, CScriptValue& result) {
    // Processor time of the whole server process, in milliseconds.
    const clock_t used = clock();
    result.setDouble(static_cast<double>(static_cast<long long>(used) * 1000 / 1000000));
    return 1;
}
