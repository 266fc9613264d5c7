#include "server/core/shutdown.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "server/core/base/process_locks.h"
#include "server/core/config_lifecycle.h"
#include "server/core/settings/host_settings.h"
#include "server/core/startup.h"

namespace {

// Waits until no request is in progress and returns holding the busy-count
// mutex: from here on no request, scheduled run or cleanup run can start or
// end until the process has gone.
void holdBusyCountWhenIdle() {
    for (;;) {
        busyCountMutex.lock();
        if (closeBusyGateWhenIdle())
            return;
        busyCountMutex.unlock();
        sleep(1);
    }
}

// What the stop saves, set once by the start-up wiring (setStopSaver)
// before any thread starts, then only read; null until then, when the stop
// saves nothing.
void (*stopSaver)() = nullptr;

}  // namespace

void setStopSaver(void (*saver)()) {
    stopSaver = saver;
}

void* shutdownThread(void*) {
    holdBusyCountWhenIdle();
    if (stopSaver != nullptr)
        stopSaver();
    std::string address = hostSettings.serverAddress;
    freeServerConfig(true);
    if (!address.empty())
        sendSupervisorMessage(address.c_str(), "__READYDIE");
    // _exit: the other threads still run, and static destructors must not
    // pull the configuration or the locks away under them.
    std::fflush(nullptr);
    _exit(1);
}
