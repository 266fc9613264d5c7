/*
 * Runs query objects and direct SQL statements on leased database connections. When EchoSQL is
 * set, it adds each elapsed time to the root context's total and appends debug entries to the root
 * context's list. LeaseHold returns the lease when its block ends, and the time is taken after
 * that. The recordset helpers build the object inside createObjectVariable's callback.
 */
#include "server/runtime/query_run.h"

#include <chrono>
#include <exception>

#include "server/core/settings/log_settings.h"
#include "server/data/query_exec.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/object_variables.h"
#include "server/runtime/script_context.h"

namespace {

// A leased connection, given back however the statement ends.
class LeaseHold {
public:
    // The destructor releases the lease even when the statement throws. Copying is deleted so one
    // lease cannot be released twice.
    LeaseHold(CScriptContext* context, DbLease& lease) : context_(context), lease_(lease) {}
    ~LeaseHold() { releaseDbLease(context_, lease_); }
    LeaseHold(const LeaseHold&) = delete;
    LeaseHold& operator=(const LeaseHold&) = delete;

private:
    CScriptContext* context_;
    DbLease& lease_;
};

// The list lives on the root context and is made on first use, so nested contexts share one list.
QueryDebugList& rootDebugList(CScriptContext* context) {
    CScriptContext* root = context->rootContext();
    if (root->queryDebugList == nullptr)
        root->queryDebugList = new QueryDebugList;
    return *root->queryDebugList;
}

void addSqlTime(CScriptContext* context, long elapsed) {
    context->rootContext()->totalSqlTicks += elapsed;
}

}  // namespace

// A query already executed returns 1 without using the database again. Without a current
// connection after the lease, `ok` stays 0.
int executeQuery(CScriptContext* context, CZarvObject* object) {
    CZarvRecordset* query = asRecordset(object);
    if (context == nullptr || query == nullptr || query->kind() != OBJ_QUERY)
        return 0;
    if (query->executed())
        return 1;
    DbLease lease;
    if (!acquireDbLease(context, query->dataSourceName, query->dsnPassword, query->statementKind,
                        nullptr, lease))
        return 0;
    query->setExecuted(true);  // a failed query is not retried at a later use
    long start = monotonicMicroseconds();
    int ok = 0;
    {
        LeaseHold hold(context, lease);
        if (context->currentConnection != nullptr)
            ok = runQuery(context, lease, query);
    }
    // Timing is recorded only with EchoSQL, and the elapsed time includes releasing the lease.
    if (logSettings.EchoSQL) {
        long elapsed = monotonicMicroseconds() - start;
        addSqlTime(context, elapsed);
        recordQueryDebugEntry(context, query, elapsed);
        query->executionTicks += elapsed;
    }
    return ok;
}

// The timeout argument is not used.
int executeDirectStatement(CScriptContext* context, const char* dataSource, const char* password,
                           const char* sql, int statementKind, int /*timeout*/) {
    DbLease lease;
    if (!acquireDbLease(context, dataSource, password, statementKind, nullptr, lease))
        return 0;
    long start = monotonicMicroseconds();
    int ok = 0;
    {
        LeaseHold hold(context, lease);
        ok = directExecuteSql(context, lease, sql);
    }
    noteStatementTime(context, dataSource, sql, start);
    return ok;
}

// steady_clock does not follow wall-clock changes. The value is meaningful only as a difference
// between two calls.
long monotonicMicroseconds() {
    using namespace std::chrono;
    return static_cast<long>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

void noteStatementTime(CScriptContext* context, const char* dataSource, const char* sql,
                       long start) {
    if (!logSettings.EchoSQL)
        return;
    long elapsed = monotonicMicroseconds() - start;
    addSqlTime(context, elapsed);
    recordStatementDebugEntry(context, dataSource, sql, elapsed);
}

CObjectRef createRecordsetVariable(CScriptContext* context, ExprNode* nameNode, int columnCount) {
    return createObjectVariable(
        context, nameNode, [columnCount](CZarvObject* owner, const char* name) -> CZarvObject* {
            return newRecordset(owner, name, columnCount);
        });
}

CObjectRef createFilledRecordsetVariable(CScriptContext* context, ExprNode* nameNode,
                                         int columnCount, const RecordsetFiller& fill) {
    // An exception from `fill` is caught inside the callback so the callback returns the recordset
    // normally. The exception is then rethrown after createObjectVariable returns, and the
    // reference it made is dropped.
    std::exception_ptr thrown;
    CObjectRef held = createObjectVariable(
        context, nameNode, [&](CZarvObject* owner, const char* name) -> CZarvObject* {
            CZarvRecordset* query = newRecordset(owner, name, columnCount);
            if (query == nullptr)
                return nullptr;
            try {
                fill(query);
            } catch (...) {
                thrown = std::current_exception();
            }
            return query;
        });
    if (thrown)
        std::rethrow_exception(thrown);
    return held;
}

void recordQueryDebugEntry(CScriptContext* context, CZarvRecordset* query, long elapsed) {
    if (context == nullptr || query == nullptr)
        return;
    // Only plain and built queries produce entries; any other object kind is ignored.
    if (query->kind() != OBJ_QUERY && query->kind() != OBJ_BUILT_RECORDSET)
        return;
    QueryDebugEntry entry;
    entry.kind = query->kind();
    // The query may be a shared variable that other requests use at once:
    // the entry gets a copy of the name's text, not a share of the query's
    // buffer, whose share count has no lock.
    entry.name = static_cast<const char*>(query->name());
    entry.dataSource = query->dataSourceName != nullptr ? query->dataSourceName : "";
    // A program-built query shows the text its builder left in the
    // datasource field.
    entry.sql =
        query->kind() == OBJ_QUERY ? query->sqlText() : static_cast<const char*>(entry.dataSource);
    entry.recordCount = query->rowsFetched;
    entry.elapsedTicks = elapsed;
    rootDebugList(context).push_back(entry);
}

void recordStatementDebugEntry(CScriptContext* context, const char* dataSource, const char* sql,
                               long elapsed) {
    if (context == nullptr)
        return;
    QueryDebugEntry entry;
    entry.kind = 1;
    entry.dataSource = dataSource != nullptr ? dataSource : "";
    entry.sql = sql != nullptr ? sql : "";
    entry.recordCount = -1;
    entry.elapsedTicks = elapsed;
    rootDebugList(context).push_back(entry);
}
