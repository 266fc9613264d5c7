/*
 * Integer and value evaluation wrappers over evaluateExpression, plus the setter of the context's
 * failed-lookup record. An absent expression succeeds with out 0, and a failed evaluation also
 * leaves out at 0.
 */
#include "server/core/eval_helpers.h"

#include "server/core/base/script_value.h"
#include "server/runtime/script_context.h"

int evaluateToInt(CScriptContext* context, ExprNode* expression, int& out) {
    out = 0;
    if (!expression)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, expression, value))
        return 0;
    out = value.asInt();
    return 1;
}

int evaluateExpr(CScriptContext* context, ExprNode* expression, CScriptValue& out) {
    return evaluateExpression(context, expression, out);
}

// The out-of-range flag is normalised to 0 or 1.
void setLookupError(CScriptContext* context, int outOfRange, int index) {
    if (!context)
        return;
    context->lookupErrorOutOfRange = outOfRange ? 1 : 0;
    context->lookupErrorIndex = index;
}
