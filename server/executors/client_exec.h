// The run-time side of kelClient: where the client id comes from, the
// clientUCID cookie, and the registration with the client-state store (the
// session check that runs before a page is the engine's: session_check.h).
#pragma once

#include "common/vxstring.h"
#include "server/runtime/session_check.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// kelClient: with an Action re-reads (ReLoad) or writes back a client's
// variables; otherwise switches client variables on for the request and
// registers the client. 1 success, 0 failure.
int execKelClient(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);
