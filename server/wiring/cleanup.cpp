/*
 * Runs the periodic cleanup: the thread waits out the cycle in 4-second sleeps, then makes one
 * run, counted as busy, that purges idle scripts and the client-state store.
 */
#include "server/wiring/cleanup.h"

#include <unistd.h>

#include "server/compiler/script_cache.h"
#include "server/core/busy_count.h"
#include "server/core/base/log.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/client_state.h"

int cleanupWaitSeconds(int cycle) {
    return cycle < 0 ? 7200 : cycle;
}

bool runCleanupOnce() {
    if (isShuttingDown())
        return false;
    incBusyCount();
    // Checked again once counted, so a stop that began just before the increment gets no run.
    if (isShuttingDown()) {
        decBusyCount();
        return false;
    }
    add_module_log(3, nullptr, "Info: Activate the cleanup thread");
    purgeIdleScripts();
    if (clientStateStore != nullptr)
        clientStateStore->cleanup();
    decBusyCount();
    add_module_log(3, nullptr, "Info: Finish the cleanup thread");
    return true;
}

void* cleanupThread(void*) {
    for (;;) {
        // Read before each wait: a reload's new cycle applies to the next one.
        int wait = cleanupWaitSeconds(clientStateSettings.CleanupCycle);
        // Whole steps round the wait up: a cycle of 10 sleeps 12 s, and 0 sleeps not at all.
        for (int waited = 0; waited < wait; waited += 4) {
            if (isShuttingDown())
                return nullptr;
            sleep(4);
        }
        if (!runCleanupOnce())
            return nullptr;
    }
}
