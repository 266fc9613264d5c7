#pragma once
// The database gateway child and the server's SIGTERM handler, and the other
// start-up calls into the database layer.

#include <sys/types.h>

// Installs the server's SIGTERM handler and starts the gateway child, whose
// id is stored in *place (0 when there is none). Until the gateway lands no
// child is forked and the result is 0.
pid_t startDbGateway(volatile pid_t* place);

// The server's SIGTERM handler: kills the gateway child when there is one
// and ends the process at once with status 0; nothing is saved.
void killGatewayAndExit(int signalNumber);

