#include "server/runtime/date_text.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "server/compiler/script_lexer.h"
#include "server/runtime/script_errors.h"

namespace {

const char* const kLongWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
const char* const kShortWeekdays[7] = {"Sun", "Mon", "Tues", "Wed", "Thurs", "Fri", "Sat"};
// What a script may write for a weekday: the short form of input differs
// from the one written ("Tue" is read, "Tues" is written).
const char* const kInputShortWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

const char* const kLongMonths[12] = {"January",   "February", "March",    "April",
                                     "May",       "June",     "July",     "August",
                                     "September", "October",  "November", "December"};
const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Where each field of the normal form sits.
constexpr int kMonthAt = 0;
constexpr int kDayAt = 3;
constexpr int kYearAt = 6;
constexpr int kTimeAtInBoth = 11;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLineSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A digit or one of the marks that separate a date's or time's parts.
bool isDateMark(char c) {
    return isDigit(c) || c == '/' || c == '-' || c == ':' || c == ' ' || c == ',';
}

// Case-insensitive search of ASCII text.
bool containsNoCase(const char* text, const char* word) {
    const size_t n = strlen(word);
    // A date text is mostly digits and marks, which no locale folds: those
    // that differ from the word's first character are passed over without
    // the library's compare.
    for (const char* p = text; *p; ++p) {
        if (n != 0 && *p != word[0] && isDateMark(*p))
            continue;
        if (strncasecmp(p, word, n) == 0)
            return true;
    }
    return false;
}

// An integer token (optional sign, digits) as a number. Values past the
// range of long saturate, which every range check then refuses.
bool toInteger(const char* text, long& value) {
    if (!isIntegerText(text))
        return false;
    value = strtol(text, nullptr, 10);
    return true;
}

bool isUnsignedDigits(const char* text) {
    if (!*text)
        return false;
    for (const char* p = text; *p; ++p) {
        if (!isDigit(*p))
            return false;
    }
    return true;
}

bool isAmPm(const char* token) {
    return strcasecmp(token, "AM") == 0 || strcasecmp(token, "PM") == 0;
}

bool isTimeSeparator(const char* token) {
    return strcmp(token, ":") == 0 || strcmp(token, ".") == 0;
}

bool isDateSeparator(const char* token) {
    return strcmp(token, "/") == 0 || strcmp(token, "-") == 0 || strcmp(token, ",") == 0;
}

// Two-digit years as scripts mean them: 0-49 are this century's, 50-99 the
// last one's.
long widenYear(long year) {
    if (year < 50)
        return year + 2000;
    if (year < 100)
        return year + 1900;
    return year;
}

int currentLocalYear() {
    struct tm now;
    getLocalTimeNow(&now);
    return now.tm_year + 1900;
}

// The digits of `value` zero-padded to `width` characters (the sign counted
// in them, as printf's "%0*ld" does), after the mark `lead` when it is not
// NUL. Every date field goes through here, many times a page: formatted
// without the printf machinery.
int writePadded(char* buffer, char lead, long value, int width) {
    char digits[24];
    const bool negative = value < 0;
    const unsigned long magnitude =
        negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    const int count =
        static_cast<int>(std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits);
    int n = 0;
    if (lead != '\0')
        buffer[n++] = lead;
    if (negative)
        buffer[n++] = '-';
    for (int pad = width - count - (negative ? 1 : 0); pad > 0; --pad)
        buffer[n++] = '0';
    std::memcpy(buffer + n, digits, static_cast<size_t>(count));
    return n + count;
}

// Widths reach at most 4 here; the buffer holds the lead, the sign and a
// long's 20 digits besides.
constexpr int kPaddedRoom = 32;

void appendPadded(vxstring& out, char lead, long value, int width) {
    char buffer[kPaddedRoom];
    out.append(buffer, writePadded(buffer, lead, value, width));
}

// The script lexer used as a tokenizer over a date or time text: values
// (a number or word, with a sign joined) and raw tokens.
class DateTokens {
public:
    explicit DateTokens(const char* text) : m_text(text) { m_lexer.hashMode = -1; }

