// The orderly stop ("__STOP"): the stop thread itself is declared with the
// busy count it rests on (busy_count.h). It waits until no request is in
// progress and keeps the busy-count mutex so that none can start, stops the
// gateway child, writes the client state, the shared variables and the mail
// queue, tells the supervisor "__READYDIE" and ends the process with 1.
#pragma once

#include "server/core/busy_count.h"

// What the stop thread calls once nothing runs: everything that is saved at
// an orderly stop, in order (the process exits afterwards). The start-up
// wiring sets it (server/wiring/), once, before any thread starts.
void setStopSaver(void (*saver)());
