/*
 * Runs the gateway service's portable core. serviceMain reports start-up in steps, creates the
 * stop event, starts the worker thread and waits until a STOP or an error sets the event. The
 * worker registers the ODBC driver and the configured rows, reads the port and the admitted peers,
 * opens the listener and accepts streams, serving each on a thread of its own. The reported status
 * is shared between serviceMain and the control handler under one mutex; the program folder, log
 * path and log appends share another. Every platform call goes through gatePlatform, which must be
 * set before serviceMain runs.
 */
#include "dbgate/service/gate_service.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "dbgate/db_gate_session.h"
#include "dbgate/gateway_config.h"

GateServicePlatform* gatePlatform = nullptr;

const char* const kGateServiceName = "ZarvgateService";
const char* const kGateLogSource = "ZarvelDB";

std::string gateProgramDir = ".";
std::string gateLogPath = ".\\zarvdbgate.log";

namespace {

constexpr unsigned long kWaitHint = 3000;
constexpr int kBacklog = 1024;
const char* const kProgramFile = "zarvdbgate.exe";
const char* const kDefaultClients = "127.0.0.1";

// Guards the reported status: the control handler and serviceMain report
// from different threads.
std::mutex serviceStatusMutex;
GateServiceStatus serviceStatus;
// Set by reportServiceError and reported as the exit code when serviceMain reports STOPPED.
unsigned long lastErrorCode = 0;

// Keeps this default until readGatewayConfigRows finds [Main] Port.
int gatePort = 8989;
GateSocket gateListener = kNoGateSocket;
// Written by the worker before the port opens, then only read.
std::vector<std::string> allowedClients;

// Guards the program folder and the log path, and serialises appends to the
// log file: the worker sets the path while serviceMain reports its states.
std::mutex gateLogMutex;

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// [Main] AllowedClients into the list; the log says whom the port admits.
void readAllowedClients() {
    char value[1024];
    int length = gatePlatform->readProfile("Main", "AllowedClients", value, sizeof value,
                                           gatePlatform->profileFile());
    // A length of 0 or less, meaning the key is missing or empty, leaves the list empty.
    std::string list = length > 0 ? std::string(value, static_cast<size_t>(length)) : "";
    allowedClients.clear();
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        std::string address = trimmed(list.substr(at, comma - at));
        if (!address.empty())
            allowedClients.push_back(address);
        at = comma + 1;
    }
    std::string line = "Info: ZarvDbGate accepts clients from ";
    if (allowedClients.empty()) {
        // With nothing configured, only the loopback address is admitted.
        allowedClients.push_back(kDefaultClients);
        line += std::string(kDefaultClients) +
                " (set [Main] AllowedClients in zarvdbgate.ini to admit other hosts)";
    } else {
        for (size_t i = 0; i < allowedClients.size(); ++i)
            line += (i > 0 ? "," : "") + allowedClients[i];
    }
    writeGateLog(kGateLogSource, line.c_str());
}

int readProfileRow(const char* section, const char* key, char* buffer, int size, const char* file) {
    return gatePlatform->readProfile(section, key, buffer, size, file);
}

}  // namespace

// Tries each start position and compares up to the word's length, stopping early at the end of the
// text. An empty word matches at the start of the text, even an empty one.
const char* findNoCase(const char* text, const char* word) {
    if (text == nullptr || word == nullptr)
        return nullptr;
    size_t length = std::strlen(word);
    for (const char* at = text; *at != '\0'; ++at) {
        size_t i = 0;
        while (i < length && at[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(at[i])) ==
                   std::tolower(static_cast<unsigned char>(word[i])))
            ++i;
        if (i == length)
            return at;
    }
    return length == 0 ? text : nullptr;
}

void setGateLogPath(const char* commandLine) {
    const char* line = commandLine != nullptr ? commandLine : "";
    // A quoted command line starts with the quote, which is skipped so the folder does not carry
    // it.
    if (*line == '"')
        ++line;
    const char* name = findNoCase(line, kProgramFile);
    // The folder is everything before the program name, e.g. "C:\Zarv\" from
    // "C:\Zarv\zarvdbgate.exe -x".
    std::string folder =
        name != nullptr ? std::string(line, static_cast<size_t>(name - line)) : ".";
    setGateFolder(folder, folder + "\\zarvdbgate.log");
}

void setGateFolder(const std::string& folder, const std::string& logPath) {
    std::lock_guard<std::mutex> hold(gateLogMutex);
    gateProgramDir = folder;
    gateLogPath = logPath;
}

void writeGateLog(const char* source, const char* text) {
    // The time is read before taking the lock, keeping the lock's hold to the file work.
    std::tm now = gatePlatform->localTime();
    std::lock_guard<std::mutex> hold(gateLogMutex);
    // The file is opened and closed for each line, so no handle stays open between writes and each
    // line is appended whole under the lock.
    std::FILE* file = std::fopen(gateLogPath.c_str(), "a+");
    if (file == nullptr)
        return;  // the line is lost
    if (source != nullptr)
        std::fprintf(file, "%02d-%02d-%02d %02d:%02d:%02d: %16s %s\n", now.tm_year, now.tm_mon + 1,
                     now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, source, text);
    else
        std::fprintf(file, "%02d-%02d-%02d %02d:%02d:%02d:                 %s\n", now.tm_year,
                     now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, text);
    std::fclose(file);
}

bool isGateClientAllowed(const std::string& address) {
    for (const std::string& allowed : allowedClients)
        if (allowed == address)
            return true;
    return false;
}

