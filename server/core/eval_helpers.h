// Helpers through which the object classes evaluate compiled expressions and
// report failed element lookups without depending on the runtime's internals.
// The runtime defines them (server/runtime/eval_helpers.cpp).
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// Sets out to 0; an absent expression succeeds at once. Otherwise evaluates
// it and sets out to the result's asInt. 0 when the evaluation fails (the
// evaluator has raised the error).
int evaluateToInt(CScriptContext* context, ExprNode* expression, int& out);

// evaluateExpression of the run context, unchanged.
int evaluateExpr(CScriptContext* context, ExprNode* expression, CScriptValue& out);

// Records on the context why an element lookup by index failed: whether the
// index lay outside the element count (flag 1) or the name was absent (0), and
// the index. The runtime reads both when it reports the failed lookup.
void setLookupError(CScriptContext* context, int outOfRange, int index);
