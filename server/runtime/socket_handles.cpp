/*
 * Keeps a process-wide set of socket descriptors under one mutex. Each operation takes the lock,
 * so registering, borrowing, unregistering and checking never interleave.
 */
#include "server/runtime/socket_handles.h"

#include <fcntl.h>

#include <mutex>
#include <set>

namespace {

std::mutex socketHandlesLock;  // guards socketHandles
std::set<int> socketHandles;

}  // namespace

void registerSocketHandle(int socket) {
    // Negative descriptors are never listed.
    if (socket < 0)
        return;
    std::lock_guard<std::mutex> guard(socketHandlesLock);
    socketHandles.insert(socket);
}

int borrowSocketHandle(int socket) {
    std::lock_guard<std::mutex> guard(socketHandlesLock);
    if (socketHandles.count(socket) == 0)
        return -1;
    // Duplicating under the lock means no unregister can come between the check and the duplicate.
    return fcntl(socket, F_DUPFD_CLOEXEC, 0);
}

int unregisterSocketHandle(int socket) {
    std::lock_guard<std::mutex> guard(socketHandlesLock);
    return socketHandles.erase(socket) > 0 ? 1 : 0;
}

int isSocketHandle(int socket) {
    std::lock_guard<std::mutex> guard(socketHandlesLock);
    return socketHandles.count(socket) > 0 ? 1 : 0;
}
