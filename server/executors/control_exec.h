// kelMonitor and kelControl: a page acting on the server itself.
//
// kelMonitor asks the supervisor outside the system to restart the server
// (Request "Stop", any case: "__RESTART") or refresh it (anything else:
// "__REFRESH"), behind the administrator password; Ret gets 1 when the
// notice was sent. A wrong password raises 10711 and is logged without the
// text that was tried. kelControl with Action "Purge_Cache" (any case) marks
// every cached script for a check against its file at its next use.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelMonitor(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelControl(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
