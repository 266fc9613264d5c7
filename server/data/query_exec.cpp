/*
 * Runs SQL on a leased connection through the driver table and turns results into record-set rows.
 * runQuery and directExecuteSql handle a failed allocate or execute by reconnecting, up to the
 * datasource's reconnectAttempts; inside a transaction, a failed reconnect also raises the
 * driver's earlier text. readStatementRows reads the column descriptions, skips to StartRow and
 * fetches rows into driver-filled buffers that ColumnValues frees. The catalogue calls fill fixed
 * arrays of kCatalogueRows rows. The transaction helpers begin a transaction on each connection at
 * first use, record it in the context maps, and commit or roll back each one at the end.
 */
#include "server/data/query_exec.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/core/cgi_class.h"
#include "server/core/page_reports.h"
#include "server/core/base/log.h"
#include "server/core/base/string_helpers.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace PN = PredefinedName;

namespace {

// The connection's own driver wins; the datasource's driver is the fallback when the connection
// has none.
DbDriverTable* driverOf(const DbLease& lease) {
    if (lease.connection != nullptr && lease.connection->driver != nullptr)
        return lease.connection->driver;
    return lease.dataSource != nullptr ? lease.dataSource->driver : nullptr;
}

cgiClass* outputOf(CScriptContext* context) {
    return context != nullptr ? context->output : nullptr;
}

// The driver's text for the handle (or statement), as ERROR.SQLERRORMSG and
// a log line when there is one; then the statement is freed and the code
// raised with the text.
void reportDriverError(CScriptContext* context, DbDriverTable* driver, void* handle,
                       void* statement, ErrorCode code, bool freeStatement = true) {
    // A null message becomes empty text; empty text sets no field and logs nothing, but the code
    // is still raised.
    const char* raw = driver != nullptr ? driver->GetErrorMsg(handle, statement) : "";
    std::string text = raw != nullptr ? raw : "";
    if (!text.empty()) {
        setPageErrorField(context, PN::SQLERRORMSG, text.c_str(), 0);
        add_module_log(3, "ODBC", ("Error: " + text).c_str());
    }
    // Callers whose statement is freed elsewhere, such as by QueryStatementHold, pass
    // freeStatement false.
    if (freeStatement && statement != nullptr && driver != nullptr)
        driver->FreeStatement(statement);
    raisePageError(context, code, outputOf(context), text.c_str(), 0);
}

// A failure inside a transaction ends the whole transaction (the
// reconnection rolls it back); the statement then fails with the text the
// driver gave before that.
void raiseAfterRollback(CScriptContext* context, const char* sql, const std::string& text) {
    setPageErrorField(context, PN::SQL, sql, 0);
    if (!text.empty()) {
        setPageErrorField(context, PN::SQLERRORMSG, text.c_str(), 0);
        add_module_log(3, "ODBC", ("Error: " + text).c_str());
    }
    raisePageError(context, ErrorCode::SQL_STATEMENT_FAILED, outputOf(context), text.c_str(), 0);
}

std::string errorTextOf(DbDriverTable* driver, void* handle, void* statement) {
    const char* raw = driver->GetErrorMsg(handle, statement);
    return raw != nullptr ? raw : "";
}

// Read before each reconnection, because inside a transaction the reconnection rolls the
// transaction back.
bool inTransaction(const CScriptContext* context) {
    return context != nullptr && context->transactionOwner != nullptr;
}

// Frees the values the driver handed over for the columns.
struct ColumnValues {
    // One slot per column; ResultFetchRow fills each slot with a driver buffer, and the destructor
    // returns them through driverMemDealloc however the reading ends.
    std::vector<char*> values;
    ~ColumnValues() {
        for (char* value : values)
            driverMemDealloc(value);
    }
};

int fetchRows(CScriptContext* context, DbDriverTable* driver, void* handle, void* statement,
              CZarvRecordset* rs, int fieldCount, ColumnValues& buffers) {
    // sizes carries each column's width from the record set, and lengths receives each value's
    // length for the current row.
    std::vector<int> sizes(static_cast<size_t>(fieldCount));
    std::vector<int> lengths(static_cast<size_t>(fieldCount));
    // Every value comes whole in a buffer of the driver's: fixed buffers
    // sized from the column description would cut wide numbers, long
    // varchars and multibyte text.
    std::vector<short> fixed(static_cast<size_t>(fieldCount), 0);
    for (int i = 0; i < fieldCount; ++i)
        sizes[static_cast<size_t>(i)] = rs->columnSizes[i];
    // left counts the rows still allowed; a negative MaxRows means no limit and is kept as -1,
    // which never reaches the break below.
    long left = rs->maxRows >= 0 ? rs->maxRows : -1;
    for (;;) {
        // The client connection is checked before each row: state 2 stops the page without an
        // error, and any other non-zero state raises BROWSER_CONNECTION_LOST.
        int state = pageChannelState(context);
        if (state != 0) {
            if (state == 2) {
                stopPageQuietly(context);
                return 0;
            }
            raisePageError(context, ErrorCode::BROWSER_CONNECTION_LOST, outputOf(context), nullptr,
                           0);
            return 0;
        }
        // A negative result is a driver error, 0 means no more rows, and a positive result is a
        // row whose values sit in buffers and lengths.
        int fetched = driver->ResultFetchRow(statement, buffers.values.data(), sizes.data(),
                                             lengths.data(), fixed.data());
        if (fetched < 0) {
            setPageErrorField(context, PN::SQL, rs->sqlStatement, 0);
            reportDriverError(context, driver, handle, statement, ErrorCode::SQL_STATEMENT_FAILED,
                              false);
            return 0;
        }
        if (fetched == 0)
            break;
        ++rs->rowsFetched;
        rs->rows().appendRow(buffers.values.data(), lengths.data(), fieldCount);
        // Example: with MaxRows 2 and five rows left, the first row makes left 1 and the second
        // makes it 0 and stops; with left at -1, only the end of the result stops the loop.
        if (left > 0 && --left == 0)
            break;
    }
    return 1;
}

// Frees a statement however its reading ends (an error may be thrown).
struct QueryStatementHold {
    // FreeStatement runs once when the owning scope ends, even if raisePageError throws during the
    // reading.
    DbDriverTable* driver;
    void* statement;
    ~QueryStatementHold() { driver->FreeStatement(statement); }
};

// Steps after the statement ran: the columns, the StartRow skip and the
// rows. The statement stays the caller's (freed on no path here, except
// by the fetch when the client is gone).
int readStatementRows(CScriptContext* context, DbDriverTable* driver, void* handle, void* statement,
                      CZarvRecordset* rs, ColumnValues& buffers, const char* sql) {
    // An unnamed record set or MaxRows 0 takes no rows; the statement has already run, and only
    // the column count is reset.
    if (rs->name().length() == 0 || rs->maxRows == 0) {
        rs->fieldCount = 0;
        return 1;
    }
    int fieldCount = driver->ResultFieldNum(statement);
    // A statement without a result set reports 0 or fewer columns and succeeds with no columns.
    if (fieldCount <= 0) {
        rs->fieldCount = 0;
        return 1;
    }
    // An over-wide result is refused before any column is described.
    if (fieldCount > kMaxResultColumns) {
        setPageErrorField(context, PN::SQL, sql, 0);
        raisePageError(context, ErrorCode::TOO_MANY_COLUMNS, outputOf(context), nullptr, 0);
        return 0;
    }
    rs->fieldCount = static_cast<short>(fieldCount);
    buffers.values.assign(static_cast<size_t>(fieldCount), nullptr);
    // FieldInfo numbers columns from 1, while the record set's tables count from 0.
    for (int n = 1; n <= fieldCount; ++n) {
        char* name = nullptr;
        int type = 0;
        int size = 0;
        if (!driver->FieldInfo(statement, n, &name, &type, &size)) {
            setPageErrorField(context, PN::SQL, sql, 0);
            reportDriverError(context, driver, handle, statement, ErrorCode::QUERY_FAILED, false);
            return 0;
        }
        const char* columnName = name != nullptr ? name : "";
        rs->columnTable.emplace(vxstring(columnName), n - 1);  // a repeated name keeps the first
        int fixed = 0;
        // The width comes from the SQL type, the declared size and the name's length; see
        // columnBufferSize for worked numbers.
        rs->columnSizes[n - 1] =
            columnBufferSize(type, size, static_cast<int>(std::strlen(columnName)), fixed);
        rs->columnFixed[n - 1] = 0;
    }
    if (rs->rows().columnCount < fieldCount) {
        // A record set made without columns (a procedure's result) takes
        // the result's width.
        for (int column = rs->rows().columnCount; column < fieldCount; ++column)
            if (!rs->rows().addColumn(nullptr))
                return 0;
    }
    // rowsFetched restarts at 0 for this statement and counts only fetched rows, never skipped
    // ones.
    rs->rowsFetched = 0;
    // A StartRow of 1 or less skips nothing; StartRow 4 skips three rows, so the fourth row is the
    // first one fetched.
    for (int skip = rs->startRow - 1; skip > 0; --skip) {
        int skipped = driver->ResultSkipRow(statement);
        if (skipped < 0) {
            setPageErrorField(context, PN::SQL, sql, 0);
            reportDriverError(context, driver, handle, statement, ErrorCode::SQL_STATEMENT_FAILED,
                              false);
            return 0;
        }
        // The result ran out during the skip, so the record set stays empty but the read still
        // succeeds.
        if (skipped == 0) {
            rs->rows().moveFirst();
            return 1;
        }
    }
    if (!fetchRows(context, driver, handle, statement, rs, fieldCount, buffers))
        return 0;
    rs->rows().moveFirst();
    return 1;
}

int executeQueryToRows(CScriptContext* context, DbLease& lease, CZarvRecordset* rs,
                       ColumnValues& buffers) {
    DataSource* ds = lease.dataSource;
    // Each failed allocation or execution spends one attempt on a reconnection; with 0 attempts,
    // the first failure is raised.
    int attempts = ds != nullptr ? ds->reconnectAttempts : 0;
    const char* sql = rs->sqlStatement != nullptr ? rs->sqlStatement : "";
    void* statement = nullptr;
    DbDriverTable* driver = nullptr;
    void* handle = nullptr;
    for (;;) {
        // Read again on each pass, because a reconnection may have replaced the context's current
        // connection and its handle.
        DbConnection* connection = context->currentConnection;
        driver = connection != nullptr ? connection->driver : nullptr;
        if (driver == nullptr)
            driver = driverOf(lease);
        if (driver == nullptr || connection == nullptr)
            return 0;
        handle = connection->handle;
        statement = driver->AllocStatement(handle);
        // There is no statement to free on this path; the message is asked for on the handle
        // alone.
        if (statement == nullptr) {
            std::string text = errorTextOf(driver, handle, nullptr);
            if (attempts > 0) {
                --attempts;
                bool transaction = inTransaction(context);
                // On success the loop retries with the fresh handle; on failure the reconnection
                // has raised its own error, so outside a transaction this returns 0 quietly.
                if (reconnectDataSource(context, lease, connection))
                    continue;
                if (transaction)
                    raiseAfterRollback(context, sql, text);
                return 0;
            }
            setPageErrorField(context, PN::SQL, sql, 0);
            reportDriverError(context, driver, handle, nullptr, ErrorCode::SQL_STATEMENT_FAILED);
            return 0;
        }
        // A true result leaves the statement open for reading the rows.
        if (driver->ExecuteSQL(statement, sql))
            break;
        // Out of attempts: QUERYNAME and SQL are recorded, and reportDriverError frees the
        // statement before raising.
        if (attempts == 0) {
            setPageErrorField(context, PN::QUERYNAME, rs->name(), 0);
            setPageErrorField(context, PN::SQL, sql, 0);
            reportDriverError(context, driver, handle, statement, ErrorCode::SQL_STATEMENT_FAILED);
            return 0;
        }
        // The text is taken before FreeStatement, while the failed statement can still be asked
        // for it.
        std::string text = errorTextOf(driver, handle, statement);
        driver->FreeStatement(statement);
        --attempts;
        bool transaction = inTransaction(context);
        if (reconnectDataSource(context, lease, connection))
            continue;
        if (transaction)
            raiseAfterRollback(context, sql, text);
        return 0;
    }

    // From here on the hold frees the statement when this function returns, whether it succeeds,
    // fails or throws.
    QueryStatementHold hold{driver, statement};
    return readStatementRows(context, driver, handle, statement, rs, buffers, sql);
}

}  // namespace

