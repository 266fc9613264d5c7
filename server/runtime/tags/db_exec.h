// Queries in pages: the executors of keldbquery, kelDbSet, keldbtransaction
// and keldbrollback, and the operations through which the rest of the
// runtime and the built-ins turn a datasource query into a script variable
// (executeQuery, createRecordsetVariable) and keep the page's query debug
// list.
#pragma once

#include "common/vxstring.h"

class CScriptContext;
class CZarvObject;
class CZarvRecordset;
struct ExprNode;
struct Instruction;
struct PrintLoopState;

int execKelDbQuery(CScriptContext* context, Instruction* instruction, int printLoop,
                   PrintLoopState* loopState);
int execKelDbSet(CScriptContext* context, Instruction* instruction, int printLoop,
                 PrintLoopState* loopState);
int execKelDbTransaction(CScriptContext* context, Instruction* instruction, int printLoop,
                         PrintLoopState* loopState);
int execKelDbRollback(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);

// Appends the SQL a keldbquery body builds (text, #expressions# with single
// quotes of their values doubled, kelif branches) to `sql`. 1 or 0.
int appendSqlBody(CScriptContext* context, Instruction* first, vxstring& sql);
int appendSqlBodyExpr(CScriptContext* context, Instruction* node, vxstring& sql);
int appendSqlBodyIf(CScriptContext* context, Instruction* node, vxstring& sql);

// Creates the query object of a named keldbquery in the variable the name
// designates (shared, a by-reference parameter's caller variable, or local),
// running it now unless it is a SELECT whose run is deferred; without a name
// runs the SQL as a statement. 1 or 0.
int runDbQuery(CScriptContext* context, ExprNode* nameNode, const char* dataSource,
               const char* password, const char* sql, int maxRows, int startRow, int debug,
               int enableCursor, int timeout, int delay);

// Runs the SELECT of a kind-1 query object that has not run yet (1 at once
// when it has). The executed flag is set before the run, so a failed query
// is not retried. 1 or 0 (the error has been raised).
int executeQuery(CScriptContext* context, CZarvObject* query);

// Runs a statement that makes no query object. 1 or 0.
int executeDirectStatement(CScriptContext* context, const char* dataSource, const char* password,
                           const char* sql, int statementKind, int timeout);

// An empty program-built query object (kind 4, `columnCount` unnamed
// columns) stored in the variable the name node designates; the variable
// holds it, the pointer is borrowed. Null when it cannot be made or stored.
CZarvRecordset* createRecordsetVariable(CScriptContext* context, ExprNode* nameNode,
                                        int columnCount);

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

// Page datasources (kelDbSet): defined once per page, searched before the
// configured ones. 1, or 0 (10025 for a second definition of a name).
int definePageDataSource(CScriptContext* context, const char* name, const char* user,
                         const char* password, const char* type, const char* database,
                         const char* host, int port, int connectionTime, int allowSelect,
                         int allowInsert, int allowUpdate, int allowDelete, int allowProcedure);
bool pageDataSourceExists(CScriptContext* context, const char* name);
