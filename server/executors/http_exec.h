// kelhttp and kelhttpparam at run time: one HTTP or HTTPS request per
// kelhttp block, its parameters added by the kelhttpparam tags inside, the
// answer in a structure (FILECONTENT, MIMETYPE, CIPHER). Network failures
// are no script errors: Ret becomes 0 and ERROR.ERRORMSG holds the reason.
// kelSessionparam, parsed beside them, adds a session parameter (a variable
// that travels with links, redirects and forms).
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelHttp(CScriptContext* context, Instruction* instruction, int printLoop,
                PrintLoopState* loopState);
int execKelHttpParam(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState);
int execKelSessionParam(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState);
