// What the gateway service needs of its platform: a service host, an event
// log, a profile reader, sockets, threads, the clock and the folder it was
// started from. The Win32 layer (win32/) sits on the service control
// manager, the event log, GetPrivateProfileStringA and WinSock; the Linux
// layer (gate_platform_linux.cpp) runs zarvdbgate in the foreground.
#pragma once

#include <ctime>
#include <string>

#include "dbgate/gate_socket.h"

// Service states and controls, numbered as the Win32 service host has them.
enum GateServiceState {
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7
};
enum GateServiceControl {
    kControlStop = 1,
    kControlPause = 2,
    kControlContinue = 3,
    kControlInterrogate = 4
};
// Controls accepted, as the Win32 service host has them.
constexpr int kAcceptStop = 1;
constexpr int kAcceptPauseContinue = 2;

// The status reported to the service host.
struct GateServiceStatus {
    int state = kServiceStopped;
    int controlsAccepted = 0;
    unsigned long win32ExitCode = 0;
    unsigned long checkpoint = 0;
    unsigned long waitHint = 0;
};

using GateControlHandler = void (*)(int control);
using GateThreadBody = void (*)(void* argument);

class GateServicePlatform {
public:
    virtual ~GateServicePlatform() = default;

    // Service host.
    virtual bool registerControlHandler(GateControlHandler handler) = 0;
    virtual bool reportStatus(const GateServiceStatus& status) = 0;
    // The stop event: manual reset, not signalled at creation.
    virtual bool createStopEvent() = 0;
    virtual void setStopEvent() = 0;
    virtual void waitStopEvent() = 0;
    virtual void closeStopEvent() = 0;
    // The system's last error code.
    virtual unsigned long lastError() = 0;
    // An error entry of the event log under "ZarvgateService", two strings.
    virtual void reportErrorEvent(const char* first, const char* second) = 0;

    // Sets the program folder and the log path (setGateLogPath on Windows).
    virtual void locateProgram() = 0;
    // The ODBC driver's path in the program folder.
    virtual std::string odbcDriverPath() = 0;
    // The configuration file as the profile reader is given it.
    virtual const char* profileFile() = 0;
    virtual int readProfile(const char* section, const char* key, char* buffer, int size,
                            const char* file) = 0;
    // Creates the mutex that serialises driver loading.
    virtual bool createLoaderMutex() = 0;

    // A TCP listener on every local address (standard-error lines on failure).
    virtual bool openListener(GateSocket* listener, int port, int backlog) = 0;
    // The next stream and its peer's address; false when accept failed.
    virtual bool acceptStream(GateSocket listener, GateSocket* stream, std::string* peer) = 0;
    virtual bool startThread(GateThreadBody body, void* argument) = 0;
    virtual std::tm localTime() = 0;
    virtual void printStderrLine(const char* text) = 0;
};

// The platform the service runs on; set once by the program's entry.
extern GateServicePlatform* gatePlatform;
