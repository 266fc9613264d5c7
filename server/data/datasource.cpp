/*
 * Keeps named datasources, each with a doubly linked pool of DbConnection entries. At start-up,
 * connectAllDataSources fills each pool. acquireDbLease finds a datasource (page map first, then
 * configuration), checks its rights, then reuses a transaction's connection or takes, opens or
 * waits for a pooled one; releaseDbLease gives it back and wakes waiters. connectionListMutex
 * guards the lists, use counts, owners and the waiting flag, while configMutex guards the
 * configuration map and rights. A reload marks listed datasources, and pruneDataSources retires
 * the rest; the last release frees a retired record.
 */
#include "server/data/datasource.h"

#include <pthread.h>
#include <strings.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/core/base/string_helpers.h"
#include "server/core/cgi_class.h"
#include "server/core/page_reports.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/secret_compare.h"
#include "server/core/settings/database_settings.h"
#include "server/data/query_exec.h"
#include "server/objects/row_list.h"
#include "server/runtime/script_context.h"

PoolLimits poolLimits;

namespace {

// A request's identity in the pools: the thread that runs it.
unsigned long requestIdOf(const CScriptContext* context) {
    // A non-zero context threadId wins; otherwise the calling thread's id serves.
    if (context != nullptr && context->threadId != 0)
        return context->threadId;
    return static_cast<unsigned long>(pthread_self());
}

int holdUses(const DataSource& ds) {
    // Hold -1 counts as 1. An entry qualifies while its useCount is at most this value, and a
    // lease sets it one higher: with hold 0, only unused entries qualify and a lease sets 1.
    return ds.hold < 0 ? -ds.hold : ds.hold;
}

const char* clientAddressOf(const CScriptContext* context) {
    return context != nullptr && context->output != nullptr
               ? static_cast<const char*>(context->output->clientAddress)
               : "";
}

void raiseForDataSource(CScriptContext* context, const DataSource& ds, ErrorCode code) {
    // context is dereferenced for its output, so callers must pass one.
    setPageErrorField(context, "DATASOURCENAME", ds.name.c_str(), 0);
    raisePageError(context, code, context->output, nullptr, 0);
}

void writePage(CScriptContext* context, const std::string& text) {
    if (context != nullptr && context->output != nullptr)
        context->output->writeText(text.c_str());
}

bool hasLeasedConnection(const DataSource& ds) {
    // Callers hold connectionListMutex.
    for (DbConnection* c = ds.connections; c != nullptr; c = c->next)
        if (c->useCount > 0)
            return true;
    return false;
}

void unlinkConnection(DataSource& ds, DbConnection* connection) {
    // Removing the head moves ds.connections to the next entry; the removed entry's links are
    // cleared.
    if (connection->prev != nullptr)
        connection->prev->next = connection->next;
    else
        ds.connections = connection->next;
    if (connection->next != nullptr)
        connection->next->prev = connection->prev;
    connection->next = connection->prev = nullptr;
}

void appendConnection(DataSource& ds, DbConnection* connection) {
    DbConnection** place = &ds.connections;
    DbConnection* last = nullptr;
    while (*place != nullptr) {
        last = *place;
        place = &(*place)->next;
    }
    // Only prev and the old tail's link are set; the entry's own next is left as it was.
    connection->prev = last;
    *place = connection;
}

void closeHandle(DbConnection* connection, DbDriverTable* fallback) {
    if (connection->handle == nullptr)
        return;
    // The entry's own driver is preferred over the datasource's. A null handle is a no-op, and
    // state drops to 0.
    DbDriverTable* table = connection->driver != nullptr ? connection->driver : fallback;
    if (table != nullptr && table->FreeConnect != nullptr)
        table->FreeConnect(connection->handle);
    connection->handle = nullptr;
    connection->state = 0;
}

// Opens a pooled entry's connection: on success the handle, state 1, the
// driver and (when still 0) the creator are set.
bool openPooledConnection(bool logSuccess, DataSource& ds, DbConnection* connection,
                          unsigned long creator) {
    void* handle = nullptr;
    // On failure only the handle is reset; state, driver and creator keep their values.
    if (!connectDataSource(logSuccess, ds, handle)) {
        connection->handle = nullptr;
        return false;
    }
    connection->handle = handle;
    connection->state = 1;
    connection->driver = ds.driver;
    if (connection->creator == 0)
        connection->creator = creator;
    return true;
}

// Brings one configured datasource's pool up to its pre-opened size; the
// pool is cut at the first connection that cannot be opened.
void connectOneDataSource(DataSource& ds) {
    if (ds.driver == nullptr && !ds.driverFile.empty()) {
        DbDriverTable* table = nullptr;
        int multi = 0;
        if (getDbDriver(ds.driverFile.c_str(), table, multi)) {
            ds.driver = table;
            ds.multiConnection = multi;
        }
    }
    // A driver without multi-connection support gets a pool of one.
    if (ds.multiConnection == 0)
        ds.preConnections = 1;
    {
        std::lock_guard<ProcessMutex> hold(connectionListMutex);
        int count = 0;
        for (DbConnection* c = ds.connections; c != nullptr; c = c->next)
            ++count;
        // Only adds entries up to preConnections; a longer list is never shortened here.
        for (; count < ds.preConnections; ++count)
            appendConnection(ds, new DbConnection);
    }
    // Connecting happens outside the pool mutex; the configuration mutex the
    // pass runs under keeps the list itself from being replaced meanwhile.
    bool first = true;
    // Only the first entry logs a successful connect.
    for (DbConnection* c = ds.connections; c != nullptr; c = c->next, first = false) {
        if (c->state == 1)
            continue;
        if (openPooledConnection(first, ds, c, 0))
            continue;
        // On the first failure, the failing entry and every later unleased entry are closed and
        // deleted; earlier connected ones stay. For example, with preConnections 3 and the second
        // failing, one connected entry remains.
        std::vector<DbConnection*> cut;
        {
            std::lock_guard<ProcessMutex> hold(connectionListMutex);
            DbConnection* rest = c;
            while (rest != nullptr) {
                DbConnection* next = rest->next;
                // A leased entry (possible after a reload) stays in the pool.
                if (rest->useCount == 0) {
                    unlinkConnection(ds, rest);
                    cut.push_back(rest);
                }
                rest = next;
            }
        }
        for (DbConnection* entry : cut) {
            closeHandle(entry, ds.driver);
            delete entry;
        }
        break;
    }
}

DataSource* findInPageMap(CScriptContext* context, const char* name) {
    if (context == nullptr || context->pageDataSources == nullptr)
        return nullptr;
    auto found = context->pageDataSources->find(name);
    // The page's own datasources shadow configured ones of the same name.
    return found != context->pageDataSources->end() ? found->second.get() : nullptr;
}

enum AttemptResult { kGotConnection, kAttemptFailed, kWaited, kWaitedWithLimit };

// Takes the first free, connected connection this request may use.
// kGotConnection, kAttemptFailed, or -1 when none qualified (sawAny tells
// whether the list held any connection).
int scanForConnection(DataSource& ds, unsigned long me, DbConnection*& out, bool& sawAny) {
    sawAny = false;
    // A head entry in state 0 marks the whole pool as down.
    if (ds.connections != nullptr && ds.connections->state == 0)
        return kAttemptFailed;
    int uses = holdUses(ds);
    for (DbConnection* c = ds.connections; c != nullptr; c = c->next) {
        sawAny = true;
        // Extra connections (creator set) qualify only for their creator, and an owned entry only
        // for its owner. The first qualifying entry decides: if it is unconnected, the attempt
        // fails rather than trying later entries.
        bool qualifies = c->useCount <= uses && (c->creator == 0 || c->creator == me) &&
                         (c->owner == 0 || c->owner == me);
        if (!qualifies)
            continue;
        if (c->state != 1)
            return kAttemptFailed;
        c->useCount = 1 + uses;
        c->owner = me;
        out = c;
        return kGotConnection;
    }
    return -1;
}

// One attempt to get a connection: a free pooled one, an extra one, or a
// wait on the pool condition (after which the attempt ends empty-handed).
int waitForConnection(CScriptContext* context, DataSource& ds, DbConnection*& out) {
    const unsigned long me = requestIdOf(context);
    bool extraAllowed = true;
    std::unique_lock<ProcessMutex> pool(connectionListMutex);
    for (;;) {
        bool sawAny = false;
        int scanned = scanForConnection(ds, me, out, sawAny);
        if (scanned != -1)
            return scanned;
        bool setWaiting = false;
        // Once anyone waits, later requests queue behind them instead of opening extras.
        if (ds.waiting) {
            // someone already waits: wait too
        } else if ((ds.multiConnection == 0 && ds.connections != nullptr) ||
                   databaseSettings.MakeNewDbConnectionWhenUsedUp == 0) {
            setWaiting = true;
        } else if (extraAllowed) {
            // The pool mutex is dropped while connecting so other requests keep using the pool.
            // The extra's creator is this request, so its release closes it.
            pool.unlock();
            auto* extra = new DbConnection;
            if (openPooledConnection(true, ds, extra, me)) {
                extra->owner = me;
                extra->useCount = 1 + holdUses(ds);
                pool.lock();
                appendConnection(ds, extra);
                out = extra;
                return kGotConnection;
            }
            delete extra;
            // At most one extra connection is tried per call. After a failure, the rescan either
            // finds an entry, fails when the list is empty, or waits.
            extraAllowed = false;
            pool.lock();
            continue;
        } else {
            if (!sawAny)
                return kAttemptFailed;
            setWaiting = true;
        }
        if (setWaiting)
            ds.waiting = 1;
        CScriptContext* root = context != nullptr ? context->root : nullptr;
        if (setWaiting && root != nullptr && !root->transactionConnections.empty()) {
            // Holding connections of a transaction while waiting for another
            // datasource could wait forever on a request that waits for ours.
            connectionFreeCondition.waitFor(connectionListMutex,
                                            poolLimits.transactionWaitMilliseconds);
            return kWaitedWithLimit;
        }
        connectionFreeCondition.wait(connectionListMutex);
        // After a wake-up the attempt returns empty-handed; the caller decides whether to try
        // again.
        return kWaited;
    }
}

}  // namespace

