// The table of built-in functions and the dispatcher that expressions call
// them through.
//
// The table is generated from the built-in rows of builtin_ids.h: each id's
// name, the function that serves it, how it is called and, for functions
// serving several ids, the fixed mode the dispatcher passes. Six ids are
// answered by the dispatcher itself. A call finds its row by id, without a
// search; an id whose function has not landed (or whose registration a test
// has cleared) fails with "Error: built-in <name> is not available" in the
// trace log.
#pragma once

// How the dispatcher calls a row's function (the kind column of the rows).
enum BuiltinKind : int {
    BUILTIN_ENTRY = 0,          // (context, args, count, result)
    BUILTIN_MODE = 1,           // (context, mode, args, count, result)
    BUILTIN_NO_ARGS = 2,        // (context, result)
    BUILTIN_DISPATCHER = 3,     // answered by the dispatcher
    BUILTIN_NOT_AVAILABLE = 4,  // its family has not landed
};

class CScriptContext;
class CScriptValue;
struct ExprNode;

struct BuiltinTableRow {
    int id;
    const char* name;      // as stored in the compiler's name table
    const char* function;  // "dispatcher" for the six ids answered here
    int hasMode;           // 1 when the function takes the mode
    int mode;
    BuiltinKind kind;
};

// The rows in id order.
const BuiltinTableRow* builtinTableRows();
int builtinTableRowCount();
// The row of an id, or null when no built-in has it.
const BuiltinTableRow* findBuiltinTableRow(int id);

// The dispatcher: (context, call node without path, result) -> the
// built-in's result; ids without a built-in succeed with the result unchanged.
int dispatchBuiltinByTable(CScriptContext* context, ExprNode* call, CScriptValue& result);

// The one report of a call whose function is not there: the trace line
// "Error: built-in <name> is not available". Returns 0, the call's result.
int reportBuiltinNotAvailable(CScriptContext* context, int id);

// Installs the dispatcher into the runtime without registering any function.
void installBuiltinTable();
// Registers the function of every row that has one and installs the
// dispatcher; once at start-up, before any request runs (tests call it again
// to undo registrations of their own).
void registerAllBuiltins();
