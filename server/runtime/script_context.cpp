#include "server/runtime/script_context.h"

#include <cstdlib>

#include "server/compiler/expr_node.h"
#include "server/core/script_value.h"

CScriptContext::CScriptContext() = default;

CScriptContext::~CScriptContext() = default;

// Stand-in until the expression evaluator is built: an absent chain succeeds
// and leaves the value as it is (as the evaluator does); a chain of one
// literal gives that literal; every other chain fails.
int evaluateExpression(CScriptContext*, ExprNode* chain, CScriptValue& value) {
  if (!chain) return 1;
  if (chain->next || chain->kind != NODE_OPERAND || chain->operandKind != OPERAND_LITERAL) return 0;
  if (chain->valueType == VT_STRING) {
    value.setString(chain->text);
    return 1;
  }
  if (chain->valueType == VT_DOUBLE) {
    value.setString(chain->text);
    value.promoteNumericText();
    return value.type() == VT_DOUBLE ? 1 : 0;
  }
  return 0;
}
