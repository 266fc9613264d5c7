/*
 * Decides what a caught ZarvThrowedException means: whether a kelCatch type takes it, and whether
 * it shows an error page. Only exceptions with systemError set reach handleScriptError; the others
 * return 0.
 */
#include "server/runtime/thrown_exceptions.h"

#include <strings.h>

#include <cstring>

#include "server/runtime/script_context.h"

namespace ZarvThrowed {

bool matches(const ZarvThrowedException& exception, const char* catchType) {
    const char* type = catchType != nullptr ? catchType : "";
    if (std::strcmp(exception.code, type) == 0)
        return true;
    return exception.systemError != 0 && strcasecmp(type, "System") == 0;
}

int showAsError(CScriptContext* context, const ZarvThrowedException& exception) {
    if (!exception.systemError)
        return 0;
    return handleScriptError(context, exception.code, context->output, exception.message);
}

}  // namespace ZarvThrowed
