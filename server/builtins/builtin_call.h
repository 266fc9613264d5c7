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
using BuiltinEntry = int (*)(CScriptContext* context, ExprNode** args, int count,
                             CScriptValue& result);

// One function serving several ids: the dispatcher passes the id's fixed mode.
using BuiltinModeEntry = int (*)(CScriptContext* context, int mode, ExprNode** args, int count,
                                 CScriptValue& result);

// CurrentDateTime, CurrentTime and CurrentDate take no arguments.
using BuiltinNoArgEntry = int (*)(CScriptContext* context, CScriptValue& result);

// The dispatcher's table: 802 entries indexed by id - 1. registerAllBuiltins()
// (builtin_table.h) fills it from the built-in rows once at start-up, before
// any request; tests register stand-ins of their own.
constexpr int kBuiltinTableSize = 802;

void registerBuiltin(int id, BuiltinEntry entry);
void registerBuiltinMode(int id, BuiltinModeEntry entry, int mode);
void registerBuiltinNoArg(int id, BuiltinNoArgEntry entry);

// 1 when the id has an entry of its own in the table.
int isBuiltinRegistered(int id);

// The kind of entry registered for the id: 0 none, 1 plain, 2 with mode
// (the mode in `mode`), 3 without arguments.
int registeredBuiltinKind(int id, int& mode);

// Empties the table (tests that need built-ins absent).
void clearBuiltinRegistrations();

// Calls the entry registered for the id with (context, [mode,] args, count,
// result) and returns its result unchanged. An id outside 1..802 or without
// an entry leaves the result unchanged and counts as success.
int callRegisteredBuiltin(CScriptContext* context, int id, ExprNode** args, int count,
                          CScriptValue& result);
