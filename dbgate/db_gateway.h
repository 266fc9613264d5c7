#pragma once
// The start of the database gateway child and the server's SIGTERM handler.

#include <sys/types.h>

// Installs the server's SIGTERM handler and forks the gateway child (see
// dbgate/gateway_process.h), whose id is stored in *place and returned; 0
// when the fork failed. Called while the server has one thread, so that
// the child's loader, allocator and syslog find no lock held by a thread
// it lacks.
pid_t startDbGateway(volatile pid_t* place);

// The server's SIGTERM handler: kills the gateway child when there is one
// and ends the process at once with status 0; nothing is saved.
void killGatewayAndExit(int signalNumber);