    // A value into `out`; false at the end of the text.
    bool value(vxstring& out) { return readSignedValue(m_lexer, m_text, 0, out) != TOK_END; }
    // The next raw token into `out`; false at the end of the text.
    bool token(vxstring& out) { return nextToken(m_lexer, m_text, out) != TOK_END; }
    // What is left of the text after the last token read.
    const char* rest() const { return m_text + m_lexer.position; }

private:
    const char* m_text;
    ScriptLexer m_lexer;
};

// --------------------------------------------------------------- time rules

// The hour as the text means it. "pm" anywhere adds 12. Noon and midnight are
// read as people write them: '12:xx PM' is 12:xx and '12:xx AM' is 00:xx.
long hourOfMarker(long hour, const char* text) {
    if (containsNoCase(text, "pm"))
        return hour == 12 ? 12 : hour + 12;
    if (hour == 12 && containsNoCase(text, "am"))
        return 0;
    return hour;
}

// A zone designator after "+" or "-": hhmm or hmm, or h or hh optionally
// followed by ":" and m or mm.
bool readZoneOffset(DateTokens& tokens) {
    vxstring part;
    if (!tokens.token(part) || !isUnsignedDigits(part))
        return false;
    const int length = part.length();
    if (length == 3 || length == 4)
        return true;
    if (length != 1 && length != 2)
        return false;
    vxstring colon;
    if (!tokens.token(colon) || strcmp(colon, ":") != 0)
        return true;  // what follows is not read
    vxstring minutes;
    return tokens.token(minutes) && isUnsignedDigits(minutes) && minutes.length() <= 2;
}

// The time rules. With `out` null they only check (as isValidTimeText does):
// zone designators are refused and after the seconds only a fraction, AM/PM
// or nothing may follow.
bool readTime(const char* text, vxstring* out) {
    DateTokens tokens(text);
    vxstring token;
    long hour = 0;
    if (!tokens.value(token) || !toInteger(token, hour))
        return false;
    // A value too large to be an hour means the text is no time; checked
    // before the PM rule adds 12, which could overflow.
    if (hour < 0 || hour > 23)
        return false;
    hour = hourOfMarker(hour, text);
    if (hour < 0 || hour > 23)
        return false;
    if (out)
        appendPadded(*out, '\0', hour, 2);

    if (!tokens.token(token) || !isTimeSeparator(token))
        return false;  // a lone hour is no time
    long minute = 0;
    if (!tokens.value(token) || !toInteger(token, minute) || minute < 0 || minute > 59)
        return false;
    if (out)
        appendPadded(*out, ':', minute, 2);

    if (!tokens.token(token)) {
        if (out)
            *out += ":00";
        return true;
    }
    if (isAmPm(token)) {
        if (out) {
            *out += ":00";
            *out += token;
        }
        return true;
    }
    if (!isTimeSeparator(token) || !tokens.value(token))
        return false;
    long second = 0;
    if (toInteger(token, second)) {
        if (second < 0 || second > 59)
            return false;
        if (out)
            appendPadded(*out, ':', second, 2);
    }

    if (!tokens.token(token) || isAmPm(token))
        return true;
    if (isTimeSeparator(token)) {
        long fraction = 0;
        if (!tokens.value(token) || !toInteger(token, fraction))
            return false;
        if (out)
            appendPadded(*out, '.', fraction, 2);
        return true;
    }
    if (!out)
        return false;  // the check refuses zone designators
    if (strcmp(token, "Z") == 0)
        return true;
    if (strcmp(token, "+") == 0 || strcmp(token, "-") == 0)
        return readZoneOffset(tokens);
    return false;
}

// --------------------------------------------------------------- date rules

// The values of a date text as read, before their meaning is decided.
struct DateValues {
    long value[3] = {0, 0, 0};
    int count = 0;
    int monthNamePosition = 0;  // 1-3 for the value written as a month name, 0 for none
};

// One value: an integer, or a month name when none was written before.
bool takeDateValue(const char* token, DateValues& values) {
    long number = 0;
    if (toInteger(token, number)) {
        values.value[values.count++] = number;
        return true;
    }
    const int month = parseMonthName(token);
    if (month == 0 || values.monthNamePosition != 0)
        return false;
    values.value[values.count++] = month;
    values.monthNamePosition = values.count;
    return true;
}

// Reads the two or three values of a date text. `checking` is the strict
// form of the validity test: no weekday name in front, and after a third
// value that follows a separator only white space.
bool readDateValues(const char* text, bool checking, DateValues& values) {
    DateTokens tokens(text);
    vxstring token;
    if (!tokens.value(token))
        return false;
    if (!takeDateValue(token, values)) {
        // A weekday name may stand in front once, followed by a comma.
        if (checking || parseWeekdayName(token) < 0)
            return false;
        if (!tokens.token(token) || strcmp(token, ",") != 0)
            return false;
        if (!tokens.value(token) || !takeDateValue(token, values))
            return false;
    }
    for (int position = 2; position <= 3; ++position) {
        if (!tokens.token(token))
            return position == 3;  // two values are a date too
        bool afterSeparator = false;
        if (isDateSeparator(token)) {
            afterSeparator = true;
            if (!tokens.value(token))
                return false;
        }
        if (!takeDateValue(token, values))
            return false;
        if (position == 3 && checking && afterSeparator) {
            for (const char* p = tokens.rest(); *p; ++p) {
                if (!isLineSpace(*p))
                    return false;
            }
        }
    }
    return true;  // text after the third value is not read
}

// The form most pages pass, "12/25/2004" or "2004-12-25": three runs of
// digits joined by "/" or "-", nothing before or after. Read in place,
// without the copy, the dot pass and the lexer of the general road, which
// reads such a text to the same three values. False for any other text
// (also for a run too long to read here), which then takes that road.
bool readDigitDate(const char* text, DateValues& values) {
    constexpr int kMostDigits = 9;  // read as the general road would, without overflow
    const char* p = text;
    for (int position = 0; position < 3; ++position) {
        if (position > 0) {
            if (*p != '/' && *p != '-')
                return false;
            ++p;
        }
        long number = 0;
        int digits = 0;
        for (; isDigit(*p) && digits < kMostDigits; ++p, ++digits)
            number = number * 10 + (*p - '0');
        if (digits == 0 || isDigit(*p))
            return false;
        values.value[position] = number;
    }
    values.count = 3;
    return *p == '\0';
}

bool validDate(long year, long month, long day) {
    return isValidYearNumber(year) && isValidMonthNumber(month) &&
           isValidDayOfMonth(year, month, day);
}

// Decides which value is the month, the day and the year.
bool resolveDate(const DateValues& values, long& month, long& day, long& year) {
    const long a = values.value[0];
    const long b = values.value[1];
    const int named = values.monthNamePosition;
    if (values.count == 3) {
        const long c = values.value[2];
        if (named != 2 && named != 3 && validDate(c, a, b)) {
            month = a, day = b, year = c;
        } else if ((named == 0 || named == 2) && validDate(c, b, a)) {
            month = b, day = a, year = c;
        } else if (named == 1 || named == 3) {
            return false;
        } else if (validDate(a, b, c)) {
            month = b, day = c, year = a;
        } else {
            return false;
        }
        year = widenYear(year);
        return true;
    }
    const long thisYear = currentLocalYear();
    if (named != 2 && isValidMonthNumber(a) && isValidDayOfMonth(thisYear, a, b)) {
        month = a, day = b, year = thisYear;
    } else if (named != 1 && isValidMonthNumber(b) && isValidDayOfMonth(thisYear, b, a)) {
        month = b, day = a, year = thisYear;
    } else if (named != 1 && isValidYearNumber(a) && isValidMonthNumber(b)) {
        month = b, day = 1, year = widenYear(a);
    } else if (named != 2 && isValidYearNumber(b) && isValidMonthNumber(a)) {
        month = a, day = 1, year = widenYear(b);
    } else {
        return false;
    }
    return true;
}

// ------------------------------------------------------ normal form fields

// The two or four characters of a field of the normal form.
int extractField(const vxstring& normal, int at, int width, vxstring& out) {
    if (at < 0 || normal.length() < at + width)
        return 0;
    out = normal.substr(at, width);
    return 1;
}

bool carriesDate(int kind) {
    return kind == DATE_KIND_DATE || kind == DATE_KIND_BOTH;
}
bool carriesTime(int kind) {
    return kind == DATE_KIND_TIME || kind == DATE_KIND_BOTH;
}
int timeStart(int kind) {
    return kind == DATE_KIND_BOTH ? kTimeAtInBoth : 0;
}

// Where the field an extractor reads starts and how wide it is; false for an
// extractor not among these, or a kind that lacks the field.
bool fieldPlace(int (*extract)(const vxstring&, int, vxstring&), int kind, int& at, int& width) {
    width = 2;
    if (extract == extractYear || extract == extractMonth || extract == extractDay) {
        at = extract == extractYear ? kYearAt : extract == extractMonth ? kMonthAt : kDayAt;
        width = extract == extractYear ? 4 : 2;
        return carriesDate(kind);
    }
    if (extract == extractHour || extract == extractMinute || extract == extractSecond) {
        at = timeStart(kind) + (extract == extractHour ? 0 : extract == extractMinute ? 3 : 6);
        return carriesTime(kind);
    }
    return false;
}

// A field of plain digits read in place: a mask reads several fields of
// one date, and a copy and a strtol each add up over a page of dates.
bool digitField(int (*extract)(const vxstring&, int, vxstring&), const vxstring& normal, int kind,
                int& value) {
    int at = 0, width = 0;
    if (!fieldPlace(extract, kind, at, width) || normal.length() < at + width)
        return false;
    const char* field = static_cast<const char*>(normal) + at;
    int number = 0;
    for (int i = 0; i < width; ++i) {
        if (!isDigit(field[i]))
            return false;
        number = number * 10 + (field[i] - '0');
    }
    value = number;
    return true;
}

// A field as a number; false when it is missing or not an integer.
bool fieldNumber(int (*extract)(const vxstring&, int, vxstring&), const vxstring& normal, int kind,
                 int& value) {
    if (digitField(extract, normal, kind, value))
        return true;
    vxstring text;
    long number = 0;
    if (!extract(normal, kind, text) || !toInteger(text, number))
        return false;
    value = static_cast<int>(number);  // at most four digits
    return true;
}

bool dateOfText(const vxstring& normal, int kind, DateTimeParts& date) {
    int year = 0, month = 0, day = 0;
    if (!fieldNumber(extractYear, normal, kind, year) ||
        !fieldNumber(extractMonth, normal, kind, month) ||
        !fieldNumber(extractDay, normal, kind, day)) {
        return false;
    }
    date.year = year;
    date.month = month;
    date.day = day;
    return true;
}

// ------------------------------------------------------------ mask writing

// A day or month name into a caller's buffer of kDateNameBufferSize, cut
// to fit with its NUL.
void copyName(char* buffer, const char* name) {
    size_t n = strnlen(name, kDateNameBufferSize - 1);
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
}

enum MarkerStyle { NO_MARKER = 0, UPPER_MARKER = 1, LOWER_MARKER = 2 };

void appendMarker(std::string& out, MarkerStyle style, bool pm) {
    if (style == UPPER_MARKER)
        out += pm ? "P.M." : "A.M.";
    if (style == LOWER_MARKER)
        out += pm ? "p.m." : "a.m.";
}

void appendPadded(std::string& out, char lead, long value, int width) {
    char buffer[kPaddedRoom];
    out.append(buffer, static_cast<size_t>(writePadded(buffer, lead, value, width)));
}

// A run of one or two letters as a number.
void appendNumberRun(std::string& out, int run, long value) {
    if (run == 1 || run == 2)
        appendPadded(out, '\0', value, run);
}

// The English names as getWeekdayName and getMonthName give them.
const char* weekdayName(int number, bool longName) {
    if (number < 0 || number > 5)
        number = 6;
    return longName ? kLongWeekdays[number] : kShortWeekdays[number];
}

const char* monthName(int number, bool longName) {
    if (number < 1 || number > 11)
        number = 12;
    return longName ? kLongMonths[number - 1] : kShortMonths[number - 1];
}

// A time field of the normal form, 0 when the text has none.
int timeFieldOrZero(int (*extract)(const vxstring&, int, vxstring&), const vxstring& normal,
                    int kind) {
    int value = 0;
    if (!carriesTime(kind) || !fieldNumber(extract, normal, kind, value))
        return 0;
    return value;
}

// Where "AM", "am", "PM" and "pm" first stand in a mask (-1: nowhere),
// found in one pass.
struct MarkerPlaces {
    int upperAm = -1, lowerAm = -1, upperPm = -1, lowerPm = -1;
};

MarkerPlaces markerPlaces(const char* mask, int length) {
    MarkerPlaces at;
    for (int i = 0; i + 1 < length; ++i) {
        const char next = mask[i + 1];
        if (next != 'M' && next != 'm')
            continue;
        int* place = nullptr;
        switch (mask[i]) {
            case 'A':
                place = next == 'M' ? &at.upperAm : nullptr;
                break;
            case 'a':
                place = next == 'm' ? &at.lowerAm : nullptr;
                break;
            case 'P':
                place = next == 'M' ? &at.upperPm : nullptr;
                break;
            case 'p':
                place = next == 'm' ? &at.lowerPm : nullptr;
                break;
            default:
                break;
        }
        if (place != nullptr && *place < 0)
            *place = i;
    }
    return at;
}

// The fields of a normal form a mask writes from, each read once.
struct NormalFields {
    int day = 0, month = 0, year = 0;
    bool hasDay = false, hasMonth = false, hasYear = false;
    int hour = 0, minute = 0, second = 0;  // 0 when the text has no time

