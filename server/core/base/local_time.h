// The clock readings shared by the log, the scheduler, the script cache and
// the date built-ins. Thread-safe: the calendar record is the caller's.
#pragma once

#include <ctime>

// The current local time into `out`; returns `out`.
struct tm* getLocalTimeNow(struct tm* out);

// The local time of `*when` into `out`; returns 1.
int toLocalTime(const time_t* when, struct tm* out);
