#include "server/runtime/context_services.h"

#include "server/core/eval_helpers.h"
#include "server/runtime/script_context.h"

namespace {

void recordLookupError(CScriptContext* context, int outOfRange, int index) {
    if (!context)
        return;
    context->lookupErrorOutOfRange = outOfRange ? 1 : 0;
    context->lookupErrorIndex = index;
}

constexpr ScriptEvaluation kEvaluation{evaluateExpression, recordLookupError};

}  // namespace

void installContextServices() {
    setScriptEvaluation(&kEvaluation);
}
