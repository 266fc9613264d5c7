// The cleanup thread: every [ClientVar] CleanupCycle seconds it drops idle
// compiled scripts and purges expired clients and sessions.
#pragma once

// The wait before the next run: a negative cycle counts as 7200 s; 0 runs
// cleanup after cleanup.
int cleanupWaitSeconds(int cycle);
// One run, counted as a busy request; false when the server is stopping.
bool runCleanupOnce();
// Thread body: waits in 4-second steps (the cycle read anew before each
// wait), runs, and ends once the server is stopping.
void* cleanupThread(void* unused);
