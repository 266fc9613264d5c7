// Datasources and their connection pools: the datasource record, the
// start-up and reload pass that opens the pooled connections, and the lease
// of one connection for one statement, with its rights check, waiting, extra
// connections and reconnection.
//
// Locks: connectionListMutex guards every datasource's connection list and
// each connection's useCount, owner, handle and the datasource's `waiting`;
// connectionFreeCondition (with that mutex) is broadcast when a connection
// comes free on a datasource that has waiters. configMutex guards the lookup
// in the configured map and the rights check. A driver never connects while
// the pool mutex is held.
#pragma once

#include <memory>
#include <string>

#include "server/core/settings/datasource_map.h"
#include "server/data/driver_loader.h"

class CScriptContext;

// One pooled or extra connection of a datasource.
struct DbConnection {
    DbDriverTable* driver = nullptr;
    void* handle = nullptr;
    int state = 0;              // 1 connected, 0 not connected
    int useCount = 0;           // uses in progress; 0 means free
    unsigned long owner = 0;    // thread of the request using it, 0 when free
    unsigned long creator = 0;  // thread that opened it on demand, 0 for pooled
    DbConnection* next = nullptr;
    DbConnection* prev = nullptr;
};

// A configured or page-defined datasource. A new record has the configured
// defaults: SQLConnectionTime 100, every right 1, one pre-opened connection.
struct DataSource {
    std::string name;
    std::string userName;
    std::string password;
    std::string database;
    std::string dsnPassword;
    std::string host;  // database host, or a local socket path
    int port = 0;
    std::string gateHost;
    int gatePort = 0;
    int connectionTime = 100;  // SQLConnectionTime
    int allowSelect = 1;
    int allowInsert = 1;
    int allowUpdate = 1;
    int allowDelete = 1;
    int allowProcedure = 1;
    int preConnections = 1;  // SQLPreConnections
    int kind = 0;            // 0 no driver, 4 served by a driver library
    int waiting = 0;         // a request waits for a connection of it
    int reconnectAttempts = 1;
    int multiConnection = 1;  // Onload's result: 0 one connection only
    int hold = 0;             // 0 configured, 1 page-defined, -1 kept for a transaction
    std::string driverFile;
    std::string dbmsName;
    DbDriverTable* driver = nullptr;
    DbConnection* connections = nullptr;
    unsigned char listed = 1;  // named by the latest configuration load
    // Dropped by a reload while a connection was leased: out of every map,
    // freed by the release that leaves no connection.
    unsigned char retired = 0;

    DataSource() = default;
    explicit DataSource(const std::string& n) : name(n) {}
    // Closes whatever connections are left. Reached only once no connection
    // is leased (a leased datasource is retired instead) or at the end of the
    // process.
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;
};

// The pair a statement runs on.
struct DbLease {
    DataSource* dataSource = nullptr;
    DbConnection* connection = nullptr;
};

// How long the pools wait: a request that itself marks a datasource waited
// for while its transaction holds connections gives up after
// transactionWaitMilliseconds; any other acquisition gives up after
// maxWaits waits. Tests shorten them.
struct PoolLimits {
    long transactionWaitMilliseconds = 10000;
    int maxWaits = 601;
};
extern PoolLimits poolLimits;

// The connection pass at start-up and after every reload: loads each
// driver and opens each pool up to its SQLPreConnections. The caller may
// hold configMutex (the reload does).
void connectAllDataSources();

// Finds the datasource (page-defined first), checks the DSN password and the
// right for the statement kind (0 select, 1 insert, 2 update, 3 delete,
// 4 procedure) and lends a connection, which becomes the context's current
// connection. 1 with the lease filled; 0 with the error raised (or silently
// for a datasource without a driver).
int acquireDbLease(CScriptContext* context, const char* name, const char* dsnPassword, int kind,
                   char* userNameOut, DbLease& lease);
// The DSN password (ignoring case, in constant time) and the right for the
// statement kind, under configMutex. 1, or 0 with 10460 or 10410..10450
// raised.
int checkDataSourceRights(CScriptContext* context, DataSource* dataSource, const char* dsnPassword,
                          int kind);
// Gives the connection back (nothing while the context is in a transaction).
void releaseDbLease(CScriptContext* context, DbLease& lease);

// Frees the page-defined datasources of a context at its end.
void freePageDataSources(CScriptContext* context);
// Releases each connection of a page-defined datasource once and frees the
// record when no connection remains.
void freeDataSource(CScriptContext* context, DataSource* dataSource);

// Opens one driver connection for the datasource into handle; logs failure
// (always) and success (when asked). 1 or 0.
int connectDataSource(bool logSuccess, DataSource& dataSource, void*& handle);
// After a failed statement: a fresh handle for the lease's connection, or,
// inside a transaction, the transaction rolled back with this connection
// dropped. 1 or 0 (10020 raised).
int reconnectDataSource(CScriptContext* context, DbLease& lease, DbConnection* connection);
// A leased pooled connection whose handle an ended transaction dropped gets a
// fresh one (logged as a reconnection); 1 when it has a handle, else 0 with
// 10020 raised.
int reconnectDroppedHandle(CScriptContext* context, DataSource* dataSource,
                           DbConnection* connection);

// Gives back a connection under the pool mutex: the use ends; an extra
// connection of this request is closed; `drop` closes a pooled one's handle.
void releaseConnectionEntry(CScriptContext* context, DataSource* dataSource,
                            DbConnection* connection, DbConnection* drop);

// A datasource the configuration no longer names: its idle connections are
// closed now; one with a leased connection lives on until its last release.
void retireDataSource(DataSourceRecord dataSource);

// A new record of that name with the defaults, held with the function that
// frees it.
DataSourceRecord makeDataSource(const std::string& name);

// The datasource of that name, created with the defaults when absent; marked
// as named by this load either way.
DataSource* findOrAddDataSource(DataSourceMap& map, const std::string& name);

// A datasource type (DataSourceType%d, [ClientVar] DataSourceType) applied
// to a datasource record: its DBMS name and, without a driver file of its
// own, the driver and gateway of the gateway-served types.
void applyDataSourceType(DataSource& ds, const std::string& type, bool driverGiven);

// Drops every configured datasource this load did not name (closing its
// connections), then clears the mark on the rest.
void pruneDataSources();
