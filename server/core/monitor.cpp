/*
 * Serves the local monitor socket, where tools ask the server for its pid, busy level, identity
 * and readiness. monitorThread first starts loadSamplerThread, which every three seconds turns the
 * process's CPU share into the busy level kept under busyLevelMutex. It then accepts clients and
 * gives each one a detached session thread, up to kMostMonitorSessions open at once as counted in
 * openSessions. Refused connections are counted by RefusedMonitorSessions and logged at most once
 * a minute. The loop ends once the server is shutting down and its busy count is zero.
 */
#include "server/core/monitor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/times.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

#include "server/core/busy_count.h"
#include "server/core/comm_class.h"
#include "server/core/listener.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/front_end_settings.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/core/startup.h"

// Allocated and never freed, so it is not destroyed at static destruction.
std::string& monitorSocketPath = *new std::string("/tmp/zarvmonitor.sock");
int monitorIdleSeconds = 60;

namespace {

int busyLevel = 0;  // guarded by busyLevelMutex
// Raised by monitorThread before a session thread starts, lowered by that thread when it ends or
// by monitorThread when the start fails.
std::atomic<int> openSessions{0};

// Waits on the socket end after monitorIdleSeconds: a read or a write that
// does not move ends the session.
void limitSessionWaits(int socket) {
    timeval wait{};
    wait.tv_sec = monitorIdleSeconds;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
}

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

// Percent of the elapsed ticks spent in user CPU, or busyCount if that is larger: 150 of 300 ticks
// gives 50, but a busy count of 70 gives 70. Zero elapsed counts as 1 and negative CPU as 0.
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
        // An unchanged or wrapped clock gives 0, which computeBusyLevel turns into 1.
        long elapsed = end > start ? static_cast<long>(end - start) : 0;
        // Only user time is counted, not system time.
        long cpu = static_cast<long>(after.tms_utime - before.tms_utime);
        setBusyLevel(computeBusyLevel(elapsed, cpu, getBusyCount()));
    }
    return nullptr;
}

bool acceptMonitorClient(int listening, int* connection) {
    // poll, unlike select, works with a descriptor of any number.
    pollfd wait{listening, POLLIN, 0};
    // Waits without end; on a real failure errno is left for the caller's acceptErrorOf.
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
    // ReadPkt allocates the buffer, released below with std::free; a negative length ends the
    // session.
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
    // The pid is sent before any command is read.
    if (!sendMonitorNumber(socket, static_cast<int>(getpid())))
        return;
    for (;;) {
        if (stoppedAndIdle())
            return;
        std::string command;
        if (!readMonitorCommand(socket, command))
            return;
        int answer = 0;
        // Each known command is answered with a number; __SERVERINFO first sends the port, the
        // identity and the pid. Any other command ends the session.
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

std::string RefusedMonitorSessions::takeLine(Clock::time_point now) {
    // Says how many were refused since the last line, then resets the count and stamps the time.
    std::string line = "Warning: monitor connection(s) closed at once, " +
                       std::to_string(kMostMonitorSessions) +
                       " sessions being open already: " + std::to_string(sinceLastLine_) +
                       " since the last such line";
    lastLine_ = now;
    sinceLastLine_ = 0;
    return line;
}

std::string RefusedMonitorSessions::add(Clock::time_point now) {
    ++sinceLastLine_;
    // The first refusal is logged at once, since lastLine_ is still the epoch; later ones within a
    // minute are only counted.
    if (lastLine_ != Clock::time_point() && now - lastLine_ < std::chrono::minutes(1))
        return std::string();
    return takeLine(now);
}

std::string RefusedMonitorSessions::due(Clock::time_point now) {
    // Called by the monitor loop when its poll times out without a connection.
    if (sinceLastLine_ == 0 || now - lastLine_ < std::chrono::minutes(1))
        return std::string();
    return takeLine(now);
}

int RefusedMonitorSessions::millisUntilDue(Clock::time_point now) const {
    if (sinceLastLine_ == 0)
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        lastLine_ + std::chrono::minutes(1) - now);
    // The added millisecond keeps truncation from waking the poll just before the minute has
    // passed: 59999.4 ms left gives 59999 + 1 = 60000.
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

int monitorSessionCount() {
    return openSessions.load();
}

void* monitorSessionThread(void* argument) {
    int* holder = static_cast<int*>(argument);
    int socket = *holder;
    delete holder;
    // With timeouts set before the session starts, a peer that stalls frees its thread after
    // monitorIdleSeconds.
    limitSessionWaits(socket);
    serveMonitorSession(socket);
    close(socket);
    --openSessions;
    return nullptr;
}

void* monitorThread(void*) {
    // Without the sampler there is no monitor at all.
    if (startDetachedThread(loadSamplerThread, nullptr) == 0)
        return nullptr;
    int listening = -1;
    if (!openUnixListener(monitorSocketPath.c_str(), &listening, 1024, 0777))
        return nullptr;
    RefusedMonitorSessions refused;
    AcceptFailures failures("the monitor socket");
    auto logRefused = [](const std::string& line) {
        if (!line.empty())
            add_module_log(LOG_LEVEL_ERROR, "Monitor", line.c_str());
    };
    while (!stoppedAndIdle()) {
        // A count of refused connections left unsaid is said once its
        // minute has passed, also when no connection comes after it.
        int untilDue = refused.millisUntilDue(RefusedMonitorSessions::Clock::now());
        // Only while a count is pending: a poll that times out logs the due line and checks the
        // stop condition again.
        if (untilDue >= 0) {
            pollfd wait{listening, POLLIN, 0};
            if (poll(&wait, 1, untilDue) == 0) {
                logRefused(refused.due(RefusedMonitorSessions::Clock::now()));
                continue;
            }
        }
        int client = -1;
        if (!acceptMonitorClient(listening, &client)) {
            int error = errno;
            AcceptError kind = acceptErrorOf(error);
            if (kind == AcceptError::ListenerGone)
                break;
            // Out of descriptors, mostly: said and waited out, so that
            // monitoring comes back once descriptors are free.
            if (kind == AcceptError::Failure)
                failures.note(error);
            continue;
        }
        // Shutdown may have begun while accept waited.
        if (stoppedAndIdle()) {
            close(client);
            break;
        }
        if (openSessions.load() >= kMostMonitorSessions) {
            close(client);
            logRefused(refused.add(RefusedMonitorSessions::Clock::now()));
            continue;
        }
        // Counted before the thread starts, so a burst of connections cannot pass the cap; undone
        // when startDetachedThread reports 0.
        ++openSessions;
        int* argument = new int(client);
        if (startDetachedThread(monitorSessionThread, argument) == 0) {
            --openSessions;
            delete argument;
            close(client);
        }
    }
    close(listening);
    return nullptr;
}
