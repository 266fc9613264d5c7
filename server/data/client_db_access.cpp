// One driver connection of the client-state store: connecting with dialect
// detection, statements with one reconnect, and the reads and writes of
// variables rows.

#include "server/data/client_db_access.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "server/core/base/log.h"
#include "server/data/client_state.h"
#include "server/data/datasource.h"
#include "server/data/driver_loader.h"

namespace {

const char* const kModule = "ClientVar";
constexpr int kFixedBufferBytes = 256;  // ids and numbers: at most 255 bytes

// Gives the driver a null pointer for an empty setting, so an empty string and a missing one reach
// Connect alike.
const char* orNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// Buffers for a fetch of `columns` columns: fixed 256-byte buffers, or
// buffers the driver supplies (freed here after the last row).
struct RowBuffers {
    // One entry per column: values points at each column's bytes, sizes tells the driver the room,
    // lengths gets what the row holds, and fixed tells whether the buffer is ours (1) or the
    // driver's (0).
    std::vector<char*> values;
    std::vector<int> sizes, lengths;
    std::vector<short> fixed;
    std::vector<std::string> storage;

    // The driver is offered 255 of the 256 bytes in each fixed buffer, keeping the last byte free.
    RowBuffers(int columns, bool fixedBuffers)
        : values(columns, nullptr),
          sizes(columns, kFixedBufferBytes - 1),
          lengths(columns, 0),
          fixed(columns, fixedBuffers ? 1 : 0) {
        if (fixedBuffers) {
            storage.assign(columns, std::string(kFixedBufferBytes, '\0'));
            for (int i = 0; i < columns; ++i)
                values[i] = &storage[i][0];
        }
    }
    // All columns share one mode, so the first flag decides: fixed buffers belong to `storage`,
    // and only driver-supplied ones are handed back with driverMemDealloc.
    ~RowBuffers() {
        if (fixed.empty() || fixed[0] != 0)
            return;
        for (char* value : values)
            driverMemDealloc(value);
    }
    RowBuffers(const RowBuffers&) = delete;
    RowBuffers& operator=(const RowBuffers&) = delete;

    int fetch(DbDriverTable* driver, void* statement) {
        return driver->ResultFetchRow(statement, values.data(), sizes.data(), lengths.data(),
                                      fixed.data());
    }
    // Builds the text from the reported length rather than a terminator; a null buffer or a
    // negative length gives an empty string, which callers treat as an empty or absent value.
    std::string text(int column) const {
        const char* value = values[column];
        if (value == nullptr)
            return "";
        return std::string(value, static_cast<size_t>(lengths[column] > 0 ? lengths[column] : 0));
    }
};

}  // namespace

// The shortest gap between two connect attempts, shared by every connection of this class.
int CClientNativeDbAccess::reconnectIntervalSeconds = kClientDbReconnectSeconds;

// Null arguments become empty strings; orNull turns them back into null when they reach the
// driver.
CClientDbAccess::CClientDbAccess(const char* dbmsName_, const char* dataSourceName_,
                                 const char* userName_, const char* password_,
                                 const char* database_)
    : dbmsName(dbmsName_ ? dbmsName_ : ""),
      dataSourceName(dataSourceName_ ? dataSourceName_ : ""),
      userName(userName_ ? userName_ : ""),
      password(password_ ? password_ : ""),
      database(database_ ? database_ : "") {}

