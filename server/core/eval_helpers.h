// Helpers through which the object classes evaluate compiled expressions and
// report failed element lookups without depending on the runtime's internals.
// They call the runtime's evaluator through ScriptEvaluation, which the
// runtime installs before it makes its first run context
// (server/runtime/context_services.h), so every caller that holds a context
// finds it in place.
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

// The runtime's side of the helpers above: its evaluator and where a context
// keeps the reason of a failed lookup.
struct ScriptEvaluation {
    int (*evaluate)(CScriptContext* context, ExprNode* expression, CScriptValue& out);
    void (*recordLookupError)(CScriptContext* context, int outOfRange, int index);
};

// Installs the runtime's side; set once, before any context is made, then
// only read. Until then the helpers evaluate nothing and fail.
void setScriptEvaluation(const ScriptEvaluation* evaluation);
