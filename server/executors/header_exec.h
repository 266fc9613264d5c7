// The tags that shape the head of the reply instead of its body: kellocation
// (redirect), kelcontent (content type, or the start of a server-push page),
// kelHeader (any header line, or the status) and kelauthenticate (a 401
// answer with a realm); kelcookie lives in cookie_exec.h. None writes to the
// page: each records its piece in the run context or the request object,
// and the header block is written when the last header statement has run.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// The text without CR, LF and NUL bytes: a header value built from request
// data must not end its line early and start a header of its own.
vxstring headerSafeText(const char* text);

int execKelLocation(CScriptContext* context, Instruction* instruction, int printLoop,
                    PrintLoopState* loopState);
int execKelContent(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelHeader(CScriptContext* context, Instruction* instruction, int printLoop,
                  PrintLoopState* loopState);
int execKelAuthenticate(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState);
