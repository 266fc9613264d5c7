// The Windows layer of the gateway service zarvdbgate (see
// dbgate/service/gate_platform.h): the service control manager, the event
// log, the private-profile functions, WinSock 1.1, threads, and the driver
// loader over LoadLibraryA under the loader mutex.
#pragma once

#include <winsock2.h>
#include <windows.h>

// Serialises driver loading; made by the worker (createOpenMutex).
extern HANDLE gateLoaderMutex;

// The program's entry: runs the service control dispatcher.
int gateMain();