// Returns a buffer width from the SQL type (codes as in sqlTypeName), declared size and name
// length L, and sets fixed to 1, to 2 for SQL_CHAR, or to 0 with width 0 for types not listed.
// Example: SQL_VARCHAR (12) of size 40 with a 4-character name gives max(4, 41) = 41; SQL_INTEGER
// (4) with the same name gives 11.
int columnBufferSize(int sqlType, int size, int L, int& fixed) {
    fixed = 1;
    switch (sqlType) {
        case -7:
            // SQL_BIT takes size plus one; a size of -1 would give 0, so 1 is returned instead.
            return size + 1 != 0 ? size + 1 : 1;
        case -6:
        case 5:
            return L >= 6 ? L : 6;
        case -5:
            return size >= 20 ? size : 20;
        case -3:
        case 12:
            return L >= size + 1 ? L : size + 1;
        case -2:
            // SQL_BINARY takes at least twice the name length: size 16 with L 5 gives 16, and size
            // 6 with L 5 gives 10.
            return size > 2 * L ? size : 2 * L;
        case 1:
            fixed = 2;
            return L >= size + 1 ? L : size + 1;
        case 2:
        case 3:
            // NUMERIC and DECIMAL get two more than the declared size: precision 10 gives 12
            // unless the name is longer.
            return L >= size + 2 ? L : size + 2;
        case 4:
            return L > 10 ? L : 11;
        case 6:
        case 8:
            return L > 21 ? L : 22;
        case 7:
            return L > 12 ? L : 13;
        case 9:
            return size >= 10 ? size : 10;
        case 10:
            return size >= 8 ? size : 8;
        case 11:
            return size >= 30 ? size : 30;
        default:
            fixed = 0;
            return 0;
    }
}

