// Script exceptions: kelTry with its kelCatch list, and kelThrow. The
// exception is ZarvThrowedException (script_errors.h), thrown by value: by
// kelThrow with the system flag 0, and for runtime errors with the flag 1
// while [Admin] ThrowExceptionForZarvError is set.
#pragma once

#include "server/runtime/thrown_exceptions.h"

class CScriptContext;
struct Instruction;
struct PrintLoopState;

int execKelTry(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState);
// 0 when Type cannot be evaluated; otherwise throws.
int execKelThrow(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
