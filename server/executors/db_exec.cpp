/*
 * Runs the database tags of a page. keldbquery gathers its attributes and body into one SQL text
 * and hands it to runDbQuery, which either runs it as a bare statement or builds a query object in
 * a named variable, deferring some SELECTs. kelDbSet records a datasource in a per-context map
 * that is created on first use. keldbtransaction counts nesting on the context; only the outermost
 * block sets transactionOwner and later ends the transaction. keldbrollback only marks that owner.
 * quoteDoubling is set only while SQL expressions are evaluated, and currentInstruction decides
 * which line an error names.
 */
#include "server/executors/db_exec.h"

#include <strings.h>

#include <chrono>
#include <memory>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/db_query.h"
#include "server/compiler/opcodes/db_set.h"
#include "server/compiler/opcodes/if.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/output_expr.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/datasource_map.h"
#include "server/core/settings/log_settings.h"
#include "server/data/datasource.h"
#include "server/data/query_exec.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/struct_exec.h"

namespace {

// Doubles the single quotes of every variable's text for one evaluation, so
// that request data cannot end an SQL string literal; cleared however the
// evaluation ends.
class QuoteDoubling {
public:
    // The flag is set to 1 here and reset to 0 by the destructor rather than saved and restored,
    // so each guard in this file wraps exactly one evaluation.
    explicit QuoteDoubling(CScriptContext* context) : context_(context) {
        context_->quoteDoubling = 1;
    }
    ~QuoteDoubling() { context_->quoteDoubling = 0; }
    QuoteDoubling(const QuoteDoubling&) = delete;
    QuoteDoubling& operator=(const QuoteDoubling&) = delete;

private:
    CScriptContext* context_;
};

// An absent slot leaves `out` empty and returns 1; only a failed evaluation returns 0, so callers
// tell an error from an omitted attribute by the result, not by the text.
int dbSlotText(CScriptContext* context, Instruction* instruction, int slot, vxstring& out) {
    out.clear();
    ExprNode* node = instructionSlot(instruction, slot);
    if (node == nullptr)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, node, value))
        return 0;
    out = value.asString();
    return 1;
}

// Works like dbSlotText, but an absent slot yields `fallback`: a missing Maxrows gives -1, and a
// missing DelayExecute gives 1.
int dbSlotInt(CScriptContext* context, Instruction* instruction, int slot, int fallback, int& out) {
    out = fallback;
    ExprNode* node = instructionSlot(instruction, slot);
    if (node == nullptr)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, node, value))
        return 0;
    out = value.asInt();
    return 1;
}

}  // namespace

// --- keldbquery -------------------------------------------------------------

int appendSqlBodyExpr(CScriptContext* context, Instruction* node, vxstring& sql) {
    CScriptValue value;
    {
        // The block ends the doubling before the append below. Only the value of #expr# is
        // doubled; literal body text is appended untouched.
        QuoteDoubling doubled(context);
        if (!evaluateExpression(context, instructionSlot(node, OutputExprSlot::Expr), value))
            return 0;
    }
    sql += value.asString();
    return 1;
}

int appendSqlBodyIf(CScriptContext* context, Instruction* node, vxstring& sql) {
    CScriptValue value;
    if (!evaluateExpression(context, instructionSlot(node, IfSlot::Condition), value))
        return 0;
    // A false condition walks elseList, which holds the kelif/else chain. A null list appends
    // nothing and returns 1.
    return appendSqlBody(context, value.isFalse() ? node->elseList : node->body, sql);
}

int appendSqlBody(CScriptContext* context, Instruction* first, vxstring& sql) {
    for (Instruction* node = first; node != nullptr; node = node->next) {
        context->currentInstruction = node;  // errors name the body line
        int ok = 1;
        // Only text, output expressions and if-nodes add SQL; every other opcode is stepped over
        // without error.
        switch (node->opcode) {
            case OP_TEXT:
                if (node->text != nullptr)
                    sql += node->text;
                break;
            case OP_OUTPUT_EXPR:
                ok = appendSqlBodyExpr(context, node, sql);
                break;
            case OP_IF:
                ok = appendSqlBodyIf(context, node, sql);
                break;
            default:
                break;  // other tags build no SQL
        }
        // The first failure stops the walk. The partly built `sql` is a local of execKelDbQuery,
        // so it is dropped along with the 0.
        if (!ok)
            return 0;
    }
    return 1;
}

