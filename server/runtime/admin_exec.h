// Administrative tags that shape the request rather than its output:
// kelcheck (checks nothing and reports success), kelSessionparam (a variable
// that travels with links, redirects and forms) and kelError (the page's own
// error template and error mail address).
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// Evaluates its attributes and stores 1 in its result variable: the check
// it once stood for is not made.
int execKelCheck(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
int execKelSessionParam(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState);
// Type is not evaluated; Script and MailTo replace the context's error
// template and mail address (an absent one gives the empty text).
int execKelError(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
