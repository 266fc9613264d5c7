/*
 * Both readings go through localtime_r, which fills only the caller's record.
 */
#include "server/core/base/local_time.h"

struct tm* getLocalTimeNow(struct tm* out) {
    time_t now = time(nullptr);
    localtime_r(&now, out);
    return out;
}

int toLocalTime(const time_t* when, struct tm* out) {
    localtime_r(when, out);
    return 1;
}
