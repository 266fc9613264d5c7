/*
 * Implements the service platform for a foreground Linux process. Status reports and error events
 * become log and standard-error lines, and the stop event is a flag under a mutex with a condition
 * variable. Files are looked up in the folder the program was started from, which the constructor
 * resolves once for locateProgram, odbcDriverPath and readProfile. Listening, accepting and
 * threads map to POSIX sockets and std::thread.
 */
#include "dbgate/service/gate_platform_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "dbgate/service/gate_service.h"
#include "server/core/base/ini_file.h"
#include "server/core/listener.h"

// Numbers outside 1 to 7 give "SERVICE_UNKNOWN".
const char* gateServiceStateName(int state) {
    switch (state) {
        case kServiceStopped:
            return "SERVICE_STOPPED";
        case kServiceStartPending:
            return "SERVICE_START_PENDING";
        case kServiceStopPending:
            return "SERVICE_STOP_PENDING";
        case kServiceRunning:
            return "SERVICE_RUNNING";
        case kServiceContinuePending:
            return "SERVICE_CONTINUE_PENDING";
        case kServicePausePending:
            return "SERVICE_PAUSE_PENDING";
        case kServicePaused:
            return "SERVICE_PAUSED";
        default:
            return "SERVICE_UNKNOWN";
    }
}

LinuxGatePlatform::LinuxGatePlatform(const char* argv0) {
    std::string program = argv0 != nullptr ? argv0 : "";
    size_t slash = program.rfind('/');
    // For example, "./bin/zarvdbgate" gives "./bin" and "zarvdbgate" gives ".". "/zarvdbgate"
    // gives an empty prefix, which becomes "/".
    std::string folder = slash == std::string::npos ? "." : program.substr(0, slash);
    if (folder.empty())
        folder = "/";
    char resolved[PATH_MAX];
    // The folder is made absolute when realpath succeeds; otherwise the unresolved text is kept.
    folder_ = realpath(folder.c_str(), resolved) != nullptr ? resolved : folder;
}

bool LinuxGatePlatform::registerControlHandler(GateControlHandler) {
    // Nothing to register: the handler is not stored, and returning success lets serviceMain go
    // on.
    return true;
}

bool LinuxGatePlatform::reportStatus(const GateServiceStatus& status) {
    std::string line = std::string("Info: ") + kGateServiceName + " reports " +
                       gateServiceStateName(status.state) + ", checkpoint " +
                       std::to_string(status.checkpoint);
    writeGateLog(kGateLogSource, line.c_str());
    return true;
}

bool LinuxGatePlatform::createStopEvent() {
    std::lock_guard<std::mutex> hold(stopMutex_);
    // Resets the flag, so an earlier stop does not end the next wait.
    stopped_ = false;
    return true;
}

void LinuxGatePlatform::setStopEvent() {
    std::lock_guard<std::mutex> hold(stopMutex_);
    stopped_ = true;
    stopSignal_.notify_all();
}

void LinuxGatePlatform::waitStopEvent() {
    std::unique_lock<std::mutex> hold(stopMutex_);
    // The predicate covers a stop set before the wait starts, as well as spurious wake-ups.
    stopSignal_.wait(hold, [this] { return stopped_; });
}

unsigned long LinuxGatePlatform::lastError() {
    return static_cast<unsigned long>(errno);
}

void LinuxGatePlatform::reportErrorEvent(const char* first, const char* second) {
    printStderrLine(first);
    printStderrLine(second);
    writeGateLog(kGateServiceName, (std::string(first) + " " + second).c_str());
}

void LinuxGatePlatform::locateProgram() {
    setGateFolder(folder_, folder_ + "/zarvdbgate.log");
}

std::string LinuxGatePlatform::odbcDriverPath() {
    return folder_ + "/zarv_odbc.so";
}

int LinuxGatePlatform::readProfile(const char* section, const char* key, char* buffer, int size,
                                   const char* file) {
    // A bare file name is the program folder's, as Windows looks for it in
    // a folder of its own.
    std::string path = file;
    // For example, "zarvdbgate.ini" becomes the folder plus "/zarvdbgate.ini". Any path with a
    // slash, relative ones included, is used as given.
    if (path.find('/') == std::string::npos)
        path = folder_ + "/" + path;
    return getIniValue(section, key, "", buffer, size, path.c_str());
}

bool LinuxGatePlatform::openListener(GateSocket* listener, int port, int backlog) {
    // A port the configuration got wrong is refused, not cut to 16 bits.
    TcpListenStep failed = TCP_LISTEN_BIND;
    // failed starts at the bind step, so a refused port such as 70000 prints the "IP Bind" line.
    int s = port < 0 || port > 65535 ? -1 : openTcpListenerSocket(port, backlog, &failed);
    *listener = s >= 0 ? s : kNoGateSocket;
    if (failed == TCP_LISTEN_SOCKET && s < 0)
        printStderrLine("Can't start server : IP Socket ");
    if (failed == TCP_LISTEN_BIND && s < 0)
        printStderrLine("Can't start server : IP Bind ");
    return s >= 0;
}

bool LinuxGatePlatform::acceptStream(GateSocket listener, GateSocket* stream, std::string* peer) {
    for (;;) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int s = accept4(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&address), &length,
                        SOCK_CLOEXEC);
        // An interrupted call, or a connection dropped before it was accepted, is retried rather
        // than ending the accept loop.
        if (s < 0 && (errno == EINTR || errno == ECONNABORTED))
            continue;
        if (s < 0)
            return false;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        *peer = text;
        *stream = s;
        return true;
    }
}

bool LinuxGatePlatform::startThread(GateThreadBody body, void* argument) {
    try {
        // The thread is detached and nothing joins it, so the body owns its argument. std::thread
        // throws when no thread can start, and that becomes false.
        std::thread(body, argument).detach();
        return true;
    } catch (...) {
        return false;
    }
}

std::tm LinuxGatePlatform::localTime() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // localtime_r is used because several threads write log lines at once.
    localtime_r(&now, &parts);
    return parts;
}

void LinuxGatePlatform::printStderrLine(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}