int currentServiceState() {
    std::lock_guard<std::mutex> hold(serviceStatusMutex);
    return serviceStatus.state;
}

int setServiceState(int state, unsigned long exitCode, unsigned long checkpoint,
                    unsigned long waitHint) {
    bool reported = false;
    {
        std::lock_guard<std::mutex> hold(serviceStatusMutex);
        serviceStatus.state = state;
        // No control is accepted while start-up is pending; every other state accepts STOP, PAUSE
        // and CONTINUE.
        serviceStatus.controlsAccepted =
            state == kServiceStartPending ? 0 : kAcceptStop | kAcceptPauseContinue;
        serviceStatus.win32ExitCode = exitCode;
        serviceStatus.checkpoint = checkpoint;
        serviceStatus.waitHint = waitHint;
        // Reported under the lock, so the handler's reports and serviceMain's reach the host in
        // the same order their fields were set.
        reported = gatePlatform->reportStatus(serviceStatus);
    }
    if (!reported)
        reportServiceError("SetServiceStatus");
    return reported ? 1 : 0;
}

void reportServiceError(const char* text) {
    // Kept for the STOPPED report that serviceMain makes on the way out.
    lastErrorCode = gatePlatform->lastError();
    char first[64];
    std::snprintf(first, sizeof first, "%s error: %lu", kGateServiceName, lastErrorCode);
    gatePlatform->reportErrorEvent(first, text);
    gatePlatform->setStopEvent();
}

void serviceCtrlHandler(int control) {
    if (control == kControlStop) {
        setServiceState(kServiceStopPending, 0, 1, kWaitHint);
        gatePlatform->setStopEvent();
    } else if (control == kControlPause && currentServiceState() == kServiceRunning) {
        // Reported only: streams are still accepted and served.
        setServiceState(kServicePaused, 0, 0, 0);
    } else {
        // Any other control reports RUNNING: CONTINUE, INTERROGATE, or PAUSE outside RUNNING. For
        // example, INTERROGATE while paused reports RUNNING.
        setServiceState(kServiceRunning, 0, 0, 0);
    }
}

void serviceMain() {
    if (!gatePlatform->registerControlHandler(serviceCtrlHandler))
        return;
    lastErrorCode = 0;
    bool eventMade = false;
    // Each step runs only when the one before it succeeded, and checkpoints 1 and 2 mark progress
    // while start is pending. On any failure the wait is skipped and STOPPED follows at once.
    if (setServiceState(kServiceStartPending, 0, 1, kWaitHint) &&
        (eventMade = gatePlatform->createStopEvent()) &&
        setServiceState(kServiceStartPending, 0, 2, kWaitHint) &&
        gatePlatform->startThread(gateServiceWorker, nullptr) &&
        setServiceState(kServiceRunning, 0, 0, 0)) {
        gatePlatform->waitStopEvent();
    }
    // eventMade records whether the event exists, so it is closed only then.
    if (eventMade)
        gatePlatform->closeStopEvent();
    setServiceState(kServiceStopped, lastErrorCode, 0, 0);
}

int openGatePort(GateSocket* listener) {
    if (!gatePlatform->openListener(listener, gatePort, kBacklog)) {
        *listener = kNoGateSocket;
        writeGateLog(kGateLogSource, "Error: ZarvDbGate fails to start as of socket problem");
        return 0;
    }
    return 1;
}

void gateServiceWorker(void*) {
    gatePlatform->createLoaderMutex();
    gatePlatform->locateProgram();
    // ODBC is registered first, and a registered name keeps its driver, so a [DbDrivers] row named
    // ODBC cannot replace it. If it fails to register, the worker ends before any port opens.
    if (!registerGatewayDriver("ODBC", gatePlatform->odbcDriverPath().c_str())) {
        writeGateLog(kGateLogSource,
                     "Error: zarv_odbc.dll can not be found. Service can not start");
        return;
    }
    // Sets gatePort when [Main] Port is present and registers the configured rows.
    readGatewayConfigRows(gatePlatform->profileFile(), readProfileRow, &gatePort);
    readAllowedClients();
    if (!openGatePort(&gateListener))
        return;
    writeGateLog(kGateLogSource, "Info: ZarvDbGate started and waits for requests");
    // Runs until acceptGateClient returns 0, meaning an accept failed or a thread could not start.
    // Refused peers keep the loop going.
    while (acceptGateClient(gateListener)) {
    }
    gateSocketClose(gateListener);
    gateListener = kNoGateSocket;
}

int acceptGateClient(GateSocket listener) {
    GateSocket stream = kNoGateSocket;
    std::string peer;
    if (!gatePlatform->acceptStream(listener, &stream, &peer))
        return 0;
    // The peer address is matched as exact text against the list; there are no ranges or host
    // names.
    if (!isGateClientAllowed(peer)) {
        gateSocketClose(stream);
        writeGateLog(kGateLogSource, ("Error: ZarvDbGate refused client " + peer).c_str());
        return 1;
    }
    // A heap copy, so the value outlives this frame. The thread takes ownership and frees it; on a
    // failed start it is freed here.
    auto* argument = new GateSocket(stream);
    if (!gatePlatform->startThread(gateConnectionThread, argument)) {
        delete argument;
        gateSocketClose(stream);
        return 0;
    }
    return 1;
}

void gateConnectionThread(void* stream) {
    // The copy is taken and the heap cell freed before serving, so the allocation is released
    // however long the session runs.
    GateSocket socket = *static_cast<GateSocket*>(stream);
    delete static_cast<GateSocket*>(stream);
    serveGatewayConnection(socket);
    gateSocketClose(socket);
}
