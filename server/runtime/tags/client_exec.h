// The run-time side of kelClient and the session check that runs before a
// page: where the client id comes from, the clientUCID cookie, and the
// registration with the client-state store.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// kelClient: with an Action re-reads (ReLoad) or writes back a client's
// variables; otherwise switches client variables on for the request and
// registers the client. 1 success, 0 failure.
int execKelClient(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);

// Before the page: with [LoadBalance] Enable set, the client variables are
// re-read at the first registration unless the request's ZVSESSIONID was
// made by this server.
void checkSessionId(CScriptContext* context);

// 1 when the id has at least 22 characters and begins with this server's
// eight-character identity.
int isValidSessionId(CScriptContext* context, const char* sessionId);
