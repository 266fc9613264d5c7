#pragma once

// The number of requests in progress and the stopping flag, on which the
// orderly stop rests. Both live under their own process-wide mutex.

void incBusyCount();
void decBusyCount();
int getBusyCount();
// The count read by a caller that holds busyCountMutex (the stop thread).
int getBusyCountLocked();

// Requests waiting in reloadWhenIdle, counted under the busy-count mutex
// together with the busy count they are compared with.
void changeReloadWaiting(int delta);
int reloadWaitingCount();
// Busy requests that are not themselves waiting to reload.
int busyNotWaitingForReload();

// Sets the stopping flag; a non-zero flag also starts the stop thread, which
// waits until no request is busy, keeps the busy-count mutex so that none can
// start, tells the supervisor "__READYDIE" and ends the process with status 1.
void requestShutdown(int flag);

// The stopping flag, polled by the listener and the long-running threads.
int isShuttingDown();

// Body of the stop thread (shutdown.cpp).
void* shutdownThread(void* unused);
