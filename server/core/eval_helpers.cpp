/*
 * Forwards expression evaluation and lookup-error reports to the ScriptEvaluation the runtime
 * installs. With none installed, evaluateExpr and evaluateToInt return 0 and setLookupError does
 * nothing.
 */
#include "server/core/eval_helpers.h"

#include "server/core/base/script_value.h"

namespace {

// The runtime's evaluator (setScriptEvaluation); null until the runtime has
// made its first run context.
const ScriptEvaluation* installedEvaluation = nullptr;

}  // namespace

void setScriptEvaluation(const ScriptEvaluation* evaluation) {
    installedEvaluation = evaluation;
}

int evaluateToInt(CScriptContext* context, ExprNode* expression, int& out) {
    out = 0;
    if (!expression)
        return 1;
    CScriptValue value;
    // On failure out stays at the 0 set above, and asInt is never read.
    if (!evaluateExpr(context, expression, value))
        return 0;
    out = value.asInt();
    return 1;
}

int evaluateExpr(CScriptContext* context, ExprNode* expression, CScriptValue& out) {
    if (installedEvaluation == nullptr)
        return 0;
    return installedEvaluation->evaluate(context, expression, out);
}

void setLookupError(CScriptContext* context, int outOfRange, int index) {
    if (installedEvaluation != nullptr)
        installedEvaluation->recordLookupError(context, outOfRange, index);
}
