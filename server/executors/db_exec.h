// Queries in pages: the executors of keldbquery, kelDbSet, keldbtransaction
// and keldbrollback (the runs of queries they share with the rest of the
// runtime and the built-ins are the engine's: query_run.h).
#pragma once

#include "common/vxstring.h"
#include "server/runtime/query_run.h"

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

// Page datasources (kelDbSet): defined once per page, searched before the
// configured ones. 1, or 0 (10025 for a second definition of a name).
int definePageDataSource(CScriptContext* context, const char* name, const char* user,
                         const char* password, const char* type, const char* database,
                         const char* host, int port, int connectionTime, int allowSelect,
                         int allowInsert, int allowUpdate, int allowDelete, int allowProcedure);
bool pageDataSourceExists(CScriptContext* context, const char* name);
