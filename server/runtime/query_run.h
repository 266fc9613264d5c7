// Running datasource queries for a page: the operations through which the
// query tags, the rest of the runtime and the built-ins run a query object
// or a statement, turn a program-built query into a script variable
// (executeQuery, createRecordsetVariable) and keep the page's query debug
// list.
#pragma once

#include <functional>

#include "server/core/base/object_ref.h"

class CScriptContext;
class CZarvObject;
class CZarvRecordset;
struct ExprNode;

// Runs the SELECT of a kind-1 query object that has not run yet (1 at once
// when it has). The executed flag is set before the run, so a failed query
// is not retried. 1 or 0 (the error has been raised).
int executeQuery(CScriptContext* context, CZarvObject* query);

// Runs a statement that makes no query object. 1 or 0.
int executeDirectStatement(CScriptContext* context, const char* dataSource, const char* password,
                           const char* sql, int statementKind, int timeout);

// An empty program-built query object (kind 4, `columnCount` unnamed
// columns) stored in the variable the name node designates. The result is
// the caller's own reference (a CZarvRecordset), which keeps the query while
// the caller fills it though a shared variable be replaced meanwhile; null
// when it cannot be made or stored.
CObjectRef createRecordsetVariable(CScriptContext* context, ExprNode* nameNode, int columnCount);

// A new program-built query of `columnCount` columns that `fill` fills
// before it is stored in the variable the name node designates: under a
// shared name other requests see it from the store on, and meet it whole.
// A query whose filling failed is stored all the same with what it holds;
// when the filling throws, the query is stored and the exception passed on,
// as a query filled in its variable would be left. The caller's reference,
// or null as for createRecordsetVariable.
using RecordsetFiller = std::function<void(CZarvRecordset* query)>;
CObjectRef createFilledRecordsetVariable(CScriptContext* context, ExprNode* nameNode,
                                         int columnCount, const RecordsetFiller& fill);

// Microseconds of the monotonic clock: the spans of the database calls that
// the debug footer prints in milliseconds.
long monotonicMicroseconds();
// With [Log] EchoSQL, a statement that started at `start` (monotonic
// microseconds) adds its time to the page's SQL time and to the debug list.
void noteStatementTime(CScriptContext* context, const char* dataSource, const char* sql,
                       long start);

// Entries of the root context's query debug list (EchoSQL); elapsed in
// microseconds.
void recordQueryDebugEntry(CScriptContext* context, CZarvRecordset* query, long elapsed);
void recordStatementDebugEntry(CScriptContext* context, const char* dataSource, const char* sql,
                               long elapsed);