CClientNativeDbAccess::CClientNativeDbAccess(const char* driverFile_, const char* dataSourceType,
                                             const char* dataSourceName_, const char* userName_,
                                             const char* password_, const char* database_,
                                             const char* host_, int port_)
    : CClientDbAccess(dataSourceType, dataSourceName_, userName_, password_, database_),
      driverFile(driverFile_ ? driverFile_ : ""),
      host(host_ ? host_ : ""),
      port(port_) {
    // For ODBC, `database` carries "host:database" and is split at the first colon. For example,
    // "srv:sales" gives host "srv" and database "sales", while "srv" alone gives host "srv" and no
    // database.
    if (!driverFile.empty() && strcasecmp(dbmsName.c_str(), "ODBC") == 0) {
        size_t colon = database.find(':');
        if (colon == std::string::npos) {
            host = database;
            database.clear();
        } else {
            host = database.substr(0, colon);
            database = database.substr(colon + 1);
        }
    }
    int multiConnection = 0;
    // When the driver cannot be loaded, driver stays null, and each method then returns at once
    // without touching a connection.
    if (!driverFile.empty() && !getDbDriver(driverFile.c_str(), driver, multiConnection))
        driver = nullptr;
}

CClientNativeDbAccess::~CClientNativeDbAccess() {
    disconnect();
}

int CClientNativeDbAccess::connect() {
    if (driver == nullptr)
        return 0;
    disconnect();
    // The time is stamped before the attempt so that a failed connect also holds off
    // ensureConnected for the full interval.
    lastConnectAttempt = std::chrono::steady_clock::now();
    connectTried = true;
    void* handle = driver->AllocConnect();
    if (handle == nullptr)
        return 0;
    // A gateway or ODBC driver needs both before Connect.
    if (driver->SetConnectGateHost != nullptr && !gateHost.empty())
        driver->SetConnectGateHost(handle, gateHost.c_str(), gatePort);
    if (driver->SetDataSourceName != nullptr && !dataSourceName.empty())
        driver->SetDataSourceName(handle, dataSourceName.c_str());
    if (!driver->Connect(handle, orNull(host), port, orNull(dbmsName), orNull(userName),
                         orNull(password), orNull(database))) {
        driver->FreeConnect(handle);
        return 0;
    }
    // The connection exists only after Connect succeeds; a failed attempt frees its handle and
    // leaves connection null.
    connection = new DbConnection;
    connection->driver = driver;
    connection->handle = handle;
    connection->state = 1;
    ++connects;
    if (driver->GetDBMSName != nullptr) {
        char name[128] = "";
        // The dialect follows the name the server reports; when there is no name, the current
        // dialect is kept.
        if (driver->GetDBMSName(handle, name, sizeof name))
            detectDialect(name);
    }
    return 1;
}

void CClientNativeDbAccess::disconnect() {
    if (driver == nullptr || connection == nullptr)
        return;
    driver->FreeConnect(connection->handle);
    delete connection;
    connection = nullptr;
    inTransaction = false;
}

int CClientNativeDbAccess::beginTransaction() {
    // With no connection there is nothing to begin, and the call reports success.
    if (driver == nullptr || connection == nullptr)
        return 1;
    int result = driver->BeginTransact(connection->handle);
    inTransaction = result != 0;
    return result;
}

int CClientNativeDbAccess::rollback() {
    if (driver == nullptr || connection == nullptr || !inTransaction)
        return 1;
    driver->EndTransact(connection->handle, 0);
    inTransaction = false;
    return 1;
}

int CClientNativeDbAccess::commit() {
    if (driver == nullptr || connection == nullptr || !inTransaction)
        return 1;
    // inTransaction is cleared even when EndTransact fails, and that case returns 0.
    int committed = driver->EndTransact(connection->handle, 1);
    inTransaction = false;
    return committed != 0 ? 1 : 0;
}

void CClientNativeDbAccess::freeStatement(void* statement) {
    if (statement != nullptr && driver != nullptr)
        driver->FreeStatement(statement);
}

void CClientNativeDbAccess::logFailure(const std::string& sql) {
    add_module_log(3, kModule, ("Failed to execute: " + maskSqlLiterals(sql)).c_str());
}

