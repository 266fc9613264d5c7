/*
 * Reads the calling thread's processor time and returns it as microseconds, or 0 when the clock
 * cannot be read.
 */
#include "server/core/base/cpu_clock.h"

#include <ctime>

long threadCpuClock() {
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0;
    // Seconds times a million plus nanoseconds over 1000, the remainder dropped: 2 s and 1500 ns
    // give 2000001.
    return static_cast<long>(now.tv_sec) * 1000000L + now.tv_nsec / 1000;
}