    // The whole date, as dateOfText reads it, for the weekday and the day
    // of the year.
    bool hasDate() const { return hasDay && hasMonth && hasYear; }
    DateTimeParts date() const {
        DateTimeParts parts;
        parts.year = year;
        parts.month = month;
        parts.day = day;
        return parts;
    }
};

NormalFields fieldsOfNormal(const vxstring& normal, int kind) {
    NormalFields fields;
    fields.hasDay = fieldNumber(extractDay, normal, kind, fields.day);
    fields.hasMonth = fieldNumber(extractMonth, normal, kind, fields.month);
    fields.hasYear = fieldNumber(extractYear, normal, kind, fields.year);
    fields.hour = timeFieldOrZero(extractHour, normal, kind);
    fields.minute = timeFieldOrZero(extractMinute, normal, kind);
    fields.second = timeFieldOrZero(extractSecond, normal, kind);
    return fields;
}

}  // namespace

// ------------------------------------------------------------------ clocks

time_t toTimeT(struct tm* record) {
    return mktime(record);
}

// --------------------------------------------------------- names and checks

int parseMonthName(const char* text) {
    if (!text || strlen(text) < 3)
        return 0;
    for (int month = 1; month <= 12; ++month) {
        const char* name = kLongMonths[month - 1];
        if (month == 5) {
            if (strcasecmp(text, name) == 0)
                return month;
            continue;
        }
        if (strcasecmp(text, name) == 0 || containsNoCase(name, text))
            return month;
    }
    return 0;
}