DataSource::~DataSource() {
    // Every entry is closed and deleted whatever its useCount, so retired records are deleted only
    // once no lease remains.
    DbConnection* connection = connections;
    connections = nullptr;
    while (connection != nullptr) {
        DbConnection* next = connection->next;
        closeHandle(connection, driver);
        delete connection;
        connection = next;
    }
}

int connectDataSource(bool logSuccess, DataSource& ds, void*& handle) {
    handle = nullptr;
    DbDriverTable* driver = ds.driver;
    if (driver == nullptr)
        return 0;
    void* h = driver->AllocConnect();
    if (h == nullptr)
        return 0;
    if (driver->SetConnectGateHost != nullptr) {
        // A per-datasource gateway host wins over the settings' gateway.
        if (!ds.gateHost.empty())
            driver->SetConnectGateHost(h, ds.gateHost.c_str(), ds.gatePort);
        else
            driver->SetConnectGateHost(h, databaseSettings.ZarvODBCGateHost.c_str(),
                                       databaseSettings.ZarvODBCGatePort);
    }
    if (driver->SetDataSourceName != nullptr)
        driver->SetDataSourceName(h, ds.name.c_str());
    // Empty settings are passed to the driver as null.
    auto orNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    if (driver->Connect(h, orNull(ds.host), ds.port, orNull(ds.dbmsName), orNull(ds.userName),
                        orNull(ds.password), orNull(ds.database))) {
        if (logSuccess)
            add_module_log(3, "NDB",
                           ("Info:  Connecting with Datasource " + ds.name + " succeeded").c_str());
        handle = h;
        return 1;
    }
    // A failed connect logs the driver's message and frees the handle; a missing driver or
    // allocation failure returns 0 without logging.
    const char* why = driver->GetErrorMsg(h, nullptr);
    add_module_log(
        3, "NDB",
        ("Info:  Connecting with Datasource " + ds.name + " failed. " + (why != nullptr ? why : ""))
            .c_str());
    driver->FreeConnect(h);
    return 0;
}

