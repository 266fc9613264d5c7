// The list built-ins: a text read as a list of elements between delimiters.
//
// The delimiter is one whole text compared with case (default ","), not a set
// of characters; elements are the pieces between its occurrences, found left
// to right without overlap, untrimmed, empty pieces included. An empty
// delimiter makes the whole list one element. Positions differ per built-in
// and are part of the contract: GetListElement counts from 1 (below 1 fails,
// past the end gives ""), ListContains/ListFind answer from 0 (-1 when
// absent), ListDeleteAt/ListInsertAt take positions from 0. Counts and
// positions are real numbers (VT_DOUBLE).
//
// valuelist and quotedvaluelist join one column of a query object.
#pragma once

class CScriptContext;
class CScriptValue;
struct ExprNode;

int builtinListCount(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinGetListElement(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result);
int builtinListAppend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinListPrepend(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
// mode 1 ListContains (with case), 0 ListContainsNoCase.
int builtinListContains(CScriptContext* context, int mode, ExprNode** args, int count,
                        CScriptValue& result);
// mode 1 ListFind (with case), 0 ListFindNoCase.
int builtinListFind(CScriptContext* context, int mode, ExprNode** args, int count,
                    CScriptValue& result);
int builtinListDeleteAt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinListInsertAt(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);
int builtinListToArray(CScriptContext* context, ExprNode** args, int count, CScriptValue& result);

// mode 0 valuelist, 1 quotedvaluelist: the values of one column of a query
// object (kind 1, 3, 4 or 5) over all its rows, joined by the delimiter
// (default ","). The first argument is the column reference (query name, a
// point, column name), or an expression whose text is such a reference.
// quotedvaluelist puts "'" before and after every value and does not double
// quotes inside values. In the SQL text of keldbquery a variable's quotes are
// doubled (unless preservesinglequotes switches that off), but the result of
// a call is not: a column value holding "'" reaches the SQL as it is. The
// list is meant for key columns; values from outside belong in variables.
// The query's cursor is where it was after the call.
int builtinValueList(CScriptContext* context, int mode, ExprNode** args, int count,
                     CScriptValue& result);
