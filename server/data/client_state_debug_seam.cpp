#include "server/data/client_state_debug.h"

// Stand-in until the client-state stores land: no request has client state.
void printClientStateDebug(CScriptContext*) {}
