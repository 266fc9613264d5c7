/*
 * Holds the index evaluation and element store that the set and loop executors share.
 * evaluateIndexExpression turns an optional index chain into an int through evaluateExpression.
 * The storeVariableAt overloads send a literal operand to assignVariable and any other target to
 * the element setters.
 */
#include "server/runtime/control_flow.h"

#include <utility>

#include "server/compiler/expr_node.h"
#include "server/core/base/script_value.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

int evaluateIndexExpression(CScriptContext* context, ExprNode* indexChain, int& index) {
    index = 0;
    if (indexChain == nullptr)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, indexChain, value))
        return 0;
    index = value.asInt();
    return 1;
}

int storeVariableAt(CScriptContext* context, ExprNode* target, int index,
                    const CScriptValue& value) {
    if (target->kind == NODE_OPERAND && target->operandKind == OPERAND_LITERAL)
        return assignVariable(context, target, value);
    return setVariableAt(context, target, index, value);
}

int storeVariableAt(CScriptContext* context, ExprNode* target, int index, CScriptValue&& value) {
    // When storeResolvedLocal reports success, none of the name-based paths below runs.
    if (storeResolvedLocal(context, target, index, value))
        return 1;
    if (target->kind == NODE_OPERAND && target->operandKind == OPERAND_LITERAL)
        return assignVariable(context, target, value);
    return moveIntoVariable(context, target, index, std::move(value));
}
