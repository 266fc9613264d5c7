// kelsleep: the request's worker thread pauses; other requests go on.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// OP_SLEEP 47: Seconds (a positive whole number) of sleep; 0 or less
// returns at once. 0 only when Seconds cannot be evaluated.
int execKelSleep(CScriptContext* context, Instruction* instruction, int, PrintLoopState*);