bool CClientNativeDbAccess::ensureConnected() {
    if (driver == nullptr)
        return false;
    if (connection != nullptr)
        return true;
    // A connection lost for good would stop the store's writes for the rest
    // of the run: open it again, but not more often than the interval, so a
    // database that is down is not hammered.
    auto due = lastConnectAttempt + std::chrono::seconds(reconnectIntervalSeconds);
    // Suppose the interval is 10 s and the last attempt was at t. A call at t+4 returns false
    // without trying, while a call at t+10 connects again.
    if (connectTried && std::chrono::steady_clock::now() < due)
        return false;
    return connect() != 0;
}

int CClientNativeDbAccess::executeWithRetry(const std::string& sql, void*& statement) {
    statement = nullptr;
    if (!ensureConnected())
        return 0;
    // At most two attempts are made. A table-existence error is not retried; any other failure
    // rolls back, reconnects, reopens the transaction if one was open, and runs the statement once
    // more.
    for (int attempt = 1;; ++attempt) {
        // The flags are reset on each attempt, so after the call they describe only this
        // statement's last run.
        tableMissing = tableExists = false;
        statement = driver->AllocStatement(connection->handle);
        if (statement == nullptr)
            return 0;
        // On success the statement stays open for the caller to fetch from and free.
        if (driver->ExecuteSQL(statement, sql.c_str()))
            return 1;
        if (driver->GetTableExistenceError != nullptr) {
            int existence = driver->GetTableExistenceError(connection->handle, statement);
            if (existence != 0) {
                freeStatement(statement);
                statement = nullptr;
                (existence > 0 ? tableExists : tableMissing) = true;
                return 0;
            }
        }
        freeStatement(statement);
        statement = nullptr;
        if (attempt == 2)
            return 0;
        bool wasInTransaction = inTransaction;
        if (wasInTransaction)
            rollback();
        disconnect();
        if (!connect())
            return 0;
        if (wasInTransaction)
            beginTransaction();
    }
}

// For statements without rows, the statement is freed whether or not it succeeded.
int CClientNativeDbAccess::execute(const std::string& sql) {
    void* statement = nullptr;
    int result = executeWithRetry(sql, statement);
    freeStatement(statement);
    return result;
}

// Returns the fetch result as it came. isEmpty and value are set only when a row arrived, and the
// value is read as base-10 text.
int CClientNativeDbAccess::fetchLong(void* statement, long& value, bool& isEmpty) {
    RowBuffers row(1, true);
    int fetched = row.fetch(driver, statement);
    if (fetched == 1) {
        std::string text = row.text(0);
        isEmpty = text.empty();
        if (!isEmpty)
            value = std::strtol(text.c_str(), nullptr, 10);
    }
    return fetched;
}

int CClientNativeDbAccess::readMax(const std::string& sql, int& out) {
    void* statement = nullptr;
    if (!executeWithRetry(sql, statement))
        return 0;
    long value = 0;
    bool isEmpty = true;
    int fetched = fetchLong(statement, value, isEmpty);
    freeStatement(statement);
    // An absent row or an empty value leaves `out` as the caller set it. The call reports failure
    // only when execution failed or the fetch returned a negative code.
    if (fetched == 1 && !isEmpty)
        out = static_cast<int>(value);
    return fetched >= 0;
}

int CClientNativeDbAccess::maxClientId(int& out) {
    return readMax(selectMaxClientId(), out);
}

int CClientNativeDbAccess::maxSessionId(const std::string& clientId, int& out) {
    return readMax(selectMaxSessionId(clientId), out);
}

int CClientNativeDbAccess::loadSessionMap(const std::string& clientId,
                                          std::vector<std::string>& out) {
    std::string sql = selectSessionMap(clientId);
    void* statement = nullptr;
    if (!executeWithRetry(sql, statement)) {
        logFailure(sql);
        return 0;
    }
    RowBuffers row(2, true);
    // Rows with either column empty are skipped, and each kept id is prefixed with the client id.
    // For example, client "7" and id "3" give "7_3". No rows still counts as success.
    while (row.fetch(driver, statement) == 1) {
        std::string id = row.text(0);
        if (!id.empty() && !row.text(1).empty())
            out.push_back(clientId + "_" + id);
    }
    freeStatement(statement);
    return 1;
}