// Maps the same type codes to names for the column-listing record set; any code not listed gives
// UNDEFINED.
const char* sqlTypeName(int sqlType) {
    switch (sqlType) {
        case -10:
            return "SQL_WLONGVARCHAR";
        case -9:
            return "SQL_WVARCHAR";
        case -8:
            return "SQL_WCHAR";
        case -7:
            return "SQL_BIT";
        case -6:
            return "SQL_TINYINT";
        case -5:
            return "SQL_BIGINT";
        case -4:
            return "SQL_LONGVARBINARY";
        case -3:
            return "SQL_VARBINARY";
        case -2:
            return "SQL_BINARY";
        case -1:
            return "SQL_LONGVARCHAR";
        case 1:
            return "SQL_CHAR";
        case 2:
            return "SQL_NUMERIC";
        case 3:
            return "SQL_DECIMAL";
        case 4:
            return "SQL_INTEGER";
        case 5:
            return "SQL_SMALLINT";
        case 6:
            return "SQL_FLOAT";
        case 7:
            return "SQL_REAL";
        case 8:
            return "SQL_DOUBLE";
        case 9:
            return "SQL_DATE";
        case 10:
            return "SQL_TIME";
        case 11:
            return "SQL_TIMESTAMP";
        case 12:
            return "SQL_VARCHAR";
        default:
            return "UNDEFINED";
    }
}

