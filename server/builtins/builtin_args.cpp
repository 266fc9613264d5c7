/*
 * Evaluates one argument of a built-in call and reads it as text or as an integer; on a failed
 * evaluation the output stays as it was and 0 is returned.
 */
#include "server/builtins/builtin_args.h"

#include "common/vxstring.h"
#include "server/core/base/script_value.h"
#include "server/runtime/eval_expr.h"

int evaluateArgumentText(CScriptContext* context, ExprNode** args, int index, vxstring& text) {
    CScriptValue value;
    if (!evaluateExpression(context, args[index], value))
        return 0;
    text = value.asString();
    return 1;
}

int evaluateArgumentInt(CScriptContext* context, ExprNode** args, int index, int& number) {
    CScriptValue value;
    if (!evaluateExpression(context, args[index], value))
        return 0;
    number = value.asInt();
    return 1;
}
