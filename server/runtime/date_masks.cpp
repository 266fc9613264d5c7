#include "server/runtime/date_masks.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "server/compiler/script_lexer.h"
#include "server/core/calendar.h"

namespace {

// What the runs of one mask collected from the value.
struct MaskFields {
    std::string text[3];  // month, day, year
    bool seen[3] = {false, false, false};
};

int fieldOfLetter(char letter) {
    switch (letter) {
        case 'm':
            return 0;
        case 'd':
            return 1;
        case 'y':
            return 2;
        default:
            return -1;
    }
}

// A non-empty integer text as a number; values past the range of long
// saturate and are then refused by the range checks.
bool integerOf(const std::string& text, long& value) {
    if (text.empty() || !isIntegerText(text.c_str()))
        return false;
    value = strtol(text.c_str(), nullptr, 10);
    return true;
}

// Days of the month; 0 for a month that is not one, so no day fits it. Years
// count as written for the leap test ("03" is year 3).
long monthLength(const MaskFields& fields, long month) {
    if (month < 1 || month > 12)
        return 0;
    bool leap = false;
    if (month == 2) {
        const long year = strtol(fields.text[2].c_str(), nullptr, 10);
        leap = year >= 0 && year <= 9999 && isLeapYear(static_cast<int>(year));
    }
    return daysInMonth(static_cast<int>(month), leap);
}

bool fieldsAreValid(const MaskFields& fields) {
    long year = 0, month = 0, day = 0;
    if (fields.seen[2] && (fields.text[2].size() > 4 || !integerOf(fields.text[2], year) ||
                           year < 0 || year > 9999)) {
        return false;
    }
    if (fields.seen[0] && (!integerOf(fields.text[0], month) || month < 1 || month > 12))
        return false;
    if (fields.seen[1]) {
        const long monthNumber =
            fields.text[0].empty() ? 0 : strtol(fields.text[0].c_str(), nullptr, 10);
        if (!integerOf(fields.text[1], day) || day < 1 || day > monthLength(fields, monthNumber)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int matchDateMask(const char* value, int valueLength, const char* mask) {
    if (!value || valueLength < 0)
        valueLength = 0;
    if (!mask)
        mask = "";
    MaskFields fields;
    int p = 0;
    const char* run = mask;
    while (*run) {
        const int field = fieldOfLetter(*run);
        if (field < 0)
            return 0;
        const char* runEnd = run;
        while (*runEnd == *run)
            ++runEnd;
        const int runLength = static_cast<int>(runEnd - run);
        const char separator = *runEnd;  // NUL at the end of the mask

        if (p < valueLength) {
            int fieldEnd = valueLength;
            if (separator != '\0') {
                const void* found =
                    memchr(value + p, separator, static_cast<size_t>(valueLength - p));
                if (found)
                    fieldEnd = static_cast<int>(static_cast<const char*>(found) - value);
            }
            fields.text[field].append(value + p, static_cast<size_t>(fieldEnd - p));
            p = fieldEnd + 1;
        }
        fields.seen[field] = true;

        if (field == 2) {
            // Short year runs take two digits at most, long ones exactly four.
            const size_t yearLength = fields.text[2].size();
            if (runLength <= 3 ? yearLength > 2 : yearLength != 4)
                return 0;
        }
        run = separator != '\0' ? runEnd + 1 : runEnd;
    }
    if (p < valueLength)
        return 0;  // text of the value left over
    return fieldsAreValid(fields) ? 1 : 0;
}

int matchesAnyMask(CScriptContext*, const char* value, int valueLength, const char* maskList) {
    if (!value || valueLength <= 0)
        return 1;
    const std::string list = maskList ? maskList : "";
    size_t start = 0;
    while (true) {
        const size_t bar = list.find('|', start);
        const std::string mask =
            list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (matchDateMask(value, valueLength, mask.c_str()))
            return 1;
        if (bar == std::string::npos)
            return 0;
        start = bar + 1;
    }
}
