#include "server/core/refusal_close.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// Waits up to `millis` for input (or the peer's close); interrupted waits
// resume with what is left of the time.
bool inputWithin(int socket, int millis) {
    pollfd entry{socket, POLLIN, 0};
    for (;;) {
        int ready = poll(&entry, 1, millis);
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

void drainInput(int socket, const RefusalDrainBounds& bounds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounds.millis);
    char scratch[16384];
    size_t drained = 0;
    while (drained < bounds.bytes) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !inputWithin(socket, static_cast<int>(left)))
            return;
        ssize_t n =
            recv(socket, scratch, std::min(sizeof scratch, bounds.bytes - drained), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return;  // the front end closed, or the connection broke
        drained += static_cast<size_t>(n);
    }
}

}  // namespace

void closeAfterRefusal(int socket, RefusalDrainBounds bounds) {
    if (inputWithin(socket, 0)) {
        shutdown(socket, SHUT_WR);
        drainInput(socket, bounds);
    }
    close(socket);
}
