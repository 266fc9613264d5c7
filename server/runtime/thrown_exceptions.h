// What a ZarvThrowedException (script_errors.h) means where it is caught:
// by a kelCatch, and by the page runner or a subroutine's thread when
// nothing caught it.
#pragma once

#include "server/runtime/script_errors.h"

class CScriptContext;

namespace ZarvThrowed {
// A kelCatch of this type catches the exception: the type equals the code
// exactly, or the type is "System" (any case) and the exception stands for
// a runtime error.
bool matches(const ZarvThrowedException& exception, const char* catchType);
// A runtime error shows its error page (handleScriptError with the code
// and the message); a kelThrow name shows nothing. 0 when nothing was shown.
int showAsError(CScriptContext* context, const ZarvThrowedException& exception);
}  // namespace ZarvThrowed
