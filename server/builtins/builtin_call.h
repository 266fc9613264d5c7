// The one calling convention of the built-in functions.
//
// A built-in receives the running context, the unevaluated argument chains of
// the call (a null entry is an empty argument) and their count, and the
// caller's result value, which it overwrites. It evaluates only the arguments
// it needs, one at a time, with evaluateExpression; with fewer arguments than
// its minimum it returns 0 without evaluating anything; surplus arguments are
// never evaluated. It returns 1 for success and 0 for failure (a built-in that
// raises a numbered script error does so itself before returning 0).
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

// (context, arguments, count, result)
using BuiltinEntry = int (*)(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);

// One function serving several ids: the dispatcher passes the id's fixed mode.
using BuiltinModeEntry = int (*)(CScriptContext* context, int mode, ExprNode** args, int count,
                                 CScriptValue& result);

// CurrentDateTime, CurrentTime and CurrentDate take no arguments.
using BuiltinNoArgEntry = int (*)(CScriptContext* context, CScriptValue& result);
