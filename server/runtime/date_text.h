// Date and time text: reading the free forms scripts write ('January 5,
// 2004', '5/1/04', '2004-01-05 10:30 PM', '10.30'), the one normal form the
// rest of the server works with, its calendar fields, and display masks
// ("dd/mm/yy", "hh:nn:ssAM/PM").
//
// Normal form, with its kind:
//   kind 1 (time):  "hh:nn:ss", maybe followed by "AM"/"PM" as written or by
//                   "." and two digits;
//   kind 2 (date):  "mm/dd/yyyy";
//   kind 3 (both):  the date form, one space, the time form.
// Fields sit at fixed places: month at 0, day at 3, year at 6 (4 digits);
// the time starts at 0 (kind 1) or 11 (kind 3) with hours, minutes and
// seconds at +0, +3 and +6.
//
// Names of days and months are English whatever the locale. Every function
// is reentrant: texts are read with a lexer of the call's own and the clock
// with localtime_r, so request threads use them at once.
#pragma once

#include <ctime>

#include "common/vxstring.h"
#include "server/core/base/local_time.h"  // getLocalTimeNow, toLocalTime
#include "server/core/calendar.h"

class CScriptContext;

enum DateTimeKind {
    DATE_KIND_TIME = 1,
    DATE_KIND_DATE = 2,
    DATE_KIND_BOTH = 3,
};

// Room for any day or month name with its NUL.
constexpr int kDateNameBufferSize = 16;

// ------------------------------------------------------------ the contract

// mktime of the record (which mktime normalises as usual).
time_t toTimeT(struct tm* record);

// The kind (1, 2 or 3) with the normal form in `out`; 0 when the text is no
// date or time: ERROR.DATE is set to the text and 10310 raised, except for a
// "." that cannot be placed, which fails without either.
int normalizeDateTime(CScriptContext* context, const char* text, vxstring& out);

// The calendar fields of a normal form of the kind; a missing date part is
// today, a missing time part the current time (the clock is read once).
// 0 when a field cannot be taken.
int splitDateTime(CScriptContext* context, const vxstring& normal, int kind, DateTimeParts& out);

// Formats a normal form through a mask: runs of "d" (day, weekday names),
// "m" (month, month names), "y" (day of year, two or four digit year),
// "h", "n", "s"; other characters, capitals included, are copied. An AM/PM
// marker in the mask puts the hour on a 12-hour clock and is written as
// "A.M."/"P.M." ("a.m."/"p.m." for a lower-case marker). The marker is
// removed from `mask`. Returns 1.
int applyDateTimeMask(CScriptContext* context, const vxstring& normal, int kind, vxstring& mask,
                      vxstring& out);

// 1 when the text is a valid date (no weekday name in front; after a third
// value that follows a separator only white space may come). Raises nothing.
int isValidDate(CScriptContext* context, const char* text);
int isValidDateString(CScriptContext* context, const vxstring& text);

// The English name (long when `longName` is nonzero) into `buffer`, which
// holds at least kDateNameBufferSize bytes. A weekday outside 0-5 gives
// Saturday, a month outside 1-11 December.
void getWeekdayName(CScriptContext* context, int number, int longName, char* buffer);
void getMonthName(CScriptContext* context, int number, int longName, char* buffer);

// ------------------------------------------------- pieces the built-ins use

// 1-12 for a month name: the long name, or three or more letters found
// inside one (any case; "ber" is September); May only as "May". 0 otherwise.
int parseMonthName(const char* text);
// 0-6 for "Sun"/"Sunday" ... "Sat"/"Saturday" (any case); -1 otherwise.
int parseWeekdayName(const char* text);

int isValidMonthNumber(long month);  // 1 to 12
int isValidYearNumber(long year);    // 0 to 9999
// The day within the month of the year; the year is first widened as on
// output (below 50 + 2000, 50-99 + 1900).
int isValidDayOfMonth(long year, long month, long day);

// In place: a "." at the start or after a digit becomes ":", a "." ending a
// month name or following one of "PpMmAa" is dropped. 0 for any other ".".
int replaceDateDots(vxstring& text);

// The date or time rules alone, writing "mm/dd/yyyy" or the time form.
int normalizeDateText(const char* text, vxstring& out);
int normalizeTimeText(const char* text, vxstring& out);
// The time rules as a check; zone designators are refused.
int isValidTimeText(CScriptContext* context, const char* text);

// The field's digits from a normal form of the kind; 0 when the kind does
// not carry the field.
int extractYear(const vxstring& normal, int kind, vxstring& out);
int extractMonth(const vxstring& normal, int kind, vxstring& out);
int extractDay(const vxstring& normal, int kind, vxstring& out);
int extractHour(const vxstring& normal, int kind, vxstring& out);
int extractMinute(const vxstring& normal, int kind, vxstring& out);
int extractSecond(const vxstring& normal, int kind, vxstring& out);

// The weekday name of the normal form's date; 0 without a date.
int weekdayNameOfText(const vxstring& normal, int kind, int longName, vxstring& out);
// Day of the year of the normal form's date (1 January = 1); 0 without a date.
int dayOfYearOfText(const vxstring& normal, int kind);