int parseWeekdayName(const char* text) {
    if (!text)
        return -1;
    for (int day = 0; day < 7; ++day) {
        if (strcasecmp(text, kInputShortWeekdays[day]) == 0 ||
            strcasecmp(text, kLongWeekdays[day]) == 0) {
            return day;
        }
    }
    return -1;
}

int isValidMonthNumber(long month) {
    return month >= 1 && month <= 12 ? 1 : 0;
}

int isValidYearNumber(long year) {
    return year >= 0 && year <= 9999 ? 1 : 0;
}

int isValidDayOfMonth(long year, long month, long day) {
    year = widenYear(year);
    // A year past the int range is refused elsewhere; its February length
    // does not matter.
    const bool leap = year >= INT_MIN && year <= INT_MAX && isLeapYear(static_cast<int>(year));
    long last = isValidMonthNumber(month) ? daysInMonth(static_cast<int>(month), leap) : 0;
    // A month outside 1-12 is refused by isValidMonthNumber; its days here
    // count as February's.
    if (last == 0)
        last = leap ? 29 : 28;
    return day >= 1 && day <= last ? 1 : 0;
}

int replaceDateDots(vxstring& text) {
    for (int i = 0; i < text.length(); ++i) {
        if (text.charAt(i) != '.')
            continue;
        if (i == 0 || isDigit(text.charAt(i - 1))) {
            text.setCharAt(':', i);
            continue;
        }
        int wordStart = i;
        while (wordStart > 0 && !isLineSpace(text.charAt(wordStart - 1)))
            --wordStart;
        const vxstring word = text.substr(wordStart, i - wordStart);
        const char before = text.charAt(i - 1);
        if (parseMonthName(word) != 0 || strchr("PpMmAa", before) != nullptr) {
            if (text.deleteCharAt(i) != '.')
                return 0;  // no memory for the change
            --i;
            continue;
        }
        return 0;
    }
    return 1;
}