int runQuery(CScriptContext* context, DbLease& lease, CZarvRecordset* recordset) {
    if (context == nullptr || recordset == nullptr)
        return 0;
    // The query name is recorded first so an error raised during the run carries it; it is removed
    // again only on success.
    setPageErrorField(context, PN::QUERYNAME, recordset->name(), 0);
    int ok = 0;
    {
        // The buffers' scope closes before the name is removed, so the driver's values are freed
        // as soon as the run ends.
        ColumnValues buffers;
        ok = executeQueryToRows(context, lease, recordset, buffers);
    }
    if (ok)
        removePageErrorField(context, PN::QUERYNAME);
    return ok;
}

// For a caller that already holds an executed statement; the statement stays the caller's to free.
int readResultRows(CScriptContext* context, DbDriverTable* driver, void* handle, void* statement,
                   CZarvRecordset* recordset, const char* sql) {
    if (context == nullptr || driver == nullptr || recordset == nullptr)
        return 0;
    ColumnValues buffers;
    return readStatementRows(context, driver, handle, statement, recordset, buffers, sql);
}

void reportStatementError(CScriptContext* context, DbDriverTable* driver, void* handle,
                          void* statement, ErrorCode code) {
    // Reports the error without freeing the statement, which stays with the caller.
    reportDriverError(context, driver, handle, statement, code, false);
}