int execKelDbQuery(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* nameNode = instructionSlot(instruction, DbQuerySlot::Name);
    vxstring dataSource;
    vxstring sql;
    vxstring password;
    // These starting values match the fallbacks passed to dbSlotInt below, so an omitted attribute
    // ends up with the same value either way.
    int maxRows = -1, startRow = -1, debug = -1, enableCursor = 0, timeout = -1, delay = 1;
    // Datasource is evaluated without doubling; only the Sql slot and body expressions get their
    // quotes doubled.
    if (!dbSlotText(context, instruction, DbQuerySlot::Datasource, dataSource))
        return 0;
    {
        QuoteDoubling doubled(context);
        if (!dbSlotText(context, instruction, DbQuerySlot::Sql, sql))
            return 0;
    }
    // The chain short-circuits, so the first failing slot leaves the later ones unevaluated and
    // returns 0.
    if (!dbSlotInt(context, instruction, DbQuerySlot::Maxrows, -1, maxRows) ||
        !dbSlotInt(context, instruction, DbQuerySlot::Startrow, -1, startRow) ||
        !dbSlotInt(context, instruction, DbQuerySlot::Debug, -1, debug) ||
        !dbSlotInt(context, instruction, DbQuerySlot::EnableCursor, 0, enableCursor) ||
        !dbSlotInt(context, instruction, DbQuerySlot::Timeout, -1, timeout) ||
        !dbSlotText(context, instruction, DbQuerySlot::DsnPassword, password) ||
        !dbSlotInt(context, instruction, DbQuerySlot::DelayExecute, 1, delay))
        return 0;
    // Body SQL follows the Sql attribute's text. For example, Sql "SELECT * FROM t" plus body text
    // " WHERE n='#n#'" with n = O'B builds SELECT * FROM t WHERE n='O''B'.
    if (instruction->body != nullptr && !appendSqlBody(context, instruction->body, sql))
        return 0;
    // The body walk left currentInstruction on a body line; resetting it makes errors raised
    // during the run name the keldbquery tag itself.
    context->currentInstruction = instruction;
    // Inside a transaction every statement runs where it stands, so that it
    // belongs to the transaction.
    if (context->transactionOwner != nullptr)
        delay = 0;
    return runDbQuery(context, nameNode, dataSource, password, sql, maxRows, startRow, debug,
                      enableCursor, timeout, delay);
}

int runDbQuery(CScriptContext* context, ExprNode* nameNode, const char* dataSource,
               const char* password, const char* sql, int maxRows, int startRow, int /*debug*/,
               int /*enableCursor*/, int timeout, int delay) {
    // With no Name, the SQL runs at once as a statement whatever delay says; classifySql's result
    // travels with it.
    if (nameNode == nullptr)
        return executeDirectStatement(context, dataSource, password, sql, classifySql(sql),
                                      timeout);
    // StartRow -1 (absent) means the first row.
    int firstRow = startRow < 1 ? 1 : startRow;
    // The lambda only builds and possibly runs the query; createObjectVariable picks the variable.
    // The tag succeeds only if the returned reference holds an object.
    CObjectRef made = createObjectVariable(
        context, nameNode, [&](CZarvObject* owner, const char* name) -> CZarvObject* {
            CZarvRecordset* query = newRecordsetForQuery(owner, name, dataSource, password, sql,
                                                         maxRows, firstRow, timeout, executeQuery);
            // A null result from newRecordsetForQuery or a failed run makes the lambda return
            // null, so the tag returns 0.
            if (query == nullptr)
                return nullptr;
            // A shared query is complete before another request can see it;
            // only a SELECT waits for its first use.
            bool deferred = delay != 0 && query->statementKind == 0 && !query->isShared();
            if (deferred)
                return query;
            // The query is owned by nothing yet, so both failure paths delete it here: a 0 result
            // returns null, and an exception is rethrown.
            try {
                if (executeQuery(context, query))
                    return query;
            } catch (...) {
                delete query;  // no reference was taken yet
                throw;
            }
            delete query;
            return nullptr;
        });
    return made.get() != nullptr ? 1 : 0;
}

// --- kelDbSet ---------------------------------------------------------------

bool pageDataSourceExists(CScriptContext* context, const char* name) {
    // A null context, map or name each count as "not defined", so callers need no checks of their
    // own.
    return context != nullptr && context->pageDataSources != nullptr && name != nullptr &&
           context->pageDataSources->find(name) != context->pageDataSources->end();
}

