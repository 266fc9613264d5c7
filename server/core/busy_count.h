#pragma once

// The number of requests in progress and the stopping flag, on which the
// orderly stop rests. The count is an atomic; busyCountMutex lets the stop
// thread hold new requests back, and the stopping flag lives under its own
// mutex.

void incBusyCount();
void decBusyCount();
int getBusyCount();
// For the stop thread, which holds busyCountMutex: true when no request is
// busy, and from then on every request that would start waits on the mutex;
// false (nothing held back) while requests are busy.
bool closeBusyGateWhenIdle();

// For a reload, with busyCountMutex held by the caller: closes the gate, so
// that a request that would start waits on the mutex, and gives the busy
// count and the number of requests waiting to reload as they stand behind
// it. The caller reloads while it holds the mutex, or opens the gate again.
struct BusyAtGate {
    int busy;
    int reloadWaiting;
};
BusyAtGate closeBusyGate();
// Caller holds busyCountMutex: requests may start again.
void openBusyGate();

// Requests waiting in reloadWhenIdle, counted under the busy-count mutex
// together with the busy count they are compared with.
void changeReloadWaiting(int delta);
// The same with busyCountMutex already held by the caller.
void changeReloadWaitingLocked(int delta);
int reloadWaitingCount();

// Sets the stopping flag; a non-zero flag also starts the stop thread, which
// waits until no request is busy, keeps the busy-count mutex so that none can
// start, tells the supervisor "__READYDIE" and ends the process with status 1.
void requestShutdown(int flag);

// The stopping flag, polled by the listener and the long-running threads.
int isShuttingDown();

// Body of the stop thread (shutdown.cpp).
void* shutdownThread(void* unused);
