/*
 * Lets the lower layers reach the runtime's evaluator and error reporting through two constexpr
 * tables of function pointers. installContextServices passes the addresses of these tables, which
 * last for the whole program, to setScriptEvaluation and setPageReporting.
 */
#include "server/runtime/context_services.h"

#include "server/core/eval_helpers.h"
#include "server/core/page_reports.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// Notes on the context where a lookup failed; it does nothing when the context is null.
void recordLookupError(CScriptContext* context, int outOfRange, int index) {
    if (!context)
        return;
    context->lookupErrorOutOfRange = outOfRange ? 1 : 0;
    context->lookupErrorIndex = index;
}

int raiseByCodeText(CScriptContext* context, const char* code, cgiClass* output, const char* extra,
                    int noThrow) {
    return raiseScriptError(context, code, output, extra, noThrow);
}

constexpr ScriptEvaluation kEvaluation{evaluateExpression, recordLookupError};
constexpr PageReporting kReporting{raiseByCodeText, setErrorFieldText, removeErrorField,
                                   channelStateOf, stopRequestQuietly};

}  // namespace

void installContextServices() {
    setScriptEvaluation(&kEvaluation);
    setPageReporting(&kReporting);
}
