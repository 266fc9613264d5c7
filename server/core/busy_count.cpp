#include "server/core/busy_count.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "server/core/base/process_locks.h"

namespace {

// Every request raises and lowers the busy count: an atomic, so that the
// workers do not queue on a lock for it. busyCountMutex still closes the
// gate for the stop thread and for a reload: while one holds the mutex with
// `startGate` set, a request that would start waits on the mutex (for ever,
// once the stop thread has found the server idle; until the reload is done
// otherwise), as it did when the count itself lived under the mutex.
std::atomic<int> busyCount{0};
std::atomic<bool> startGate{false};  // written under busyCountMutex
int reloadWaiting = 0;               // guarded by busyCountMutex
int stoppingFlag = 0;                // guarded by stoppingMutex

}  // namespace

void incBusyCount() {
    ++busyCount;
    if (!startGate.load())
        return;
    // The stop thread or a reload is looking at the count: this start waits
    // until it has decided. Either it saw the raised count and lets requests
    // go on, or it keeps the mutex (until exit, or until the reload is done).
    --busyCount;
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    ++busyCount;
}

void decBusyCount() {
    --busyCount;
}

int getBusyCount() {
    return busyCount.load();
}

BusyAtGate closeBusyGate() {
    // The caller holds busyCountMutex. The gate is set before the count is
    // read and a start raises the count before it reads the gate, so a
    // start that the caller misses waits on the mutex.
    startGate = true;
    return BusyAtGate{busyCount.load(), reloadWaiting};
}

void openBusyGate() {
    startGate = false;
}

bool closeBusyGateWhenIdle() {
    if (closeBusyGate().busy == 0)
        return true;
    openBusyGate();
    return false;
}

void changeReloadWaiting(int delta) {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    changeReloadWaitingLocked(delta);
}

void changeReloadWaitingLocked(int delta) {
    reloadWaiting += delta;
}

int reloadWaitingCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    return reloadWaiting;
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
