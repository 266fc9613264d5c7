#include "server/core/monitor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "server/core/busy_count.h"
#include "server/core/comm_class.h"
#include "server/core/listener.h"
#include "server/core/base/locks.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/front_end_settings.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/core/startup.h"

std::string monitorSocketPath = "/tmp/zarvmonitor.sock";

namespace {

int busyLevel = 0;  // guarded by busyLevelMutex

bool stoppedAndIdle() {
    return isShuttingDown() != 0 && getBusyCount() == 0;
}

}  // namespace

void setBusyLevel(int level) {
    std::lock_guard<ProcessMutex> lock(busyLevelMutex);
    busyLevel = level;
}

int getBusyLevel() {
    std::lock_guard<ProcessMutex> lock(busyLevelMutex);
    return busyLevel;
}

int computeBusyLevel(long elapsedTicks, long cpuTicks, int busyCount) {
    if (elapsedTicks <= 0)
        elapsedTicks = 1;
    if (cpuTicks < 0)
        cpuTicks = 0;
    long share = cpuTicks * 100 / elapsedTicks;
    return share > busyCount ? static_cast<int>(share) : busyCount;
}

void* loadSamplerThread(void*) {
    for (;;) {
        tms before{}, after{};
        clock_t start = times(&before);
        sleep(3);
        clock_t end = times(&after);
        long elapsed = end > start ? static_cast<long>(end - start) : 0;
        long cpu = static_cast<long>(after.tms_utime - before.tms_utime);
        setBusyLevel(computeBusyLevel(elapsed, cpu, getBusyCount()));
    }
    return nullptr;
}

bool acceptMonitorClient(int listening, int* connection) {
    // poll, unlike select, works with a descriptor of any number.
    pollfd wait{listening, POLLIN, 0};
    while (poll(&wait, 1, -1) <= 0) {
        if (errno != EINTR && errno != EAGAIN)
            return false;
    }
    int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return false;
    *connection = client;
    return true;
}

bool readMonitorCommand(int socket, std::string& command) {
    commClass channel;
    char* buffer = nullptr;
    int length = channel.ReadPkt(socket, &buffer, kCommSmallCap);
    if (length < 0)
        return false;
    command.assign(buffer, static_cast<size_t>(length));
    std::free(buffer);
    return true;
}

bool sendMonitorText(int socket, const char* text) {
    commClass channel;
    return channel.WritePkt(socket, text) == 1;
}

bool sendMonitorNumber(int socket, int number) {
    return sendMonitorText(socket, std::to_string(number).c_str());
}

void serveMonitorSession(int socket) {
    if (!sendMonitorNumber(socket, static_cast<int>(getpid())))
        return;
    for (;;) {
        if (stoppedAndIdle())
            return;
        std::string command;
        if (!readMonitorCommand(socket, command))
            return;
        int answer = 0;
        if (command == "__BUSYLEVEL") {
            answer = getBusyLevel();
        } else if (command == "__SERVERINFO") {
            // Before the first configuration load the identity is the
            // default "00000000".
            std::string identity = loadBalanceSettings.ServerIdentity;
            if (!sendMonitorNumber(socket, frontEndSettings.ZarvServerPort) ||
                !sendMonitorText(socket, identity.c_str()) ||
                !sendMonitorNumber(socket, static_cast<int>(getpid())))
                return;
            answer = getBusyLevel();
        } else if (command == "__READY") {
            answer = readyFlag.load() != 0 ? 1 : 0;
        } else {
            return;
        }
        if (!sendMonitorNumber(socket, answer))
            return;
    }
}

void* monitorSessionThread(void* argument) {
    int* holder = static_cast<int*>(argument);
    int socket = *holder;
    delete holder;
    serveMonitorSession(socket);
    close(socket);
    return nullptr;
}

void* monitorThread(void*) {
    if (startDetachedThread(loadSamplerThread, nullptr) == 0)
        return nullptr;
    int listening = -1;
    if (!openUnixListener(monitorSocketPath.c_str(), &listening, 1024, 0777))
        return nullptr;
    while (!stoppedAndIdle()) {
        int client = -1;
        if (!acceptMonitorClient(listening, &client))
            break;
        if (stoppedAndIdle()) {
            close(client);
            break;
        }
        int* argument = new int(client);
        if (startDetachedThread(monitorSessionThread, argument) == 0) {
            delete argument;
            close(client);
        }
    }
    close(listening);
    return nullptr;
}
