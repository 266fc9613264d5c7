// One request of a front-end connection, which a pool worker hands over
// (the start-up wiring sets serveRequest as the pool's RequestServer).
#pragma once

#include "server/core/pool.h"

class CScriptContext;

// Serves one request whose first packet has been read and is this call's to
// free: a request object with a root context, counted busy while it runs.
RequestOutcome serveRequest(int socket, PacketReadAhead& reader, char* first);

// Serves one request whose first packet has been read. 0 or -1 ends the
// connection (a refused or unreadable request, an outdated front end).
int handleRequest(CScriptContext* context, char* first);
