// The table of built-in functions and the dispatcher that expressions call
// them through.
//
// Every built-in has a row: its id, its name, the function that serves it
// and, for functions serving several ids, the fixed mode the dispatcher
// passes. Six ids are answered by the dispatcher itself. Each family of
// built-ins registers its functions (register...Builtins); an id whose
// family has not registered yet fails with "Error: built-in <name> is not
// available" in the trace log.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

struct BuiltinTableRow {
    int id;
    const char* name;      // as stored in the compiler's name table
    const char* function;  // "dispatcher" for the six ids answered here
    int hasMode;           // 1 when the function takes the mode
    int mode;
};

// The 130 rows in id order.
const BuiltinTableRow* builtinTableRows();
int builtinTableRowCount();
// The row of an id, or null when no built-in has it.
const BuiltinTableRow* findBuiltinTableRow(int id);

// The dispatcher: (context, call node without path, result) -> the
// built-in's result; ids without a built-in succeed with the result unchanged.
int dispatchBuiltinByTable(CScriptContext* context, ExprNode* call, CScriptValue& result);

// Installs the dispatcher into the runtime without registering any family.
void installBuiltinTable();
// Registers every family of built-ins and installs the dispatcher; once at
// start-up, before any request runs.
void registerAllBuiltins();
