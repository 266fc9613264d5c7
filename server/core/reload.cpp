#include "server/core/reload.h"

#include <unistd.h>

#include <mutex>

#include "server/core/busy_count.h"
#include "server/core/base/process_locks.h"

namespace {

// What the reload does behind the closed gate, set once by the start-up
// wiring (setConfigurationReloader) before any thread starts, then only
// read; null until then, when a reload only closes and opens the gate.
void (*configurationReloader)() = nullptr;

// With the configuration mutex held: closes the start gate and, when
// `enough` says the requests behind it allow, reloads with the gate still
// closed. The reload clears the configuration to its defaults before it
// reads the file again, so no request may run or start meanwhile, and one
// that waits to reload leaves the waiters before the gate opens: another
// waiter must then see it busy until its request ends.
template <typename Enough>
bool reloadBehindClosedGate(Enough enough, bool leavesWaiters) {
    std::lock_guard<ProcessMutex> gate(busyCountMutex);
    bool reloads = enough(closeBusyGate());
    if (reloads) {
        if (configurationReloader != nullptr)
            configurationReloader();
        if (leavesWaiters)
            changeReloadWaitingLocked(-1);
    }
    openBusyGate();
    return reloads;
}

}  // namespace

int reloadIfIdle(int limit) {
    std::lock_guard<ProcessMutex> lock(configMutex);
    return reloadBehindClosedGate([limit](BusyAtGate at) { return at.busy <= limit; }, false) ? 1
                                                                                              : 0;
}

void setConfigurationReloader(void (*reloader)()) {
    configurationReloader = reloader;
}

int reloadWaiterCount() {
    return reloadWaitingCount();
}

int reloadWhenIdle(int limit) {
    changeReloadWaiting(1);
    auto othersIdle = [limit](BusyAtGate at) { return at.busy - at.reloadWaiting <= limit - 1; };
    for (;;) {
        {
            std::lock_guard<ProcessMutex> lock(configMutex);
            if (reloadBehindClosedGate(othersIdle, true))
                return 1;
        }
        sleep(limit == 0 ? 2 : 1);
    }
}