int CClientNativeDbAccess::queryString(const std::string& sql, std::string& out) {
    void* statement = nullptr;
    if (!executeWithRetry(sql, statement)) {
        logFailure(sql);
        return 0;
    }
    RowBuffers row(1, true);
    int fetched = row.fetch(driver, statement);
    freeStatement(statement);
    // An empty first column counts as a failure, the same as no row.
    if (fetched != 1 || row.text(0).empty())
        return 0;
    out = row.text(0);
    return 1;
}

int CClientNativeDbAccess::loadVars(
    const std::string& tableId,
    const std::function<void(const std::string&, const std::string&)>& take) {
    std::string sql = selectVars(table(tableId));
    void* statement = nullptr;
    if (!executeWithRetry(sql, statement)) {
        logFailure(sql);
        return 0;
    }
    {
        // Values of any length: the driver hands each over whole.
        RowBuffers row(2, false);
        // Each row passes its name and value, in that order, to `take`.
        while (row.fetch(driver, statement) == 1)
            take(row.text(0), row.text(1));
    }
    freeStatement(statement);
    return 1;
}

int CClientNativeDbAccess::loadClientVars(virtualClassStateClass& store, ClientRecord& record) {
    // Client variables are read from the table named by "CD_" plus the client's directory;
    // sessions below use "SD_".
    return loadVars("CD_" + record.directory,
                    [&](const std::string& name, const std::string& value) {
                        // A row with an empty name carries, in its value, the name of an entry to
                        // erase instead of one to load.
                        if (name.empty())
                            store.eraseEntry(record.vars, value.c_str());
                        else
                            store.loadClientItem(record, name.c_str(), value.c_str());
                    });
}

int CClientNativeDbAccess::loadSessionVars(virtualClassStateClass& store, SessionRecord& record) {
    return loadVars("SD_" + record.directory,
                    [&](const std::string& name, const std::string& value) {
                        if (name.empty())
                            store.eraseEntry(record.vars, value.c_str());
                        else
                            store.loadSessionItem(record, name.c_str(), value.c_str());
                    });
}

int CClientNativeDbAccess::saveVar(const std::string& quotedTable, const std::string& name,
                                   const std::string& value) {
    // The row is counted, then updated or inserted, inside one transaction, so the check and the
    // write are committed or rolled back together.
    beginTransaction();
    std::string sql = countVar(quotedTable, name);
    void* statement = nullptr;
    bool done = false;
    if (executeWithRetry(sql, statement)) {
        long count = 0;
        bool isEmpty = true;
        int fetched = fetchLong(statement, count, isEmpty);
        freeStatement(statement);
        // Only a fetched, non-empty, non-zero count means the row exists; a failed fetch leads to
        // an insert.
        bool exists = fetched == 1 && !isEmpty && count != 0;
        sql = exists ? updateVar(quotedTable, name, value) : insertVar(quotedTable, name, value);
        done = execute(sql) != 0;
    }
    // tableMissing here comes from whichever statement ran last, the count or the write. Either
    // one finding the table gone counts as done and commits.
    if (done || tableMissing) {
        // A missing table: the client or session went after the change was
        // queued, so there is nothing left to write.
        commit();
        return 1;
    }
    rollback();
    // The logged statement is the last one tried: the count when it failed, otherwise the update
    // or insert.
    logFailure(sql);
    return 0;
}

int CClientNativeDbAccess::deleteVar(const std::string& quotedTable, const std::string& name) {
    beginTransaction();
    // A missing table counts as a completed delete, as in saveVar. Unlike saveVar, a failure here
    // is not logged.
    if (execute(deleteVarRow(quotedTable, name)) || tableMissing) {
        commit();
        return 1;
    }
    rollback();
    return 0;
}