void connectAllDataSources() {
    DataSourceMap& map = databaseSettings.dataSources;
    if (map.empty())
        return;
    LogEveryLevel everyLevel;
    add_module_log(3, "ODBC", "DATASOURCE CONNECTION LOG:");
    for (auto& entry : map) {
        DataSource& ds = *entry.second;
        // Kind 0 entries are never connected, and acquireDbLease returns 0 for them unless a
        // transaction already holds one.
        if (ds.kind != 0)
            connectOneDataSource(ds);
    }
    add_module_log(3, "Initialization", "Zarvel Server Initialization Finished");
}

namespace {

// The rights check, under the configuration mutex (a reload may change the
// rights). 1, or 0 with 10460 or 10410..10450 raised.
int checkRights(CScriptContext* context, DataSource& ds, const char* dsnPassword, int kind,
                char* userNameOut) {
    std::optional<ErrorCode> code;
    {
        std::lock_guard<ProcessMutex> hold(configMutex);
        // A password is demanded only when the datasource has one, and it is compared ignoring
        // case.
        if (!ds.dsnPassword.empty() &&
            (dsnPassword == nullptr ||
             !sameSecretTextIgnoreCase(dsnPassword, ds.dsnPassword.c_str()))) {
            code = ErrorCode::DATA_SOURCE_PASSWORD;
        } else {
            static const ErrorCode kRefusals[] = {
                ErrorCode::SELECT_REFUSED, ErrorCode::INSERT_REFUSED, ErrorCode::UPDATE_REFUSED,
                ErrorCode::DELETE_REFUSED, ErrorCode::PROCEDURE_REFUSED};
            const int rights[] = {ds.allowSelect, ds.allowInsert, ds.allowUpdate, ds.allowDelete,
                                  ds.allowProcedure};
            // Kinds 0 to 4 check select, insert, update, delete and procedure rights; any other
            // kind is checked as a procedure, so kind 7 needs allowProcedure.
            int k = kind >= 0 && kind <= 4 ? kind : 4;
            if (rights[k] == 0)
                code = kRefusals[k];
        }
        // The user name is copied into a 129-byte buffer only when the check passes. The error is
        // raised after configMutex is released.
        if (!code && userNameOut != nullptr)
            copyStringBounded(userNameOut, 129, ds.userName.c_str());
    }
    if (!code)
        return 1;
    raisePageError(context, *code, context != nullptr ? context->output : nullptr, nullptr, 0);
    return 0;
}

}  // namespace

