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

// Reads the Expires text of a cookie: a number of days from now, "Now"
// (a year back: the cookie is expired at once), "Never" (this day and time
// in 2035) or a date. Returns 1 for a future expiry, -1 for a past one
// (the text then holds the cookie date) and 0 when the text is none of
// these or its date cannot be read (text unchanged).
int parseCookieExpires(CScriptContext* context, vxstring& text);

// Keeps the request's COOKIE variables in step with a cookie just set:
// state above 0 stores the value under the name, else the name is removed.
// Returns 1.
int updateRequestCookie(CScriptContext* context, const char* upperName, const char* value,
                        int expiryState);

struct Instruction;
struct PrintLoopState;

// kelcookie: queues one "Set-Cookie:" line (name and value URL-encoded,
// path and domain with line breaks removed). 0 when an attribute fails, the
// name is empty or Expires cannot be read; no line is queued then.
int execKelCookie(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);
