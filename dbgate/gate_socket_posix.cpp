#include "dbgate/gate_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

long gateSocketRecv(GateSocket socket, void* buffer, size_t length) {
    const int fd = static_cast<int>(socket);
    for (;;) {
        // Read at once; only a stream that has nothing yet and does not block
        // by itself is waited on.
        ssize_t n = read(fd, buffer, length);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, -1) < 0 && errno != EINTR)
            return -1;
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