int checkDataSourceRights(CScriptContext* context, DataSource* ds, const char* dsnPassword,
                          int kind) {
    // A null datasource gives 0 without raising anything.
    return ds != nullptr ? checkRights(context, *ds, dsnPassword, kind, nullptr) : 0;
}

int acquireDbLease(CScriptContext* context, const char* name, const char* dsnPassword, int kind,
                   char* userNameOut, DbLease& lease) {
    lease = DbLease();
    if (name == nullptr)
        name = "";
    DataSource* ds = findInPageMap(context, name);
    if (ds == nullptr) {
        std::lock_guard<ProcessMutex> hold(configMutex);
        auto found = databaseSettings.dataSources.find(name);
        if (found != databaseSettings.dataSources.end())
            ds = found->second.get();
    }
    if (ds == nullptr) {
        setPageErrorField(context, "DATASOURCENAME", name, 0);
        add_module_log(
            2, clientAddressOf(context),
            (std::string("Info: ") + "You do not have the right to access the datasource: " + name)
                .c_str());
        // The rights message is the one a page sees; the log also says why.
        add_module_log(
            LOG_LEVEL_INFO, clientAddressOf(context),
            (std::string("Info: Unknown datasource: ") + name +
             " (neither an [ODBC] SQLDataSourceN key of zarvsvr.conf nor a kelDbSet of the "
             "page defines it)")
                .c_str());
        // With errors suppressed, the page gets a plain notice instead of a raised error.
        if (context != nullptr && context->errorsSuppressed)
            writePage(context, "Do not have the access permission<BR>");
        else
            raisePageError(context, ErrorCode::DATA_SOURCE_UNUSABLE,
                           context != nullptr ? context->output : nullptr, nullptr, 0);
        return 0;
    }
    if (!checkRights(context, *ds, dsnPassword, kind, userNameOut))
        return 0;
    // A connection this transaction already enlisted for the datasource is reused without touching
    // the pool.
    if (findEnlistedConnection(context, ds, lease)) {
        context->currentConnection = lease.connection;
        return 1;
    }
    // Kind 0 fails here without raising an error.
    if (ds->kind == 0)
        return 0;
    bool firstDown = false;
    {
        std::lock_guard<ProcessMutex> hold(connectionListMutex);
        firstDown = ds->connections != nullptr && ds->connections->state == 0;
    }
    if (firstDown) {
        raiseForDataSource(context, *ds, ErrorCode::DATA_SOURCE_UNUSABLE);
        return 0;
    }
    DbConnection* connection = nullptr;
    // Each wake-up counts: with maxWaits 3, three wake-ups without a connection end the loop. A
    // limited wait or a failed attempt ends it at once.
    for (int waits = 0;;) {
        int result = waitForConnection(context, *ds, connection);
        if (result == kGotConnection)
            break;
        connection = nullptr;
        if (result == kAttemptFailed)
            break;
        add_module_log(3, "NativeDB", "Database connection busy, Wait for available one");
        if (result == kWaitedWithLimit || ++waits >= poolLimits.maxWaits)
            break;
    }
    if (connection == nullptr) {
        raiseForDataSource(context, *ds, ErrorCode::DATA_SOURCE_UNUSABLE);
        return 0;
    }
    lease.dataSource = ds;
    lease.connection = connection;
    if (context != nullptr)
        context->currentConnection = connection;
    // If enlisting fails, the lease is given back before returning 0.
    if (!enlistLeaseInTransaction(context, ds, connection)) {
        releaseDbLease(context, lease);
        return 0;
    }
    return 1;
}