// ------------------------------------------------------------- normal form

int normalizeTimeText(const char* text, vxstring& out) {
    vxstring time;
    if (!readTime(text, &time))
        return 0;
    out = time;
    return 1;
}

int isValidTimeText(CScriptContext*, const char* text) {
    return readTime(text, nullptr) ? 1 : 0;
}

namespace {

void writeNormalDate(long month, long day, long year, vxstring& out) {
    char buffer[3 * kPaddedRoom];
    int n = writePadded(buffer, '\0', month, 2);
    n += writePadded(buffer + n, '/', day, 2);
    n += writePadded(buffer + n, '/', year, 4);
    out.copy(buffer, n);
}

}  // namespace

int normalizeDateText(const char* text, vxstring& out) {
    DateValues values;
    long month = 0, day = 0, year = 0;
    if (!readDateValues(text, false, values) || !resolveDate(values, month, day, year))
        return 0;
    writeNormalDate(month, day, year, out);
    return 1;
}

int isValidDate(CScriptContext*, const char* text) {
    DateValues values;
    long month = 0, day = 0, year = 0;
    return text && readDateValues(text, true, values) && resolveDate(values, month, day, year) ? 1
                                                                                               : 0;
}

int isValidDateString(CScriptContext* context, const vxstring& text) {
    return isValidDate(context, text);
}