int definePageDataSource(CScriptContext* context, const char* name, const char* user,
                         const char* password, const char* type, const char* database,
                         const char* host, int port, int connectionTime, int allowSelect,
                         int allowInsert, int allowUpdate, int allowDelete, int allowProcedure) {
    // The check comes first, so a second kelDbSet for the same name raises DATA_SOURCE_DEFINED and
    // leaves the first entry as it was.
    if (pageDataSourceExists(context, name)) {
        raiseScriptError(context, ErrorCode::DATA_SOURCE_DEFINED, context->output, name, 0);
        return 0;
    }
    // The map is created lazily on the first page datasource; pageDataSourceExists treats the
    // missing map as empty.
    if (context->pageDataSources == nullptr)
        context->pageDataSources = new DataSourceMap;
    DataSource* ds = findOrAddDataSource(*context->pageDataSources, name);
    if (ds == nullptr)
        return 0;
    ++context->pageDataSourceCount;
    ds->hold = 1;
    ds->name = name;
    // Null or empty texts and port 0 leave whatever the entry already held, while rights, kind and
    // connectionTime are always overwritten.
    if (user != nullptr && *user != '\0')
        ds->userName = user;
    if (password != nullptr && *password != '\0')
        ds->password = password;
    ds->allowSelect = allowSelect;
    ds->allowInsert = allowInsert;
    ds->allowUpdate = allowUpdate;
    ds->allowDelete = allowDelete;
    ds->allowProcedure = allowProcedure;
    // Only the type "ZarvDbDll", compared case-insensitively, gives kind 4; any other or missing
    // type gives 0.
    ds->kind = type != nullptr && strcasecmp(type, "ZarvDbDll") == 0 ? 4 : 0;
    if (database != nullptr && *database != '\0')
        ds->database = database;
    if (host != nullptr && *host != '\0')
        ds->host = host;
    if (port != 0)
        ds->port = port;
    ds->connectionTime = connectionTime;
    return 1;
}

int execKelDbSet(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring dsn, user, password, type, database, host;
    // Order is select, insert, update, delete, procedure. Each defaults to 1 and maps to the
    // consecutive slots starting at AllowSelect.
    int rights[5] = {1, 1, 1, 1, 1};
    int port = 0;
    int connectionTime = 100;
    if (!dbSlotText(context, instruction, DbSetSlot::Dsn, dsn) ||
        !dbSlotText(context, instruction, DbSetSlot::Username, user) ||
        !dbSlotText(context, instruction, DbSetSlot::Password, password))
        return 0;
    // Reading slot AllowSelect + i relies on the five rights slots being numbered consecutively in
    // that order.
    for (int i = 0; i < 5; ++i) {
        if (!dbSlotInt(context, instruction, DbSetSlot::AllowSelect + i, 1, rights[i]))
            return 0;
    }
    if (!dbSlotText(context, instruction, DbSetSlot::DataSourceType, type) ||
        !dbSlotText(context, instruction, DbSetSlot::DataBase, database) ||
        !dbSlotText(context, instruction, DbSetSlot::Host, host) ||
        !dbSlotInt(context, instruction, DbSetSlot::Port, 0, port) ||
        !dbSlotInt(context, instruction, DbSetSlot::ConnectionTime, 100, connectionTime))
        return 0;
    return definePageDataSource(context, dsn, user, password, type, database, host, port,
                                connectionTime, rights[0], rights[1], rights[2], rights[3],
                                rights[4]);
}

// --- keldbtransaction, keldbrollback ----------------------------------------

namespace {

// Ends the outermost transaction block of a context and gives back the
// owner link that was there before it; a later block starts without the
// rollback mark of this one.
void endTransactionBlock(CScriptContext* context, CScriptContext* savedOwner, int rollback) {
    // The rollback flag goes to endTransaction; transactionFailed is cleared afterwards, so a
    // later block on the same context starts unmarked.
    endTransaction(context, rollback, nullptr);
    context->transactionFailed = 0;
    context->transactionOwner = savedOwner;
}

}  // namespace

int execKelDbTransaction(CScriptContext* context, Instruction* instruction, int printLoop,
                         PrintLoopState* loopState) {
    // The owner is saved before it is overwritten so the outermost block can restore it; nested
    // blocks leave the owner alone.
    CScriptContext* savedOwner = context->transactionOwner;
    // Only the block entered at depth 0 claims ownership, and only the exit that brings depth back
    // to 0 ends the transaction.
    bool outermost = context->transactionDepth == 0;
    if (outermost)
        context->transactionOwner = context;
    ++context->transactionDepth;
    int result = 0;
    try {
        result = executeInstructions(context, instruction->body, printLoop, loopState);
    } catch (const ZarvThrowedException&) {
        --context->transactionDepth;
        if (context->transactionDepth == 0)
            endTransactionBlock(context, savedOwner, 1);
        throw;
    }
    --context->transactionDepth;
    if (context->transactionDepth == 0) {
        // The rollback flag is 1 when the body returned 0 or keldbrollback marked the owner. Body
        // result 1 with no mark gives 0.
        endTransactionBlock(context, savedOwner, result == 0 || context->transactionFailed != 0);
    }
    return result;
}

int execKelDbRollback(CScriptContext* context, Instruction*, int, PrintLoopState*) {
    // Outside a transaction the tag does nothing and still returns 1. Inside one it only marks the
    // owner; the rollback itself happens when the outermost block ends.
    if (context->transactionOwner != nullptr)
        context->transactionOwner->transactionFailed = 1;
    return 1;
}
