// Script exceptions: kelTry with its kelCatch list, and kelThrow. The
// exception is ZarvThrowedException (script_errors.h), thrown by value: by
// kelThrow with the system flag 0, and for runtime errors with the flag 1
// while [Admin] ThrowExceptionForZarvError is set.
#pragma once

#include "server/runtime/script_errors.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

namespace ZarvThrowed {
// A kelCatch of this type catches the exception: the type equals the code
// exactly, or the type is "System" (any case) and the exception stands for
// a runtime error.
bool matches(const ZarvThrowedException& exception, const char* catchType);
// A runtime error shows its error page (handleScriptError with the code
// and the message); a kelThrow name shows nothing. 0 when nothing was shown.
int showAsError(CScriptContext* context, const ZarvThrowedException& exception);
}  // namespace ZarvThrowed

int execKelTry(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState);
// 0 when Type cannot be evaluated; otherwise throws.
int execKelThrow(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