// Runs a statement that has no result set on the current connection, retrying through
// reconnectDataSource as runQuery does; returns the driver's non-zero result, or 0.
int directExecuteSql(CScriptContext* context, DbLease& lease, const char* sql) {
    if (context == nullptr || context->currentConnection == nullptr)
        return 0;
    if (sql == nullptr)
        sql = "";
    int attempts = lease.dataSource != nullptr ? lease.dataSource->reconnectAttempts : 0;
    for (;;) {
        DbConnection* connection = context->currentConnection;
        DbDriverTable* driver =
            connection->driver != nullptr ? connection->driver : driverOf(lease);
        if (driver == nullptr)
            return 0;
        // connection->handle is read on each pass, because a reconnection gives the connection a
        // fresh one.
        int result = driver->DirectExecuteSQL(connection->handle, sql);
        if (result)
            return result;
        if (attempts == 0) {
            setPageErrorField(context, PN::SQL, sql, 0);
            reportDriverError(context, driver, connection->handle, nullptr,
                              ErrorCode::SQL_STATEMENT_FAILED);
            return 0;
        }
        std::string text = errorTextOf(driver, connection->handle, nullptr);
        --attempts;
        bool transaction = inTransaction(context);
        if (reconnectDataSource(context, lease, connection))
            continue;
        if (transaction)
            raiseAfterRollback(context, sql, text);
        return 0;
    }
}

// Fills rows of ZARV_NAME_ROW bytes, up to kCatalogueRows, preferring TableColumns001, which also
// gives type names.
int getTableColumns(CScriptContext* context, const char* filter, const char* owner,
                    const char* table, char* names, short* types, char* typeNames, int& count) {
    count = 0;
    DbConnection* connection = context != nullptr ? context->currentConnection : nullptr;
    if (connection == nullptr || connection->driver == nullptr)
        return 0;
    DbDriverTable* driver = connection->driver;
    int result = 0;
    if (driver->TableColumns001 != nullptr) {
        result = driver->TableColumns001(connection->handle, table, owner, names, types, typeNames,
                                         kCatalogueRows, &count);
    } else if (driver->TableColumns != nullptr) {
        result = driver->TableColumns(connection->handle, table, owner, names, types,
                                      kCatalogueRows, &count);
        // TableColumns gives no type names, so each listed row reads unknown.
        for (int i = 0; i < count && i < kCatalogueRows; ++i)
            copyStringBounded(typeNames + i * ZARV_NAME_ROW, ZARV_NAME_ROW, "unknown");
    }
    // count is clamped to 0..kCatalogueRows whatever the driver reports, so the loops below stay
    // inside the caller's arrays.
    if (count > kCatalogueRows)
        count = kCatalogueRows;
    if (count < 0)
        count = 0;
    // With a filter, rows are compacted in place, keeping those where str_str of filter and the
    // name is non-null. Example: of rows a, b and c with a and c kept, c moves to row 1 and count
    // becomes 2.
    if (result >= 1 && filter != nullptr) {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            if (str_str(filter, names + i * ZARV_NAME_ROW) == nullptr)
                continue;
            // Copies start only after a row has been dropped; until then kept equals i.
            if (kept != i) {
                std::memcpy(names + kept * ZARV_NAME_ROW, names + i * ZARV_NAME_ROW, ZARV_NAME_ROW);
                std::memcpy(typeNames + kept * ZARV_NAME_ROW, typeNames + i * ZARV_NAME_ROW,
                            ZARV_NAME_ROW);
                types[kept] = types[i];
            }
            ++kept;
        }
        count = kept;
    }
    return result;
}

