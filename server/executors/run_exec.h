// kelrunexe (also kelrun): a command line run through the shell, its
// standard output optionally caught in a variable; kelrundll (also keldll):
// a function of a native shared library called with the callback table.
// Both run only where the administrator allows it: [KelRun] KelRunEnabled,
// KelDllEnabled and the passwords, and the script's run right.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelRunExe(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);
int execKelRunDll(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);
