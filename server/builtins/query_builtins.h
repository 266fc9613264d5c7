// The query built-ins: query objects the script builds (QueryNew,
// QueryAddRow, QuerySetCell, QueryAddColumn; only program-built queries can
// be edited, anything else raises 18050) and the cursor moves of any query
// object (MoveFirst runs a pending datasource query; MoveNext, MovePrev and
// MoveLast never do). Editing and moving take the writer lock of a shared
// query object: a move changes its cursor. Results are numbers.
#pragma once

#include "common/vxstring.h"

class CObjectRef;
class CScriptContext;
class CScriptValue;
class CZarvRecordset;
struct ExprNode;
struct RowNode;

int builtinQueryNew(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinQueryAddRow(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinQuerySetCell(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinQueryAddColumn(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result);
int builtinMoveFirst(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinMoveNext(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinMovePrev(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinMoveLast(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);

// One column name of a QueryNew list from `position`: blanks skipped, then
// up to the end, a comma or a blank. `position` is left at that stop.
bool parseQueryColumnName(const char*& position, vxstring& name);
// The program-built query object the expression designates; else 18050 is
// raised and the result is 0. 0 too (the call fails) for a shared query the
// calling thread is looping over: its rows cannot change under its loop.
int getProgramQuery(CScriptContext* context, ExprNode* expression, CObjectRef& object);
// The cursor on the first row, moved on row - 1 times: the row, or null.
RowNode* seekQueryRow(CZarvRecordset* query, int row);
