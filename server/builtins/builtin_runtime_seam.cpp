/*
 * Thin wrappers over the runtime's error and logging calls: each turns a null context into a no-op
 * and a null field text into the empty text. The raise uses the context's output object.
 */
#include "server/builtins/builtin_runtime_seam.h"

#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

int raiseBuiltinError(CScriptContext* context, const char* code, const char* field,
                      const char* fieldText) {
    if (!context) return 0;
    if (field) setErrorFieldText(context, field, fieldText ? fieldText : "", 0);
    // The ERROR field is already set when the error is raised, so whatever handles the raise sees
    // it.
    raiseScriptError(context, code, context->output, nullptr, 0);
    return 0;
}

void setBuiltinErrorField(CScriptContext* context, const char* field, const char* text) {
    if (context && field) setErrorFieldText(context, field, text ? text : "", 0);
}

int builtinTraceId(CScriptContext* context) {
    return context ? static_cast<int>(context->logId) : 0;
}
