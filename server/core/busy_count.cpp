#include "server/core/busy_count.h"

#include <pthread.h>

#include <mutex>

#include "server/core/process_locks.h"

namespace {

int busyCount = 0;      // guarded by busyCountMutex
int reloadWaiting = 0;  // guarded by busyCountMutex
int stoppingFlag = 0;   // guarded by stoppingMutex

}  // namespace

void incBusyCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    ++busyCount;
}

void decBusyCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    --busyCount;
}

int getBusyCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    return busyCount;
}

int getBusyCountLocked() { return busyCount; }

void changeReloadWaiting(int delta) {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    reloadWaiting += delta;
}

int reloadWaitingCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    return reloadWaiting;
}

int busyNotWaitingForReload() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    return busyCount - reloadWaiting;
}

int isShuttingDown() {
    std::lock_guard<ProcessMutex> lock(stoppingMutex);
    return stoppingFlag;
}

void requestShutdown(int flag) {
    std::lock_guard<ProcessMutex> lock(stoppingMutex);
    stoppingFlag = flag;
    if (flag == 0)
        return;
    // Created directly rather than through startDetachedThread: it is the one
    // thread that must run even when no other can be started.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attributes, shutdownThread, nullptr);
    pthread_attr_destroy(&attributes);
}