int normalizeDateTime(CScriptContext* context, const char* text, vxstring& out) {
    if (!text)
        text = "";
    DateValues digitValues;
    long month = 0, day = 0, year = 0;
    if (readDigitDate(text, digitValues) && resolveDate(digitValues, month, day, year)) {
        writeNormalDate(month, day, year, out);
        return DATE_KIND_DATE;
    }
    vxstring work(text);  // the dots are replaced in this copy only
    if (!replaceDateDots(work))
        return 0;

    const char* const s = work;
    const char* colon = strchr(s, ':');
    vxstring normal;
    int kind = 0;
    if (colon) {
        const char* timePart = colon;
        while (timePart > s && timePart[-1] != ' ' && timePart[-1] != '\t')
            --timePart;
        if (timePart == s) {
            if (normalizeTimeText(s, normal))
                kind = DATE_KIND_TIME;
        } else {
            const vxstring datePart = work.substr(0, static_cast<int>(timePart - s));
            vxstring time;
            if (normalizeDateText(datePart, normal) && normalizeTimeText(timePart, time)) {
                normal += " ";
                normal += time;
                kind = DATE_KIND_BOTH;
            }
        }
    } else if (!containsNoCase(s, "pm") && !containsNoCase(s, "am")) {
        if (normalizeDateText(s, normal))
            kind = DATE_KIND_DATE;
    }
    if (kind == 0) {
        // ERROR.DATE holds the text that is no date or time.
        raiseBuiltinError(context, ErrorCode::INVALID_DATE, "DATE", text);
        return 0;
    }
    out = normal;
    return kind;
}

