// Cookies and the texts they carry: the HTTP date of an expiry, the time
// spans other tags give in days, hours, minutes and seconds, and the run-time
// side of kelcookie.
#pragma once

#include "common/vxstring.h"

class CScriptContext;

// The cookie date of a local time: "Friday, 31 Dec 2010 22:59:59 GMT" (the
// long weekday name, day, short month, year, time in UTC). Month is 1-12.
// A year above 2035 is written as 2035. Returns 1, or 0 when the year lies
// below 1900 or the time cannot be converted (out is then untouched).
int formatCookieDate(CScriptContext* context, int year, int month, int day, int hour, int minute,
                     int second, vxstring& out);

// A time span in seconds from "s", "m,s", "h,m,s" or "d,h,m,s". Each part
// is read as a decimal number from its start (a part that is no number
// counts 0). Returns 1, or 0 (seconds untouched) for four or more commas.
// Huge values saturate instead of wrapping.
int parseTimeSpan(CScriptContext* context, const char* text, long& seconds);
