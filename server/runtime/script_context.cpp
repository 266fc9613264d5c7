#include "server/runtime/script_context.h"

CScriptContext::CScriptContext() = default;

CScriptContext::~CScriptContext() = default;

// The expression evaluator is not built yet: an absent chain succeeds and
// leaves the value as it is, as the real one does; any chain fails.
int evaluateExpression(CScriptContext*, ExprNode* chain, CScriptValue&) {
  return chain ? 0 : 1;
}
