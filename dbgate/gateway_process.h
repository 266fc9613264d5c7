// The gateway child of zarvsvr: forked once at start-up (startDbGateway in
// server/data/db_gateway.cpp), it registers its drivers, reads
// "./zarvdbgate.conf" and serves every stream on "./zarvdbgate.sock" in a
// process of its own. It runs no threads.
//
// The socket is the server account's alone (mode 0600): it lends the
// configured databases to whoever can connect, so no other local account
// may.
#pragma once

// The gateway's process-wide settings, inherited through the fork.
struct GatewaySettings {
    int port = 8989;        // [Main] Port: the optional TCP listener
    int unixEnabled = 1;    // the unix-domain listener is opened
    int unixListener = -1;  // "./zarvdbgate.sock"
    int tcpListener = -1;
};
extern GatewaySettings gatewaySettings;

// The socket file of the gateway, in the working directory.
extern const char* const kGatewaySocketPath;

// The child's life after the fork: registers the built-in rows and the
// configuration's, then serves; never returns (ends with status 0).
[[noreturn]] void runGatewayChild();

// Registers the built-in rows in order: "MySQL" "./zarv_mysql.so",
// "Postgres" "./zarv_pgsql.so", "mSQL" "./zarv_msql.so".
void registerBuiltinGatewayDrivers();

// [Main] Port and the [DbDrivers] rows of the file (see gateway_config.h). 1.
int readGatewayConfig(const char* file);

int openGatewayListeners(bool tcpWanted);
int openGatewayTcpListener(int* descriptor, int port, int backlog);
// 0 when the listeners cannot be opened; otherwise it serves for ever.
int gatewayAcceptLoop(bool tcpWanted);
// Accepts one stream and serves it in a process of its own: 1, or 0 when
// accept failed.
int acceptGatewayConnection(int listener);

// Signal handlers of the child.
void exitOnTerm(int signalNumber);
void onGatewayChildExit(int signalNumber);