void releaseConnectionEntry(CScriptContext* context, DataSource* ds, DbConnection* connection,
                            DbConnection* drop) {
    if (ds == nullptr || connection == nullptr)
        return;
    const unsigned long me = requestIdOf(context);
    std::vector<DbConnection*> closed;
    bool freeRecord = false;
    {
        std::lock_guard<ProcessMutex> hold(connectionListMutex);
        // Nested leases only lower the count. At zero, the count is clamped and the owner cleared.
        if (--connection->useCount > 0)
            return;
        connection->useCount = 0;
        connection->owner = 0;
        if (connection->creator == me) {
            // Extra connections never return to the pool.
            unlinkConnection(*ds, connection);
            closed.push_back(connection);
        } else if (connection == drop && connection->creator == 0) {
            // The entry stays connected in name: the next statement on it
            // fails, reconnects and gets a new handle.
            closeHandle(connection, ds->driver);
            connection->state = 1;
        }
        if (ds->waiting) {
            ds->waiting = 0;
            // Every waiter is woken, and each one rescans the pool.
            connectionFreeCondition.broadcast();
        }
        if (ds->retired && !hasLeasedConnection(*ds))
            freeRecord = true;
        for (DbConnection* entry : closed) {
            closeHandle(entry, ds->driver);
            delete entry;
        }
        // The last release of a datasource a reload dropped frees it here,
        // under the pool mutex, so no other request can be touching its list.
        if (freeRecord)
            delete ds;
    }
}

