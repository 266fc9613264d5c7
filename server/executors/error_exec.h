// kelError at run time: the script's own error template and the address
// error reports are mailed to, for the rest of the request.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// Type is not evaluated; Script and MailTo replace the context's error
// template and mail address (an absent one gives the empty text).
int execKelError(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
