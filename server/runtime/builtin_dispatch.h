// The one entry point through which expressions call built-in functions:
// the dispatcher the built-in library installs (installBuiltinTable, which
// registerAllBuiltins() runs, as zarvsvr does at start-up). The built-ins
// sit above the engine, so the engine knows their dispatcher only as
// installed. A test may put a dispatcher of its own in place to watch the
// calls.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// (context, call node, value) -> 1 or 0. The arguments are the call node's
// unevaluated chains; each built-in evaluates what it needs.
using BuiltinDispatcher = int (*)(CScriptContext* context, ExprNode* call, CScriptValue& value);

// Puts a dispatcher in place; null takes the one in place away.
void installBuiltinDispatcher(BuiltinDispatcher dispatcher);

// Hands a call without a path to the dispatcher in place. With none
// installed the call fails with "Error: no built-in functions are
// installed" in the trace log.
int dispatchBuiltinCall(CScriptContext* context, ExprNode* call, CScriptValue& value);