void releaseDbLease(CScriptContext* context, DbLease& lease) {
    if (lease.dataSource == nullptr || lease.connection == nullptr)
        return;
    // Inside a transaction the lease is kept; it is released when the transaction ends.
    if (context != nullptr && context->transactionOwner != nullptr)
        return;
    if (lease.dataSource->kind == 0)
        return;
    releaseConnectionEntry(context, lease.dataSource, lease.connection, nullptr);
    // The context's current connection is cleared only if it is this lease's connection.
    if (context != nullptr && context->currentConnection == lease.connection)
        context->currentConnection = nullptr;
    lease = DbLease();
}

void freeDataSource(CScriptContext* context, DataSource* ds) {
    if (ds == nullptr)
        return;
    // Only kind 4 releases each entry once. Entries the request created are unlinked by their
    // release, and the record is deleted only if that empties the list; other kinds are deleted
    // directly.
    if (ds->kind == 4) {
        std::vector<DbConnection*> entries;
        {
            std::lock_guard<ProcessMutex> hold(connectionListMutex);
            for (DbConnection* c = ds->connections; c != nullptr; c = c->next)
                entries.push_back(c);
        }
        for (DbConnection* c : entries)
            releaseConnectionEntry(context, ds, c, nullptr);
        std::lock_guard<ProcessMutex> hold(connectionListMutex);
        if (ds->connections != nullptr)
            return;  // still in use elsewhere: kept
    }
    delete ds;
}

void freePageDataSources(CScriptContext* context) {
    if (context == nullptr || context->pageDataSources == nullptr)
        return;
    for (auto& entry : *context->pageDataSources) {
        // Ownership of every record leaves its unique_ptr before the map itself is deleted.
        DataSource* ds = entry.second.release();
        // A datasource an enclosing transaction enlisted outlives this
        // context; the transaction's end frees it.
        if (ds->hold == -1)
            continue;
        freeDataSource(context, ds);
    }
    delete context->pageDataSources;
    context->pageDataSources = nullptr;
    context->pageDataSourceCount = 0;
}

namespace {

// A new handle in place of the connection's old one (closed after); on
// failure 10020 and the page's notice.
int replaceHandle(CScriptContext* context, DataSource& ds, DbConnection* connection) {
    void* handle = nullptr;
    // The new handle is opened outside the pool mutex, swapped in under it, and the old one freed
    // afterwards.
    if (connectDataSource(false, ds, handle)) {
        void* old = nullptr;
        {
            std::lock_guard<ProcessMutex> hold(connectionListMutex);
            old = connection->handle;
            connection->handle = handle;
            connection->state = 1;
            connection->driver = ds.driver;
        }
        if (old != nullptr && ds.driver != nullptr)
            ds.driver->FreeConnect(old);
        return 1;
    }
    raiseForDataSource(context, ds, ErrorCode::DATA_SOURCE_UNUSABLE);
    writePage(context, "NDB Connection failed for datasource" + ds.name + "\n");
    return 0;
}

}  // namespace

int reconnectDataSource(CScriptContext* context, DbLease& lease, DbConnection* connection) {
    DataSource* ds = lease.dataSource;
    if (ds == nullptr || connection == nullptr || ds->kind != 4)
        return 0;
    add_module_log(2, "NDB", ("Reconnect to " + ds->name).c_str());
    // Turning hold -1 into 1 means freePageDataSources no longer skips this datasource.
    if (ds->hold == -1)
        ds->hold = 1;
    CScriptContext* transaction = context != nullptr ? context->transactionOwner : nullptr;
    // Inside a transaction, the transaction is ended instead and 0 is returned without a new
    // handle.
    if (transaction != nullptr) {
        endTransaction(transaction, 1, connection);
        return 0;
    }
    return replaceHandle(context, *ds, connection);
}

