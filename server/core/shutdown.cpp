#include "server/core/shutdown.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "server/core/base/process_locks.h"
#include "server/core/server_config.h"
#include "server/core/shared_vars_file.h"
#include "server/core/startup.h"
#include "server/data/client_state.h"
#include "server/net/mail_queue.h"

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

}  // namespace

void saveStateForStop() {
    pid_t gateway = gatewayPid;
    if (gateway > 0 && kill(gateway, SIGTERM) != 0)
        kill(gateway, SIGKILL);
    if (clientStateStore != nullptr)
        clientStateStore->shutdown();
    saveSharedVars(programDir);
    saveMailQueue();
}

void* shutdownThread(void*) {
    holdBusyCountWhenIdle();
    saveStateForStop();
    std::string address = hostSettings.serverAddress;
    freeServerConfig(true);
    if (!address.empty())
        sendSupervisorMessage(address.c_str(), "__READYDIE");
    // _exit: the other threads still run, and static destructors must not
    // pull the configuration or the locks away under them.
    std::fflush(nullptr);
    _exit(1);
}
