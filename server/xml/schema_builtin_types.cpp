/*
 * Decides whether a text is a lexically valid value of an XML Schema built-in datatype and whether
 * it satisfies a schema's facets. Free scanners walk digits, decimals, floats, dates, times and
 * zones over raw bytes. They report through a DigitRun and a stop pointer, which callers check
 * against the terminating NUL, and each datatype's checkLexical is built from them.
 * CSchemaBuiltinType::checkFacet handles length, pattern, enumeration and range facets; range
 * facets compare decimals exactly by their digit strings and floats as doubles, once both texts
 * pass the datatype's own lexical rule. createBuiltinType builds the object for a type code, and
 * checkBuiltinValue runs the lexical rule and then every facet group.
 */
#include "server/xml/schema_builtin_types.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "server/builtins/regex_matcher.h"
#include "server/core/calendar.h"
#include "server/objects/xml_node.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A null end means the text runs to its NUL, so every scanner can take either a bounded range or a
// whole string.
const char* endOf(const char* begin, const char* end) {
    return end != nullptr ? end : begin + std::strlen(begin);
}

// Exactly two digits followed by no further digit; their value.
bool twoDigits(const char* p, int& value) {
    // The second digit is tested before the third character is read, so a text that ends after one
    // digit is never read past its NUL; "123" and "1" both fail.
    if (!isDigit(p[0]) || !isDigit(p[1]) || isDigit(p[2]))
        return false;
    value = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// The end of a date or time: nothing, or a time zone.
bool endOrZone(const char* rest) {
    // Callers pass what follows a parsed date or time, so any trailing text other than a valid
    // zone rejects the whole value.
    return *rest == '\0' || parseTimeZone(rest);
}

// An integer text (sign allowed, nothing after the digits).
bool scanWholeInteger(const char* text, DigitRun& run) {
    const char* stop = nullptr;
    // Both the scan and the stop check are needed: "12a" scans two digits but stops on "a", and a
    // lone sign scans nothing.
    return scanDigits(text, nullptr, &stop, run, true) > 0 && *stop == '\0';
}

// long, int and short: the digits, leading zeros dropped, against the bound
// of the sign.
bool withinBound(const char* text, const char* positiveBound, const char* negativeBound) {
    DigitRun run;
    if (!scanWholeInteger(text, run))
        return false;
    const char* digits = run.firstDigit;
    int count = run.digitCount;
    // The loop keeps at least one digit, so "000" compares as "0" rather than as an empty run.
    while (count > 1 && *digits == '0') {
        ++digits;
        --count;
    }
    const char* bound = run.sign == '-' ? negativeBound : positiveBound;
    int boundLength = static_cast<int>(std::strlen(bound));
    // Without leading zeros, a longer digit string is the larger number, so only equal lengths
    // need a character comparison. Example for short: "-0032768" becomes "32768" against the
    // negative bound "32768" and passes; "32768" meets the positive bound "32767" and fails.
    if (count != boundLength)
        return count < boundLength;
    return std::strncmp(digits, bound, static_cast<size_t>(count)) <= 0;
}

// ---- exact comparison of decimal texts

struct DecimalParts {
    bool negative = false;
    std::string integer;   // no leading zeros
    std::string fraction;  // no trailing zeros
};

// Splits a whole decimal text into sign, integer digits and fraction digits, normalised so that
// equal values give equal parts. For example, "-000.500" yields negative, "" and "5". "-0.0"
// yields two empty strings and is not negative, so it equals "0".
bool readDecimal(const char* text, DecimalParts& out) {
    DigitRun run;
    const char* stop = nullptr;
    if (scanDecimal(text, nullptr, &stop, run, true) == 0 || *stop != '\0')
        return false;
    const char* p = run.firstDigit;
    while (isDigit(*p))
        out.integer += *p++;
    if (*p == '.') {
        ++p;
        while (isDigit(*p))
            out.fraction += *p++;
    }
    size_t lead = out.integer.find_first_not_of('0');
    out.integer = lead == std::string::npos ? std::string() : out.integer.substr(lead);
    size_t trail = out.fraction.find_last_not_of('0');
    out.fraction = trail == std::string::npos ? std::string() : out.fraction.substr(0, trail + 1);
    bool zero = out.integer.empty() && out.fraction.empty();
    out.negative = run.sign == '-' && !zero;
    return true;
}

int compareMagnitude(const DecimalParts& a, const DecimalParts& b) {
    // With no leading zeros the longer integer part is the larger magnitude; equal lengths fall to
    // a character comparison, which on digits is numeric.
    if (a.integer.size() != b.integer.size())
        return a.integer.size() < b.integer.size() ? -1 : 1;
    int c = a.integer.compare(b.integer);
    if (c != 0)
        return c < 0 ? -1 : 1;
    // Example: fraction "5" against "25" compares '5' with '2', so 0.5 is above 0.25.
    c = a.fraction.compare(b.fraction);  // no trailing zeros: plain order is numeric
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

int compareDecimal(const DecimalParts& a, const DecimalParts& b) {
    // Any negative value is below any non-negative one; between two negatives the larger magnitude
    // is the smaller value, hence the sign flip.
    if (a.negative != b.negative)
        return a.negative ? -1 : 1;
    int c = compareMagnitude(a, b);
    return a.negative ? -c : c;
}

// comparison is the value against the facet's bound: maxInclusive holds when the value is at most
// the bound, minExclusive when it is strictly above; an unknown kind fails.
bool rangeHolds(int kind, int comparison) {
    switch (kind) {
        case FACET_MAX_INCLUSIVE:
            return comparison <= 0;
        case FACET_MAX_EXCLUSIVE:
            return comparison < 0;
        case FACET_MIN_INCLUSIVE:
            return comparison >= 0;
        case FACET_MIN_EXCLUSIVE:
            return comparison > 0;
        default:
            return false;
    }
}

bool isIntegerCode(int code) {
    return code == BT_INTEGER || code == BT_NEGATIVE_INTEGER || code == BT_POSITIVE_INTEGER ||
           code == BT_LONG || code == BT_INT || code == BT_SHORT;
}

// A float or double text as a double (special values included).
double floatValue(const char* text) {
    // NaN and INF are matched without regard to case; anything else goes to strtod, which is
    // reached only after the datatype's lexical rule accepted the text.
    if (strcasecmp(text, "NaN") == 0)
        return NAN;
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    if (strcasecmp(p, "INF") == 0)
        return negative ? -INFINITY : INFINITY;
    return std::strtod(text, nullptr);
}

// Clears the run and steps over a sign when one is allowed; the length of
// the sign.
int startRun(const char*& p, DigitRun& run, bool signAllowed) {
    // The run is reset first, so a scan that reads nothing still leaves a cleared run with only
    // the sign and start set.
    run = DigitRun();
    int signLength = 0;
    if (signAllowed && (*p == '+' || *p == '-')) {
        run.sign = *p;
        ++p;
        signLength = 1;
    }
    run.firstDigit = p;
    return signLength;
}

}  // namespace

// ---------------------------------------------------------------- scanners

int scanDigits(const char* begin, const char* end, const char** stop, DigitRun& run,
               bool signAllowed) {
    // Reads an optional sign and then a run of digits up to end. When no digit follows, it returns
    // 0 and leaves *stop untouched, so callers must test the count before using *stop. Example:
    // "-42x" gives sign '-', digitCount 2, stop at "x" and a result of 3.
    end = endOf(begin, end);
    if (begin == end)
        return 0;
    const char* p = begin;
    int signLength = startRun(p, run, signAllowed);
    int count = 0;
    while (p < end && isDigit(*p)) {
        ++p;
        ++count;
    }
    if (count == 0)
        return 0;
    *stop = p;
    run.digitCount = count;
    return count + signLength;
}

// Reads digits, at most one point and the digits after it. Example: "-12.50" counts "12." as 3,
// scans 2 fraction digits, and returns 6 with digitCount 5 and fractionCount 2. A point with no
// digits after it is counted and the scan stops just after it, so "5." reads 2 characters; ".5"
// reads 2 as well.
int scanDecimal(const char* begin, const char* end, const char** stop, DigitRun& run,
                bool signAllowed) {
    end = endOf(begin, end);
    if (begin == end)
        return 0;
    const char* p = begin;
    int signLength = startRun(p, run, signAllowed);
    int count = 0;
    while (p < end) {
        if (isDigit(*p)) {
            ++p;
            ++count;
            continue;
        }
        if (*p != '.')
            break;
        ++p;
        ++count;
        // A point at the end of the range or text ends the number; the point stays counted.
        if (p >= end || *p == '\0')
            break;
        DigitRun fraction;
        const char* after = nullptr;
        int digits = scanDigits(p, end, &after, fraction, false);
        // A point followed by a non-digit, as in "1.x", also ends the number just after the point.
        if (digits == 0)
            break;
        run.fractionCount = digits;
        run.digitCount = count + digits;
        *stop = after;
        return signLength + count + digits;
    }
    if (count == 0)
        return 0;
    // A point with nothing else, even after a sign as in "+.", is not a number.
    if (count == 1 && *run.firstDigit == '.')
        return 0;  // a lone point
    *stop = p;
    run.digitCount = count;
    return signLength + count;
}

// A decimal mantissa, then optionally E or e with a signed integer exponent. Success means the
// mantissa is followed by the NUL or by a complete exponent. Any text after the exponent is left
// at *stop, so callers still test it for NUL; "1.5e" and "1.5x" fail outright.
bool scanFloat(const char* text, const char** stop) {
    DigitRun run;
    const char* after = nullptr;
    if (scanDecimal(text, nullptr, &after, run, true) == 0)
        return false;
    if (*after == '\0') {
        *stop = after;
        return true;
    }
    if (*after != 'E' && *after != 'e')
        return false;
    DigitRun exponent;
    const char* end = nullptr;
    if (scanDigits(after + 1, nullptr, &end, exponent, true) == 0)
        return false;
    *stop = end;
    return true;
}

// NaN without a sign, or INF with an optional sign, both in any case; "+NaN" is not special.
bool isSpecialFloat(const char* text) {
    if (strcasecmp(text, "NaN") == 0)
        return true;
    if (*text == '+' || *text == '-')
        ++text;
    return strcasecmp(text, "INF") == 0;
}

// Stops at the first non-digit within digitCount, so a decimal run "60.5" yields 60, its integer
// part; once the value reaches 10^12, further digits are skipped.
long long digitsValue(const DigitRun& run) {
    long long value = 0;
    const char* p = run.firstDigit;
    for (int i = 0; p != nullptr && i < run.digitCount && isDigit(p[i]); ++i) {
        // Saturate: every range tested lies far below this.
        if (value < 1000000000000LL)
            value = value * 10 + (p[i] - '0');
    }
    return run.sign == '-' ? -value : value;
}

// strtoll gives 0 when no digits are found and saturates on overflow; the result is then clamped
// to int, so "99999999999" reads as INT_MAX.
int readDecimalNumber(const char* text) {
    errno = 0;
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool inRange(long long value, long long low, long long high) {
    return value >= low && value <= high;
}

// Only February asks whether the year is leap; every other month passes leap as false to
// daysInMonth, and a day of 0 or below is never valid.
bool isValidDay(long long year, long long month, long long day) {
    if (day < 1)
        return false;
    // The month's own range is checked with the other fields; here a month
    // outside 1-12 has 30 days.
    if (month < 1 || month > 12)
        return day <= 30;
    // The year saturates far beyond int; its remainder by 400 keeps the rule.
    const bool leap = month == 2 && isLeapYear(static_cast<int>(year % 400));
    return day <= daysInMonth(static_cast<int>(month), leap);
}

bool parseDatePart(int kind, const char* text, const char** stop) {
    DigitRun yearRun;
    const char* p = nullptr;
    // The year needs at least four characters, a sign counting as one; more year digits are
    // allowed.
    if (scanDigits(text, nullptr, &p, yearRun, true) < 4)
        return false;
    if (kind == 3) {
        *stop = p;
        return true;
    }
    int month = 0;
    // The month must be exactly two digits, 01 to 12, after a hyphen; p then moves past "-MM".
    if (*p != '-' || !twoDigits(p + 1, month) || !inRange(month, 1, 12))
        return false;
    p += 3;
    if (kind == 2) {
        *stop = p;
        return true;
    }
    int day = 0;
    if (*p != '-' || !twoDigits(p + 1, day))
        return false;
    // Example: "2024-02-30" passes the two-digit checks and then fails here on the day.
    if (!isValidDay(digitsValue(yearRun), month, day))
        return false;
    *stop = p + 3;
    return true;
}

// Reads "hh:mm:ss" with hours 0 to 23 and minutes 0 to 59. The seconds are read as an unsigned
// decimal, possibly with a fraction, whose whole part must be 0 to 60; *stop is left after them
// for the caller to check the rest.
bool parseTimePart(const char* text, const char** stop) {
    int hour = 0;
    int minute = 0;
    if (!twoDigits(text, hour) || !inRange(hour, 0, 23) || text[2] != ':')
        return false;
    if (!twoDigits(text + 3, minute) || !inRange(minute, 0, 59) || text[5] != ':')
        return false;
    DigitRun seconds;
    const char* after = nullptr;
    if (scanDecimal(text + 6, nullptr, &after, seconds, false) == 0)
        return false;
    if (!inRange(digitsValue(seconds), 0, 60))
        return false;
    *stop = after;
    return true;
}

// Accepts "Z" alone, or a sign followed by "hh:mm", "hhmm" or "hh", with nothing after. Example:
// "+05:30" and "-0800" pass; "+5:30" fails because the colon does not come right after two digits.
bool parseTimeZone(const char* text) {
    if (text[0] == 'Z')
        return text[1] == '\0';
    if (text[0] != '+' && text[0] != '-')
        return false;
    const char* digits = text + 1;
    const char* colon = std::strchr(digits, ':');
    int count = 0;
    while (isDigit(digits[count]))
        ++count;
    if (colon != nullptr) {
        if (count != 2 || digits + 2 != colon)
            return false;
        const char* minutes = colon + 1;
        return isDigit(minutes[0]) && isDigit(minutes[1]) && minutes[2] == '\0';
    }
    return (count == 2 || count == 4) && digits[count] == '\0';
}

bool matchesPatternFacet(const char* text, const char* pattern) {
    CRegexMatcher matcher;  // raw patterns: no delimiters, no modifiers
    return matcher.matchesWhole(pattern, text) != 0;
}

// An empty list passes nothing, while allFacetsPass passes an empty list.
bool anyFacetPasses(CSchemaBuiltinType* datatype, const std::vector<CSchemaNode*>& facets,
                    const char* text) {
    for (CSchemaNode* facet : facets) {
        if (datatype->checkFacet(facet, text))
            return true;
    }
    return false;
}

bool allFacetsPass(CSchemaBuiltinType* datatype, const std::vector<CSchemaNode*>& facets,
                   const char* text) {
    for (CSchemaNode* facet : facets) {
        if (!datatype->checkFacet(facet, text))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- the base

CSchemaBuiltinType::~CSchemaBuiltinType() = default;

bool CSchemaBuiltinType::checkLexical(const char*) {
    return false;
}

// The facet's value is read from its name, and the length facets count the bytes of the text.
bool CSchemaBuiltinType::checkFacet(CSchemaNode* facet, const char* text) {
    const char* value = facet->name();
    size_t length = std::strlen(text);
    switch (facet->kind()) {
        case FACET_LENGTH:
            // Example: "abc" against length "3" passes; a non-numeric facet value reads as 0 and
            // matches only the empty text.
            return static_cast<long long>(length) == readDecimalNumber(value);
        case FACET_MIN_LENGTH:  // as unsigned counts: -1 rejects every value
            return static_cast<unsigned int>(length) >=
                   static_cast<unsigned int>(readDecimalNumber(value));
        // Read as unsigned, a negative maxLength such as "-1" becomes the largest count, so every
        // length passes.
        case FACET_MAX_LENGTH:
            return static_cast<unsigned int>(length) <=
                   static_cast<unsigned int>(readDecimalNumber(value));
        case FACET_PATTERN:
            return matchesPatternFacet(text, value);
        case FACET_ENUMERATION:
            return std::strcmp(text, value) == 0;
        case FACET_MAX_INCLUSIVE:
        case FACET_MAX_EXCLUSIVE:
        case FACET_MIN_INCLUSIVE:
        case FACET_MIN_EXCLUSIVE:
            return checkRangeFacet(facet->kind(), value, text);
        default:
            return false;
    }
}

// The limit and the text must each pass this datatype's lexical rule, so a direct checkFacet call
// with a malformed text also fails. Example for int with maxInclusive "100": "0100" reads as
// integer "100", compares equal and holds.
bool CSchemaBuiltinType::checkRangeFacet(int kind, const char* limit, const char* text) {
    int code = m_typeCode;
    if (code == BT_FLOAT || code == BT_DOUBLE) {
        if (!checkLexical(limit) || !checkLexical(text))
            return false;
        double a = floatValue(text);
        double b = floatValue(limit);
        // NaN is unordered; failing here keeps every range facet from accepting it.
        if (std::isnan(a) || std::isnan(b))
            return false;
        return rangeHolds(kind, a < b ? -1 : (a > b ? 1 : 0));
    }
    if (code != BT_DECIMAL && !isIntegerCode(code))
        return false;
    if (!checkLexical(limit) || !checkLexical(text))
        return false;
    DecimalParts value;
    DecimalParts bound;
    if (!readDecimal(text, value) || !readDecimal(limit, bound))
        return false;
    return rangeHolds(kind, compareDecimal(value, bound));
}

// ---------------------------------------------------------------- lexical rules

bool CSchemaBuiltinString::checkLexical(const char*) {
    return true;
}
bool CSchemaBuiltinAnytype::checkLexical(const char*) {
    return true;
}

bool CSchemaBuiltinCDATA::checkLexical(const char* text) {
    // CDATA text may hold no carriage return, line feed or tab; spaces are allowed.
    return std::strpbrk(text, "\r\n\t") == nullptr;
}

bool CSchemaBuiltinToken::checkLexical(const char* text) {
    if (!CSchemaBuiltinCDATA::checkLexical(text))
        return false;
    size_t length = std::strlen(text);
    if (length == 0)
        return true;
    // A token adds three rules: no space at either end and no two spaces in a row, while the empty
    // text is still a token.
    if (text[0] == ' ' || text[length - 1] == ' ')
        return false;
    return std::strstr(text, "  ") == nullptr;
}

bool CSchemaBuiltinNMTOKEN::checkLexical(const char* text) {
    // NMTOKEN is a token that is not empty.
    return *text != '\0' && CSchemaBuiltinToken::checkLexical(text);
}

bool CSchemaBuiltinBoolean::checkLexical(const char* text) {
    // The words match in any case but the digits exactly: "TRUE" passes, "01" fails.
    return strcasecmp(text, "true") == 0 || strcasecmp(text, "false") == 0 ||
           std::strcmp(text, "1") == 0 || std::strcmp(text, "0") == 0;
}

bool CSchemaBuiltinFloat::checkLexical(const char* text) {
    const char* stop = nullptr;
    // A numeric form must end at the NUL; a text that is no numeric form may still be NaN or INF.
    if (scanFloat(text, &stop))
        return *stop == '\0';
    return isSpecialFloat(text);
}

bool CSchemaBuiltinDouble::checkLexical(const char* text) {
    const char* stop = nullptr;
    if (scanFloat(text, &stop))
        return *stop == '\0';
    return isSpecialFloat(text);
}

bool CSchemaBuiltinDecimal::checkLexical(const char* text) {
    DigitRun run;
    const char* stop = nullptr;
    // Accepts "5.", ".5" and signed forms such as "-1.0"; rejects ".", a lone sign and any
    // exponent.
    return scanDecimal(text, nullptr, &stop, run, true) > 0 && *stop == '\0';
}

bool CSchemaBuiltinInteger::checkLexical(const char* text) {
    DigitRun run;
    return scanWholeInteger(text, run);
}

bool CSchemaBuiltinNegativeInteger::checkLexical(const char* text) {
    DigitRun run;
    // An integer with a required minus sign.
    return scanWholeInteger(text, run) && run.sign == '-';
}

bool CSchemaBuiltinPositiveInteger::checkLexical(const char* text) {
    DigitRun run;
    // Any integer without a minus sign; "+7" passes.
    return scanWholeInteger(text, run) && run.sign != '-';
}

bool CSchemaBuiltinLong::checkLexical(const char* text) {
    // The bounds are those of a signed 64-bit integer; the negative side is one larger in
    // magnitude.
    return withinBound(text, "9223372036854775807", "9223372036854775808");
}

bool CSchemaBuiltinInt::checkLexical(const char* text) {
    return withinBound(text, "2147483647", "2147483648");
}

bool CSchemaBuiltinShort::checkLexical(const char* text) {
    return withinBound(text, "32767", "32768");
}

namespace {

// The designators of one part of a duration, each at most once, in any
// order; `decimalAt` is the designator whose number may have a fraction.
bool durationPart(const char* p, const char* end, const char* designators, char decimalAt) {
    // Each component is a number followed by a designator letter. A plain integer followed by
    // decimalAt fails the first try and is re-read by scanDecimal, so "5S" and "5.5S" pass while
    // "1.5H" fails. seen rejects a repeated designator. An empty range passes, which lets the date
    // part be absent, as in "PT5M".
    std::string seen;
    while (p < end) {
        DigitRun run;
        const char* stop = nullptr;
        bool found = scanDigits(p, end, &stop, run, true) > 0 && stop < end &&
                     std::strchr(designators, *stop) != nullptr && *stop != decimalAt;
        if (!found && decimalAt != 0) {
            found = scanDecimal(p, end, &stop, run, true) > 0 && stop < end && *stop == decimalAt;
        }
        if (!found || seen.find(*stop) != std::string::npos)
            return false;
        seen += *stop;
        p = stop + 1;
    }
    return true;
}

}  // namespace

bool CSchemaBuiltinTimeDuration::checkLexical(const char* text) {
    const char* p = text;
    if (*p == '-')
        ++p;
    if (*p != 'P')
        return false;
    ++p;
    // The first T splits the date part (Y, M, D) from the time part (H, M, S), which is how M
    // means months before it and minutes after it.
    const char* t = std::strchr(p, 'T');
    const char* dateEnd = t != nullptr ? t : p + std::strlen(p);
    if (!durationPart(p, dateEnd, "YMD", 0))
        return false;
    if (t == nullptr)
        return true;
    const char* time = t + 1;
    // A T with nothing after it, as in "P1DT", fails.
    if (*time == '\0')
        return false;
    return durationPart(time, time + std::strlen(time), "HMS", 'S');
}

bool CSchemaBuiltinRecurringDuration::checkLexical(const char* text) {
    const char* p = nullptr;
    // Example: "2024-03-01T12:00:00.5+01:00" reads the date, the "T" and the time, then leaves
    // "+01:00" for the zone check.
    if (!parseDatePart(1, text, &p) || *p != 'T')
        return false;
    if (!parseTimePart(p + 1, &p))
        return false;
    return endOrZone(p);
}

bool CSchemaBuiltinTimeInstant::checkLexical(const char* text) {
    return CSchemaBuiltinRecurringDuration::checkLexical(text);
}

bool CSchemaBuiltinDateTime::checkLexical(const char* text) {
    return CSchemaBuiltinRecurringDuration::checkLexical(text);
}

bool CSchemaBuiltinTime::checkLexical(const char* text) {
    const char* p = nullptr;
    return parseTimePart(text, &p) && endOrZone(p);
}

bool CSchemaBuiltinDate::checkLexical(const char* text) {
    const char* p = nullptr;
    return parseDatePart(1, text, &p) && endOrZone(p);
}

bool CSchemaBuiltinMonth::checkLexical(const char* text) {
    const char* p = nullptr;
    return parseDatePart(2, text, &p) && endOrZone(p);
}

bool CSchemaBuiltinYear::checkLexical(const char* text) {
    const char* p = nullptr;
    return parseDatePart(3, text, &p) && endOrZone(p);
}

// ---------------------------------------------------------------- factory

namespace {

template <class T>
CSchemaBuiltinType* make(int code) {
    // nothrow new gives null when memory runs out, the same result as an unknown code.
    return new (std::nothrow) T(code);
}

}  // namespace

// Codes of the enum that have no class here, such as the binary and ID codes, return null, which
// callers must handle.
CSchemaBuiltinType* createBuiltinType(int code) {
    switch (code) {
        case BT_STRING:
            return make<CSchemaBuiltinString>(code);
        case BT_BOOLEAN:
            return make<CSchemaBuiltinBoolean>(code);
        case BT_FLOAT:
            return make<CSchemaBuiltinFloat>(code);
        case BT_DOUBLE:
            return make<CSchemaBuiltinDouble>(code);
        case BT_DECIMAL:
            return make<CSchemaBuiltinDecimal>(code);
        case BT_TIME_DURATION:
            return make<CSchemaBuiltinTimeDuration>(code);
        case BT_RECURRING_DURATION:
            return make<CSchemaBuiltinRecurringDuration>(code);
        case BT_CDATA:
            return make<CSchemaBuiltinCDATA>(code);
        case BT_TOKEN:
            return make<CSchemaBuiltinToken>(code);
        case BT_NMTOKEN:
            return make<CSchemaBuiltinNMTOKEN>(code);
        case BT_INTEGER:
            return make<CSchemaBuiltinInteger>(code);
        case BT_NEGATIVE_INTEGER:
            return make<CSchemaBuiltinNegativeInteger>(code);
        case BT_LONG:
            return make<CSchemaBuiltinLong>(code);
        case BT_INT:
            return make<CSchemaBuiltinInt>(code);
        case BT_SHORT:
            return make<CSchemaBuiltinShort>(code);
        case BT_POSITIVE_INTEGER:
            return make<CSchemaBuiltinPositiveInteger>(code);
        case BT_TIME_INSTANT:
            return make<CSchemaBuiltinTimeInstant>(code);
        case BT_TIME:
            return make<CSchemaBuiltinTime>(code);
        case BT_DATE:
            return make<CSchemaBuiltinDate>(code);
        case BT_MONTH:
            return make<CSchemaBuiltinMonth>(code);
        case BT_YEAR:
            return make<CSchemaBuiltinYear>(code);
        case BT_DATE_TIME:
            return make<CSchemaBuiltinDateTime>(code);
        case BT_ANY_TYPE:
            return make<CSchemaBuiltinAnytype>(code);
        default:
            return nullptr;
    }
}

bool checkBuiltinValue(CSchemaBuiltinType* datatype, CZarvXML* textNode,
                       const SchemaFacetTable& facets) {
    // A missing node is checked as the empty text, so its facets still apply.
    const char* text = textNode != nullptr ? textNode->textOrEmpty() : "";
    if (!datatype->checkLexical(text))
        return false;
    // A lexical failure stops before any facet; groups are visited in the table's order, and the
    // first group that fails ends the check.
    for (const auto& group : facets) {
        bool passes = group.first == FACET_ENUMERATION
                          ? anyFacetPasses(datatype, group.second, text)
                          : allFacetsPass(datatype, group.second, text);
        if (!passes)
            return false;
    }
    return true;
}