int reconnectDroppedHandle(CScriptContext* context, DataSource* ds, DbConnection* connection) {
    if (ds == nullptr || connection == nullptr)
        return 0;
    {
        std::lock_guard<ProcessMutex> hold(connectionListMutex);
        // A handle still present means nothing was dropped, so 1 is returned with no reconnect.
        if (connection->handle != nullptr)
            return 1;
    }
    if (ds->kind != 4) {
        raiseForDataSource(context, *ds, ErrorCode::DATA_SOURCE_UNUSABLE);
        return 0;
    }
    add_module_log(2, "NDB", ("Reconnect to " + ds->name).c_str());
    return replaceHandle(context, *ds, connection);
}

void retireDataSource(DataSourceRecord dataSource) {
    if (!dataSource)
        return;
    std::lock_guard<ProcessMutex> hold(connectionListMutex);
    DataSource* ds = dataSource.release();
    // Idle connections close now; leased ones at their release.
    for (DbConnection* c = ds->connections; c != nullptr;) {
        DbConnection* next = c->next;
        if (c->useCount == 0) {
            unlinkConnection(*ds, c);
            closeHandle(c, ds->driver);
            delete c;
        }
        c = next;
    }
    if (ds->connections == nullptr) {
        delete ds;
        return;
    }
    ds->retired = 1;
}

namespace {

void destroyDataSource(DataSource* dataSource) {
    delete dataSource;
}

}  // namespace

DataSourceRecord makeDataSource(const std::string& name) {
    return DataSourceRecord(new DataSource(name), destroyDataSource);
}

DataSource* findOrAddDataSource(DataSourceMap& map, const std::string& name) {
    auto found = map.find(name);
    if (found == map.end())
        found = map.emplace(name, makeDataSource(name)).first;
    // A reload marks each datasource it names; pruneDataSources retires the unmarked ones.
    found->second->listed = 1;
    return found->second.get();
}

// DataSourceType%d: the DBMS name, and without DriverDll%d the driver and
// gateway of the known gateway-served types.
void applyDataSourceType(DataSource& ds, const std::string& type, bool driverGiven) {
    const char* t = type.c_str();
    // The first type checked always gets the generic driver and kind 4, even when a driver file
    // was given.
    if (strcasecmp(t, "ZarvODBC") == 0) {
        ds.dbmsName = "ODBC";
        ds.driverFile = "./zarv_generic.so";
        ds.kind = 4;  // the gateway of [ZarvODBCGate] serves it
        return;
    }
    if (driverGiven) {
        ds.dbmsName = type;
        return;
    }
    const char* dbms = nullptr;
    // Matching ignores case, and the two spellings of the second type map to one DBMS name. An
    // unknown type keeps its own text and its kind unchanged.
    if (strcasecmp(t, "MySQL") == 0)
        dbms = "MySQL";
    else if (strcasecmp(t, "Postgres") == 0 || strcasecmp(t, "Postgres95") == 0)
        dbms = "Postgres";
    else if (strcasecmp(t, "mSQL") == 0)
        dbms = "mSQL";
    if (!dbms) {
        ds.dbmsName = type;
        return;
    }
    ds.dbmsName = dbms;
    ds.driverFile = "./zarv_generic.so";
    ds.gateHost = "localhost";
    ds.kind = 4;
}

// Must run after a reload has marked its datasources.
void pruneDataSources() {
    DataSourceMap& map = databaseSettings.dataSources;
    for (auto it = map.begin(); it != map.end();) {
        if (it->second->listed) {
            ++it;
        } else {
            // Its idle connections close now; one still leased keeps the
            // record alive until its release.
            retireDataSource(std::move(it->second));
            it = map.erase(it);
        }
    }
    // Flags are cleared so the next reload starts with every datasource unmarked.
    for (auto& entry : map)
        entry.second->listed = 0;
}
