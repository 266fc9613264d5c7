// The one entry point through which expressions call built-in functions:
// the built-in library's dispatcher (builtin_table.h), which answers every
// call once registerAllBuiltins() has run, as zarvsvr does at start-up.
// A test may put a dispatcher of its own in place to watch the calls.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// (context, call node, value) -> 1 or 0. The arguments are the call node's
// unevaluated chains; each built-in evaluates what it needs.
using BuiltinDispatcher = int (*)(CScriptContext* context, ExprNode* call, CScriptValue& value);

// Puts a dispatcher in place; null puts the built-in library's back.
void installBuiltinDispatcher(BuiltinDispatcher dispatcher);

// Hands a call without a path to the dispatcher in place.
int dispatchBuiltinCall(CScriptContext* context, ExprNode* call, CScriptValue& value);