// ------------------------------------------------------------------ fields

int extractYear(const vxstring& normal, int kind, vxstring& out) {
    return carriesDate(kind) ? extractField(normal, kYearAt, 4, out) : 0;
}
int extractMonth(const vxstring& normal, int kind, vxstring& out) {
    return carriesDate(kind) ? extractField(normal, kMonthAt, 2, out) : 0;
}
int extractDay(const vxstring& normal, int kind, vxstring& out) {
    return carriesDate(kind) ? extractField(normal, kDayAt, 2, out) : 0;
}
int extractHour(const vxstring& normal, int kind, vxstring& out) {
    return carriesTime(kind) ? extractField(normal, timeStart(kind), 2, out) : 0;
}
int extractMinute(const vxstring& normal, int kind, vxstring& out) {
    return carriesTime(kind) ? extractField(normal, timeStart(kind) + 3, 2, out) : 0;
}
int extractSecond(const vxstring& normal, int kind, vxstring& out) {
    return carriesTime(kind) ? extractField(normal, timeStart(kind) + 6, 2, out) : 0;
}

int weekdayNameOfText(const vxstring& normal, int kind, int longName, vxstring& out) {
    DateTimeParts date;
    if (!dateOfText(normal, kind, date))
        return 0;
    char name[kDateNameBufferSize];
    getWeekdayName(nullptr, dayOfWeek(date), longName, name);
    out = name;
    return 1;
}

int dayOfYearOfText(const vxstring& normal, int kind) {
    DateTimeParts date;
    return dateOfText(normal, kind, date) ? dayOfYear(date) : 0;
}

int splitDateTime(CScriptContext*, const vxstring& normal, int kind, DateTimeParts& out) {
    DateTimeParts parts = currentDateTimeParts();

    if (normal.findChar('/') >= 0 && !dateOfText(normal, kind, parts))
        return 0;
    if (normal.findChar(':') >= 0) {
        int hour = 0, minute = 0, second = 0;
        if (!fieldNumber(extractHour, normal, kind, hour) ||
            !fieldNumber(extractMinute, normal, kind, minute) ||
            !fieldNumber(extractSecond, normal, kind, second)) {
            return 0;
        }
        parts.hour = hour;
        parts.minute = minute;
        parts.second = second;
    }
    out = parts;
    return 1;
}

// ------------------------------------------------------------------- names

void getWeekdayName(CScriptContext*, int number, int longName, char* buffer) {
    if (number < 0 || number > 5)
        number = 6;
    copyName(buffer, longName ? kLongWeekdays[number] : kShortWeekdays[number]);
}

void getMonthName(CScriptContext*, int number, int longName, char* buffer) {
    if (number < 1 || number > 11)
        number = 12;
    copyName(buffer, longName ? kLongMonths[number - 1] : kShortMonths[number - 1]);
}

// -------------------------------------------------------------------- masks

