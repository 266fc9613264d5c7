// The driver loader: opens a driver library by its path, resolves its entry
// points into a DbDriverTable, hands it the server's allocator pair through
// Onload, and keeps every loaded driver for the life of the process, keyed by
// its path (compared byte for byte). A driver is never unloaded; a failed
// load is not remembered, so the next use of the path tries again.
#pragma once

#include "drivers/zarv_driver.h"

// One loaded driver library's entry points, in this order. Optional entries
// (SetConnectGateHost, SetDataSourceName, GetTableExistenceError,
// GetDBMSName, ExecuteProcedure, NextResultSet, and one of
// TableColumns/TableColumns001) stay null when the
// library lacks them; callers test them before calling.
struct DbDriverTable {
    void* library = nullptr;
    ZarvOnloadFn Onload = nullptr;
    ZarvAllocConnectFn AllocConnect = nullptr;
    ZarvSetConnectGateHostFn SetConnectGateHost = nullptr;
    ZarvSetDataSourceNameFn SetDataSourceName = nullptr;
    ZarvConnectFn Connect = nullptr;
    ZarvFreeConnectFn FreeConnect = nullptr;
    ZarvDirectExecuteSQLFn DirectExecuteSQL = nullptr;
    ZarvBeginTransactFn BeginTransact = nullptr;
    ZarvEndTransactFn EndTransact = nullptr;
    ZarvAllocStatementFn AllocStatement = nullptr;
    ZarvFreeStatementFn FreeStatement = nullptr;
    ZarvExecuteSQLFn ExecuteSQL = nullptr;
    ZarvResultFieldNumFn ResultFieldNum = nullptr;
    ZarvFieldInfoFn FieldInfo = nullptr;
    ZarvResultFetchRowFn ResultFetchRow = nullptr;
    ZarvResultSkipRowFn ResultSkipRow = nullptr;
    ZarvGetErrorMsgFn GetErrorMsg = nullptr;
    ZarvTableColumnsFn TableColumns = nullptr;
    ZarvTableColumns001Fn TableColumns001 = nullptr;
    ZarvTablePrimaryKeysFn TablePrimaryKeys = nullptr;
    ZarvGetTableExistenceErrorFn GetTableExistenceError = nullptr;
    ZarvGetDBMSNameFn GetDBMSName = nullptr;
    // Stored procedures; drivers that cannot call them have neither.
    ZarvExecuteProcedureFn ExecuteProcedure = nullptr;
    ZarvNextResultSetFn NextResultSet = nullptr;
};

// The allocator pair every driver gets: buffers a driver hands over for good
// are freed with driverMemDealloc, and the reverse.
void* driverMemAlloc(int size);
void driverMemDealloc(void* buffer);

// The driver of that path, loaded on first use, under driverCacheMutex.
// multiConnection is Onload's result (0: one connection per datasource).
// 1, or 0 when the library cannot be loaded (logged under "ZarvelDB").
int getDbDriver(const char* path, DbDriverTable*& table, int& multiConnection);

// The steps of getDbDriver; the caller holds driverCacheMutex.
int findOrLoadDbDriver(const char* path, DbDriverTable*& table, int& multiConnection);
int loadDbDriver(const char* path, DbDriverTable& table, int& multiConnection);