int listTableColumns(CScriptContext* context, DbLease&, const char* owner, const char* table,
                     CZarvRecordset* recordset) {
    // Turns the column list into three-cell rows: the name, the SQL type name and the driver's
    // type name.
    if (recordset == nullptr)
        return 0;
    // 512 rows of 129 bytes each would not fit a worker's stack comfortably.
    std::unique_ptr<char[]> names(new char[kCatalogueRows * ZARV_NAME_ROW]());
    std::unique_ptr<char[]> typeNames(new char[kCatalogueRows * ZARV_NAME_ROW]());
    std::unique_ptr<short[]> types(new short[kCatalogueRows]());
    int count = 0;
    int result = getTableColumns(context, nullptr, owner, table, names.get(), types.get(),
                                 typeNames.get(), count);
    // A result below 1 is returned unchanged and adds no rows.
    if (result < 1)
        return result;
    RowList& rows = recordset->rows();
    for (int i = 0; i < count; ++i) {
        const char* cells[3] = {names.get() + i * ZARV_NAME_ROW, sqlTypeName(types[i]),
                                typeNames.get() + i * ZARV_NAME_ROW};
        int lengths[3];
        for (int k = 0; k < 3; ++k)
            lengths[k] = static_cast<int>(std::strlen(cells[k]));
        if (!rows.appendRow(cells, lengths, 3))
            return 0;
    }
    // A negative rowsFetched is treated as unset and replaced by count; otherwise count is added
    // to it.
    recordset->rowsFetched = recordset->rowsFetched < 0 ? count : recordset->rowsFetched + count;
    rows.moveFirst();
    return result;
}

int getPrimaryKeys(CScriptContext* context, const char* table, const char*, char* names,
                   int& count) {
    // Lists up to kCatalogueRows primary-key names into names, clamping count as getTableColumns
    // does; the driver gets empty text as the owner.
    count = 0;
    DbConnection* connection = context != nullptr ? context->currentConnection : nullptr;
    if (connection == nullptr || connection->driver == nullptr)
        return 0;
    int result = connection->driver->TablePrimaryKeys(connection->handle, table, "", names,
                                                      kCatalogueRows, &count);
    if (count > kCatalogueRows)
        count = kCatalogueRows;
    if (count < 0)
        count = 0;
    return result;
}

