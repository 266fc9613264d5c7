// The one entry point through which expressions call built-in functions.
// The built-in library installs its dispatcher at start-up; until it does,
// a stand-in answers: a call of a known function fails with the trace line
// "Error: built-in <name> is not available", any other id succeeds and
// leaves the value as it was.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// (context, call node, value) -> 1 or 0. The arguments are the call node's
// unevaluated chains; each built-in evaluates what it needs.
using BuiltinDispatcher = int (*)(CScriptContext* context, ExprNode* call, CScriptValue& value);

// Installs the dispatcher (null puts the stand-in back). Once at start-up.
void installBuiltinDispatcher(BuiltinDispatcher dispatcher);

// Hands a call without a path to the installed dispatcher.
int dispatchBuiltinCall(CScriptContext* context, ExprNode* call, CScriptValue& value);

// The stand-in described above.
int standInBuiltinDispatch(CScriptContext* context, ExprNode* call, CScriptValue& value);

// The one report of a call whose function is not there: the trace line
// "Error: built-in <name> is not available". Returns 0, the call's result.
int reportBuiltinNotAvailable(CScriptContext* context, int id);