int applyDateTimeMask(CScriptContext*, const vxstring& normal, int kind, vxstring& mask,
                      vxstring& out) {
    // The AM/PM marker: its style, and where it stood before it was cut out.
    const MarkerPlaces places = markerPlaces(mask, mask.length());
    MarkerStyle amStyle = NO_MARKER, pmStyle = NO_MARKER;
    int amAt = places.upperAm;
    if (amAt >= 0) {
        amStyle = UPPER_MARKER;
    } else if ((amAt = places.lowerAm) >= 0) {
        amStyle = LOWER_MARKER;
    }
    int pmAt = places.upperPm;
    if (pmAt >= 0) {
        pmStyle = UPPER_MARKER;
    } else if ((pmAt = places.lowerPm) >= 0) {
        pmStyle = LOWER_MARKER;
    }
    int markerAt = -1;
    if (amAt >= 0 || pmAt >= 0) {
        const int first = amAt < 0 ? pmAt : (pmAt < 0 ? amAt : (amAt < pmAt ? amAt : pmAt));
        const int last = amAt > pmAt ? amAt : pmAt;
        mask.deleteSubStr(first, last + 1);  // both ends included
        markerAt = first;
    }
    const bool hasMarker = markerAt >= 0;

    // A page formats many dates through one mask: the fields are read once
    // and the text is put together in one growing buffer.
    const NormalFields fields = fieldsOfNormal(normal, kind);
    std::string result;
    bool hourWritten = false;
    const char* const m = mask;
    const int length = mask.length();
    result.reserve(static_cast<size_t>(length) * 2 + 16);
    int i = 0;
    while (i <= length) {
        if (i == markerAt && hourWritten) {
            appendMarker(result, amStyle, false);
            appendMarker(result, pmStyle, true);
            amStyle = pmStyle = NO_MARKER;
        }
        if (i == length)
            break;
        const char c = m[i];
        int run = 1;
        while (i + run < length && m[i + run] == c)
            ++run;
        switch (c) {
            case 'd':
                if (!fields.hasDay)
                    break;
                if (run <= 2) {
                    appendNumberRun(result, run, fields.day);
                } else if (run <= 4 && fields.hasDate()) {
                    result += weekdayName(dayOfWeek(fields.date()), run == 4);
                }
                break;
            case 'm':
                if (!fields.hasMonth)
                    break;
                if (run <= 2) {
                    appendNumberRun(result, run, fields.month);
                } else if (run <= 4) {
                    result += monthName(fields.month, run == 4);
                }
                break;
            case 'y':
                if (!fields.hasYear)
                    break;
                if (run == 1) {
                    appendPadded(result, '\0', fields.hasDate() ? dayOfYear(fields.date()) : 0, 1);
                } else if (run == 2) {
                    appendPadded(result, '\0', fields.year % 100, 2);
                } else if (run <= 4) {
                    appendPadded(result, '\0', fields.year, 4);
                }
                break;
            case 'h': {
                long hour = fields.hour;
                hourWritten = true;
                if (hasMarker) {
                    // One style remains, in the case of whichever marker the
                    // mask had.
                    const MarkerStyle style = amStyle != NO_MARKER ? amStyle : pmStyle;
                    if (hour >= 12) {
                        if (hour > 12)
                            hour -= 12;
                        if (pmStyle == NO_MARKER)
                            pmStyle = style;
                        amStyle = NO_MARKER;
                    } else {
                        if (amStyle == NO_MARKER)
                            amStyle = style;
                        pmStyle = NO_MARKER;
                    }
                }
                appendNumberRun(result, run, hour);
                break;
            }
            case 'n':
                appendNumberRun(result, run, fields.minute);
                break;
            case 's':
                appendNumberRun(result, run, fields.second);
                break;
            default:
                // Other characters one at a time, so that the marker place
                // is met wherever it lies among them.
                result += c;
                run = 1;
                break;
        }
        i += run;
    }
    if (hourWritten) {
        appendMarker(result, amStyle, false);
        appendMarker(result, pmStyle, true);
    }
    if (result.empty())
        out.clear();
    else
        out.copy(result.data(), static_cast<int>(result.size()));
    return 1;
}
