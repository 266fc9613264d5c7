/*
 * Wraps poll for one socket so that a wait broken by a signal resumes rather than failing.
 */
#include "server/core/socket_wait.h"

#include <poll.h>

#include <cerrno>

int waitFor(int socket, short events, int seconds) {
    pollfd entry{socket, events, 0};
    for (;;) {
        int ready = poll(&entry, 1, seconds * 1000);
        if (ready > 0)
            return 1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        // Only EINTR loops; each retry waits the full `seconds` again.
        if (errno != EINTR)
            return -1;
    }
}
