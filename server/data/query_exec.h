// Query execution and transactions: runs a statement on the lease that
// acquireDbLease gave (the context's current connection) through the
// datasource's driver, fills a record set's rows, reads a table's columns
// and primary keys, and ends transactions. Failed statements reconnect and
// retry once; final failures become numbered script errors carrying the
// driver's text.
#pragma once

#include "server/core/error_codes.h"
#include "server/data/datasource.h"

class CScriptContext;
class CZarvRecordset;

// The catalogue arrays: at most this many names of ZARV_NAME_ROW bytes.
constexpr int kCatalogueRows = 512;

// The fetch width of a column from its SQL type code, the size FieldInfo
// reported and the length of its name; fixed is the flag the table gives
// (0 for long and unknown types).
int columnBufferSize(int sqlType, int size, int nameLength, int& fixed);
// "SQL_VARCHAR" ... for a type code, "UNDEFINED" for any other.
const char* sqlTypeName(int sqlType);

// Runs the record set's SQL and fetches its rows (MaxRows, StartRow). A
// query without a name, or with MaxRows 0, runs without fetching. 1 or 0.
int runQuery(CScriptContext* context, DbLease& lease, CZarvRecordset* recordset);
// Reads the current result set of a statement that has run (a procedure
// call) into the record set, its MaxRows and StartRow applied; a record set
// without columns takes the result's. The statement stays the caller's.
// 1 or 0 (the error raised).
int readResultRows(CScriptContext* context, DbDriverTable* driver, void* handle, void* statement,
                   CZarvRecordset* recordset, const char* sql);
// The driver's text for the statement (else the connection) as
// ERROR.SQLERRORMSG and a log line, then the code raised with it. The
// statement is not freed.
void reportStatementError(CScriptContext* context, DbDriverTable* driver, void* handle,
                          void* statement, ErrorCode code);
// Runs a statement without result rows. 1 or 0.
int directExecuteSql(CScriptContext* context, DbLease& lease, const char* sql);
// One row (COLUMNNAME, ODBCSQLTYPE, TYPENAME) per column of the table.
int listTableColumns(CScriptContext* context, DbLease& lease, const char* owner, const char* table,
                     CZarvRecordset* recordset);
// The table's columns into caller arrays of kCatalogueRows entries (names
// and type names in rows of ZARV_NAME_ROW bytes); with a filter only the
// columns whose name occurs in it (ignoring case). The driver's result.
int getTableColumns(CScriptContext* context, const char* filter, const char* owner,
                    const char* table, char* names, short* types, char* typeNames, int& count);
// The table's primary key columns (the driver is asked with an empty owner).
int getPrimaryKeys(CScriptContext* context, const char* table, const char* owner, char* names,
                   int& count);

// Enlists a fresh lease in the running transaction (BeginTransact once per
// connection). 1, or 0 with the lease released and 10023 raised.
int enlistLeaseInTransaction(CScriptContext* context, DataSource* dataSource,
                             DbConnection* connection);
// The connection the running transaction holds for the datasource. 1 or 0.
int findEnlistedConnection(CScriptContext* context, DataSource* dataSource, DbLease& lease);
// Commits (or rolls back) and releases every enlisted connection of the
// transaction context; `drop` closes that connection's handle. A refused
// commit raises 10023 once all are ended; a refused rollback is logged.
void endTransaction(CScriptContext* transaction, int rollback, DbConnection* drop);
