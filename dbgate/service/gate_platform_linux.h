// The gateway service on Linux: zarvdbgate runs in the foreground, SIGTERM
// is its STOP; each reported state goes to the log, event-log entries to
// standard error and the log. The program folder is the one it was started
// from (argv[0]): "zarvdbgate.ini", "zarvdbgate.log" and "zarv_odbc.so"
// are found there.
#pragma once

#include <condition_variable>
#include <mutex>

#include "dbgate/service/gate_platform.h"

class LinuxGatePlatform : public GateServicePlatform {
public:
    // argv0: the program as it was started.
    explicit LinuxGatePlatform(const char* argv0);

    bool registerControlHandler(GateControlHandler handler) override;
    bool reportStatus(const GateServiceStatus& status) override;
    bool createStopEvent() override;
    void setStopEvent() override;
    void waitStopEvent() override;
    void closeStopEvent() override {}
    unsigned long lastError() override;
    void reportErrorEvent(const char* first, const char* second) override;

    void locateProgram() override;
    std::string odbcDriverPath() override;
    const char* profileFile() override { return "zarvdbgate.ini"; }
    int readProfile(const char* section, const char* key, char* buffer, int size,
                    const char* file) override;
    bool createLoaderMutex() override { return true; }

    bool openListener(GateSocket* listener, int port, int backlog) override;
    bool acceptStream(GateSocket listener, GateSocket* stream, std::string* peer) override;
    bool startThread(GateThreadBody body, void* argument) override;
    std::tm localTime() override;
    void printStderrLine(const char* text) override;

    // The program folder (no trailing slash).
    const std::string& programFolder() const { return folder_; }

protected:
    std::string folder_;

private:
    std::mutex stopMutex_;  // guards stopped_
    std::condition_variable stopSignal_;
    bool stopped_ = false;
};

// The state's name as the Win32 service host has it ("SERVICE_RUNNING").
const char* gateServiceStateName(int state);
