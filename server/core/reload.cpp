#include "server/core/reload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "server/core/busy_count.h"
#include "server/core/process_locks.h"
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
    if (clientStateStore != nullptr) clientStateStore->refreshVars(nullptr, nullptr);
    connectAllDataSources();
    serverConfig.configReady = true;
}

}  // namespace

int reloadIfIdle(int limit) {
    std::lock_guard<ProcessMutex> lock(configMutex);
    if (getBusyCount() > limit) return 0;
    reloadConfiguration();
    return 1;
}

int reloadWaiterCount() { return reloadWaitingCount(); }

int reloadWhenIdle(int limit) {
    changeReloadWaiting(1);
    for (;;) {
        if (busyNotWaitingForReload() <= limit - 1) {
            std::lock_guard<ProcessMutex> lock(configMutex);
            reloadConfiguration();
            break;
        }
        sleep(limit == 0 ? 2 : 1);
    }
    changeReloadWaiting(-1);
    return 1;
}
