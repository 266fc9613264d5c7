// The executors of the statements that steer a script: kelset, kelfor,
// kelwhile, kelif (with kelelseif and kelelse), kelselectcase (with kelcase
// and kelcaseelse), kelexitfor, kelexitwhile and kelabort.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// The jumps are thrown as pointers to objects made for the throw; whoever
// catches one deletes it. The innermost kelfor catches KelForException, the
// innermost kelwhile KelWhileException; the page runner catches the rest.
struct KelForException {};
struct KelWhileException {};
struct KelAbortException {};

int execKelSet(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState);
int execKelFor(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState);
int execKelWhile(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
int execKelIf(CScriptContext* context, Instruction* instruction, int printLoop,
              PrintLoopState* loopState);
int execKelSelectCase(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
// Throw KelForException, KelWhileException and KelAbortException.
int execKelExitFor(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelExitWhile(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);
int execKelAbort(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
