#include "server/core/reload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "server/core/busy_count.h"
#include "server/core/base/process_locks.h"
#include "server/core/server_config.h"
#include "server/data/client_state.h"
#include "server/data/datasource.h"
#include "server/data/db_gateway.h"

namespace {

// The reload itself; the caller holds the configuration mutex.
void reloadConfiguration() {
    serverConfig.configReady = false;
    struct stat status;
    if (stat(configFilePath.c_str(), &status) == 0) {
        freeServerConfig(false);
        loadServerConfig(false);
    }
    if (clientStateStore != nullptr)
        clientStateStore->refreshVars(nullptr, nullptr);
    connectAllDataSources();
    serverConfig.configReady = true;
}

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
        reloadConfiguration();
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