// Joins the connection to the context's transaction on first use: it renews a dropped handle,
// calls BeginTransact and records the pair in both the transaction's and the root's maps. Returns
// 1 outside a transaction or when the connection is already enlisted.
int enlistLeaseInTransaction(CScriptContext* context, DataSource* ds, DbConnection* connection) {
    CScriptContext* transaction = context != nullptr ? context->transactionOwner : nullptr;
    if (transaction == nullptr || ds == nullptr || connection == nullptr)
        return 1;
    if (transaction->enlistedConnections.count(connection) != 0)
        return 1;
    // A datasource of kind 0 begins nothing, but it is still recorded under the root below.
    if (ds->kind != 0) {
        // A transaction that failed on this connection earlier dropped its
        // handle. A statement outside a transaction would reconnect on its
        // retry; inside one, a retry ends the whole transaction, so the new
        // handle comes before the transaction begins.
        if (!reconnectDroppedHandle(context, ds, connection)) {
            // The connection is given back and the context is left with none current;
            // reconnectDroppedHandle has already raised 10020.
            releaseConnectionEntry(context, ds, connection, nullptr);
            context->currentConnection = nullptr;
            return 0;
        }
        DbDriverTable* driver = connection->driver != nullptr ? connection->driver : ds->driver;
        if (driver != nullptr && !driver->BeginTransact(connection->handle)) {
            std::string text = errorTextOf(driver, connection->handle, nullptr);
            releaseConnectionEntry(context, ds, connection, nullptr);
            context->currentConnection = nullptr;
            if (!text.empty()) {
                setPageErrorField(context, PN::SQLERRORMSG, text.c_str(), 0);
                add_module_log(3, "ODBC", ("Error: " + text).c_str());
            }
            raisePageError(context, ErrorCode::SQL_STATEMENT_FAILED, outputOf(context),
                           text.c_str(), 0);
            return 0;
        }
        transaction->enlistedConnections[connection] = ds;
    }
    // The root's map lets findEnlistedConnection give later statements on this datasource the same
    // connection.
    context->root->transactionConnections[ds] = connection;
    // When the transaction belongs to another context, a record with non-zero hold is marked -1,
    // so it is kept and endTransaction frees it.
    if (context != transaction && ds->hold != 0)
        ds->hold = -1;
    return 1;
}

// Finds the connection the root's transaction already uses for ds; returns 0 when there is none,
// leaving lease untouched.
int findEnlistedConnection(CScriptContext* context, DataSource* ds, DbLease& lease) {
    if (context == nullptr || context->root == nullptr)
        return 0;
    auto& held = context->root->transactionConnections;
    auto found = held.find(ds);
    if (found == held.end())
        return 0;
    lease.dataSource = ds;
    lease.connection = found->second;
    return 1;
}

// Commits (rollback 0) or rolls back every enlisted connection, releases each one (drop closes
// that connection's handle) and frees the datasources marked -1.
void endTransaction(CScriptContext* transaction, int rollback, DbConnection* drop) {
    if (transaction == nullptr || transaction->enlistedConnections.empty())
        return;
    std::map<DbConnection*, DataSource*> enlisted;
    // Swapped out first, so the map is already empty while releases run, and a second call returns
    // at once.
    enlisted.swap(transaction->enlistedConnections);
    CScriptContext* root = transaction->root != nullptr ? transaction->root : transaction;
    std::string commitFailure;
    bool commitFailed = false;
    for (auto& entry : enlisted) {
        DbConnection* connection = entry.first;
        DataSource* ds = entry.second;
        // hold is read before this entry is released or freed.
        bool freeAfter = ds->hold == -1;
        root->transactionConnections.erase(ds);
        if (ds->kind != 0) {
            DbDriverTable* driver = connection->driver != nullptr ? connection->driver : ds->driver;
            // EndTransact's second argument is 1 to commit and 0 to roll back.
            if (driver != nullptr && !driver->EndTransact(connection->handle, rollback ? 0 : 1)) {
                std::string text = errorTextOf(driver, connection->handle, nullptr);
                // A failed rollback is only logged; for a failed commit, the first failure's text
                // is kept and the loop goes on, so every connection is still released.
                if (rollback) {
                    add_module_log(3, "ODBC", ("Error: " + text).c_str());
                } else if (!commitFailed) {
                    commitFailed = true;
                    commitFailure = text;
                }
            }
            // The current connection is cleared before the release, so no statement uses a
            // connection that has been given back.
            if (transaction->currentConnection == connection)
                transaction->currentConnection = nullptr;
            releaseConnectionEntry(transaction, ds, connection, drop);
        }
        if (freeAfter)
            freeDataSource(transaction, ds);
    }
    // The commit failure is raised only after every connection has been ended and released.
    if (commitFailed) {
        if (!commitFailure.empty()) {
            setPageErrorField(transaction, PN::SQLERRORMSG, commitFailure.c_str(), 0);
            add_module_log(3, "ODBC", ("Error: " + commitFailure).c_str());
        }
        raisePageError(transaction, ErrorCode::SQL_STATEMENT_FAILED, outputOf(transaction),
                       commitFailure.c_str(), 0);
    }
}
