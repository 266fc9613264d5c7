#include "dbgate/gate_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

long gateSocketRecv(GateSocket socket, void* buffer, size_t length) {
    const int fd = static_cast<int>(socket);
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        ssize_t n = read(fd, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

long gateSocketSend(GateSocket socket, const void* bytes, size_t length) {
    const int fd = static_cast<int>(socket);
    for (;;) {
        // MSG_NOSIGNAL: a vanished peer is EPIPE, not a process-ending signal.
        ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOTSOCK)
            n = write(fd, bytes, length);
        return static_cast<long>(n);
    }
}

void gateSocketClose(GateSocket socket) {
    if (socket >= 0)
        close(static_cast<int>(socket));
}
