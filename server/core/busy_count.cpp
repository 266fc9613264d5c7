#include "server/core/busy_count.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "server/core/process_locks.h"
#include "server/core/server_config.h"
#include "server/core/startup.h"
#include "server/data/data_seams.h"
#include "server/net/mail_queue_seams.h"

namespace {

int busyCount = 0;      // guarded by busyCountMutex
int stoppingFlag = 0;   // guarded by stoppingMutex

}  // namespace

void incBusyCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    ++busyCount;
}

void decBusyCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    --busyCount;
}

int getBusyCount() {
    std::lock_guard<ProcessMutex> lock(busyCountMutex);
    return busyCount;
}

int isShuttingDown() {
    std::lock_guard<ProcessMutex> lock(stoppingMutex);
    return stoppingFlag;
}

void requestShutdown(int flag) {
    std::lock_guard<ProcessMutex> lock(stoppingMutex);
    stoppingFlag = flag;
    if (flag == 0)
        return;
    // Created directly rather than through startDetachedThread: it is the one
    // thread that must run even when no other can be started.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    pthread_create(&thread, &attributes, shutdownThread, nullptr);
    pthread_attr_destroy(&attributes);
}

void* shutdownThread(void*) {
    // Wait until no request is in progress, then keep the busy-count mutex so
    // that none can start or end until the process has gone.
    for (;;) {
        busyCountMutex.lock();
        if (busyCount == 0)
            break;
        busyCountMutex.unlock();
        sleep(1);
    }
    pid_t gateway = gatewayPid;
    if (gateway > 0 && kill(gateway, SIGTERM) != 0)
        kill(gateway, SIGKILL);
    if (clientStateStore != nullptr)
        clientStateStore->shutdown();
    saveMailQueue();
    std::string address = serverConfig.serverAddress;
    freeServerConfig(true);
    if (!address.empty())
        sendSupervisorMessage(address.c_str(), "__READYDIE");
    // _exit: the other threads still run, and static destructors must not
    // pull the configuration or the locks away under them.
    std::fflush(nullptr);
    _exit(1);
}
