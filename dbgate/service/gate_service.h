// The gateway service zarvdbgate: serves the gateway protocol over TCP, one
// thread per stream, with the driver "ODBC" (zarv_odbc in the program
// folder) and the drivers of "zarvdbgate.ini". The portable core of the
// service; the platform's calls go through gatePlatform (gate_platform.h).
//
// Only the peers of [Main] AllowedClients (comma-separated addresses;
// 127.0.0.1 alone when absent) are served: the session lends the configured
// databases to whoever connects, and 1001 carries user and password in the
// clear.
#pragma once

#include <string>

#include "dbgate/gate_socket.h"
#include "dbgate/service/gate_platform.h"

extern const char* const kGateServiceName;  // "ZarvgateService"
extern const char* const kGateLogSource;    // "ZarvelDB"

// The program folder and the log path, set by setGateLogPath (or the Linux
// layer's own locateProgram) through setGateFolder: the log's writers read
// the path under the log's lock.
extern std::string gateProgramDir;
extern std::string gateLogPath;
void setGateFolder(const std::string& folder, const std::string& logPath);

// The service's run from start to stop, under the service host.
void serviceMain();
void serviceCtrlHandler(int control);
int setServiceState(int state, unsigned long exitCode, unsigned long checkpoint,
                    unsigned long waitHint);
void reportServiceError(const char* text);
// The state last reported.
int currentServiceState();

// The worker: registers the drivers, opens the port and accepts streams.
void gateServiceWorker(void* unused);
int openGatePort(GateSocket* listener);
int acceptGateClient(GateSocket listener);
void gateConnectionThread(void* stream);

// From the process's command line: the folder before "zarvdbgate.exe"
// (trailing backslash included), "." without it; the log path is the
// folder followed by "\zarvdbgate.log".
void setGateLogPath(const char* commandLine);
// The first occurrence of the word in the text without regard to case, or
// null.
const char* findNoCase(const char* text, const char* word);
// Appends "%02d-%02d-%02d %02d:%02d:%02d: %16s %s\n" (years since 1900) to
// the log; without a source the column stays blank.
void writeGateLog(const char* source, const char* text);

// The peers the service admits: [Main] AllowedClients, or 127.0.0.1.
bool isGateClientAllowed(const std::string& address);
