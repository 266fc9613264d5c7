/*
 * Implements the gateway service's platform calls on Windows and starts the service under the
 * service control manager. gateMain installs one static Win32GatePlatform as gatePlatform and
 * gives the dispatcher a table whose entry, serviceMainEntry, runs serviceMain. Control codes then
 * reach the handler stored by registerControlHandler through serviceControlEntry. The status
 * handle and the stop event live in the platform object, and the loader mutex is a global. So
 * registerControlHandler must come before reportStatus, createStopEvent before the event is set or
 * waited on, and createLoaderMutex before any driver load.
 */
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "dbgate/service/gate_platform.h"
#include "dbgate/service/gate_service.h"
#include "dbgate/service/win32/gate_win32.h"

HANDLE gateLoaderMutex = nullptr;

namespace {

// Shared by registerControlHandler and serviceControlEntry. It is set before the handle is
// registered, so the first control code already finds it.
GateControlHandler controlHandler = nullptr;

void WINAPI serviceControlEntry(DWORD control) {
    if (controlHandler != nullptr)
        controlHandler(static_cast<int>(control));
}

void WINAPI serviceMainEntry(DWORD, LPSTR*) {
    serviceMain();
}

// WSAStartup for version 1.1; any other version granted is refused.
bool initWinsock() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
        return false;
    if (LOBYTE(data.wVersion) != 1 || HIBYTE(data.wVersion) != 1) {
        // Balances the WSAStartup that succeeded but granted the wrong version.
        WSACleanup();
        return false;
    }
    return true;
}

struct ThreadStart {
    GateThreadBody body;
    void* argument;
};

DWORD WINAPI threadEntry(LPVOID start) {
    // The block is copied and freed before the body runs, because only this thread still holds it
    // once startThread has returned.
    ThreadStart run = *static_cast<ThreadStart*>(start);
    delete static_cast<ThreadStart*>(start);
    run.body(run.argument);
    return 0;
}

class Win32GatePlatform : public GateServicePlatform {
public:
    bool registerControlHandler(GateControlHandler handler) override {
        controlHandler = handler;
        statusHandle_ = RegisterServiceCtrlHandlerA(kGateServiceName, serviceControlEntry);
        return statusHandle_ != nullptr;
    }
    bool reportStatus(const GateServiceStatus& status) override {
        SERVICE_STATUS s{};
        s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        // The state is passed on as a number, so GateServiceStatus values must already be the
        // SERVICE_* state codes; controls bits other than the two mapped here are dropped.
        s.dwCurrentState = static_cast<DWORD>(status.state);
        s.dwControlsAccepted =
            ((status.controlsAccepted & kAcceptStop) ? SERVICE_ACCEPT_STOP : 0) |
            ((status.controlsAccepted & kAcceptPauseContinue) ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
        s.dwWin32ExitCode = status.win32ExitCode;
        s.dwServiceSpecificExitCode = 0;
        s.dwCheckPoint = status.checkpoint;
        s.dwWaitHint = status.waitHint;
        return SetServiceStatus(statusHandle_, &s) != 0;
    }
    bool createStopEvent() override {
        // Manual reset, initially unset: once set it stays signalled, so every waiter and any
        // later waitStopEvent returns at once.
        stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        return stopEvent_ != nullptr;
    }
    void setStopEvent() override {
        if (stopEvent_ != nullptr)
            SetEvent(stopEvent_);
    }
    void waitStopEvent() override { WaitForSingleObject(stopEvent_, INFINITE); }
    void closeStopEvent() override {
        if (stopEvent_ != nullptr)
            CloseHandle(stopEvent_);
        stopEvent_ = nullptr;
    }
    unsigned long lastError() override { return GetLastError(); }
    void reportErrorEvent(const char* first, const char* second) override {
        // The event source is opened and closed for each report; if it cannot be opened, the
        // report is dropped silently.
        HANDLE source = RegisterEventSourceA(nullptr, kGateServiceName);
        if (source == nullptr)
            return;
        const char* strings[2] = {first, second};
        ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr);
        DeregisterEventSource(source);
    }
    void locateProgram() override { setGateLogPath(GetCommandLineA()); }
    std::string odbcDriverPath() override { return gateProgramDir + "\\zarv_odbc.dll"; }
    // The bare name: Windows looks for it in its own folder.
    const char* profileFile() override { return "zarvdbgate.ini"; }
    int readProfile(const char* section, const char* key, char* buffer, int size,
                    const char* file) override {
        // With "" as the default, a missing key or section leaves an empty string and returns 0;
        // otherwise the count excludes the terminating null.
        return static_cast<int>(
            GetPrivateProfileStringA(section, key, "", buffer, static_cast<DWORD>(size), file));
    }
    // Default security, not inherited by child processes.
    bool createLoaderMutex() override {
        gateLoaderMutex = CreateMutexA(nullptr, FALSE, nullptr);
        return gateLoaderMutex != nullptr;
    }
    bool openListener(GateSocket* listener, int port, int backlog) override {
        *listener = kNoGateSocket;
        // Each listener start begins WinSock again; a failed start leaves *listener as
        // kNoGateSocket.
        if (!initWinsock())
            return false;
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            printStderrLine("Can't start server : IP Socket ");
            return false;
        }
        BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
        // An l_onoff of 0 turns lingering off, so closesocket returns at once and the 60 is
        // unused.
        linger off{0, 60};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Listens on every IPv4 interface.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<u_short>(port));
        if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == SOCKET_ERROR) {
            printStderrLine("Can't start server : IP Bind ");
            closesocket(s);
            return false;
        }
        if (listen(s, backlog) == SOCKET_ERROR) {
            closesocket(s);
            return false;
        }
        *listener = static_cast<GateSocket>(s);
        return true;
    }
    bool acceptStream(GateSocket listener, GateSocket* stream, std::string* peer) override {
        sockaddr_in address{};
        int length = sizeof address;
        SOCKET s =
            accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(&address), &length);
        // On failure, stream and peer are left as they were; on success the static text from
        // inet_ntoa is copied into peer at once.
        if (s == INVALID_SOCKET)
            return false;
        *peer = inet_ntoa(address.sin_addr);
        *stream = static_cast<GateSocket>(s);
        return true;
    }
    bool startThread(GateThreadBody body, void* argument) override {
        auto* start = new ThreadStart{body, argument};
        // If the thread cannot start, threadEntry never runs, so the start block is freed here.
        HANDLE thread = CreateThread(nullptr, 0, threadEntry, start, 0, nullptr);
        if (thread == nullptr) {
            delete start;
            return false;
        }
        // Closing the handle does not stop the thread, and nothing joins it.
        CloseHandle(thread);
        return true;
    }
    std::tm localTime() override {
        std::time_t now = std::time(nullptr);
        std::tm parts{};
        // If localtime_s fails, the zeroed parts are returned.
        localtime_s(&parts, &now);
        return parts;
    }
    void printStderrLine(const char* text) override { std::fprintf(stderr, "%s\n", text); }

private:
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    HANDLE stopEvent_ = nullptr;
};

}  // namespace

int gateMain() {
    // Static, so the platform outlives every call the service's threads make through gatePlatform.
    static Win32GatePlatform platform;
    gatePlatform = &platform;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>(kGateServiceName), serviceMainEntry},
                                    {nullptr, nullptr}};
    // StartServiceCtrlDispatcherA returns only after the service has stopped, or fails at once
    // when the service control manager did not start the process; either way the program returns
    // 0.
    if (!StartServiceCtrlDispatcherA(table))
        reportServiceError("StartServiceCtrlDispatcher failed.");
    return 0;
}
