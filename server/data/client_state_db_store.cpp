// The database store's start-up and its records in the database: client
// ids, table ids, and creating, loading and removing clients and sessions.

#include "server/data/client_state_db_store.h"

#include <cstdio>

#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"

namespace {

// The module name under which every log line of this store is written.
const char* const kStoreModule = "ClientVar";

// Numeric ids are the VARCHAR maximum plus one, which a text comparison can
// leave below an id in use: ids whose tables exist are skipped, this often
// at most.
constexpr int kNumericIdTries = 100000;

// Null arguments are kept as empty strings.
std::string storeText(const char* value) {
    return value != nullptr ? value : "";
}

// Only ASCII letters, digits and underscores, and not empty; only such names may name tables
// directly.
bool isIdentifierText(const std::string& name) {
    for (unsigned char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return !name.empty();
}

// Room for a numeric session id after a client's table id.
constexpr size_t kNumericIdDigits = 10;

}  // namespace

// One waits object shared by every instance of the store.
ClientDbWaits clientStateDbClass::waits;

// The count goes up before clientStateMutex is taken, so inUse() counts callers still waiting for
// the lock as well as the holder. The destructor unlocks first and then lowers the count.
clientStateDbClass::InUse::InUse(clientStateDbClass& store) : store_(store) {
    {
        std::lock_guard<std::mutex> hold(store_.inUseMutex);
        ++store_.inUseCount;
    }
    clientStateMutex.lock();
}

clientStateDbClass::InUse::~InUse() {
    clientStateMutex.unlock();
    std::lock_guard<std::mutex> hold(store_.inUseMutex);
    --store_.inUseCount;
}

// How many request operations hold or wait for the store lock right now.
int clientStateDbClass::inUse() {
    std::lock_guard<std::mutex> hold(inUseMutex);
    return inUseCount;
}

clientStateDbClass::clientStateDbClass() = default;

// Asks the writer thread to stop and blocks on writerWake until writerRunning is false, so the
// queue and access objects are still there while the writer finishes.
clientStateDbClass::~clientStateDbClass() {
    {
        std::unique_lock<std::mutex> hold(writerMutex);
        writerStop = true;
        writerWake.notify_all();
        writerWake.wait(hold, [this] { return !writerRunning; });
    }
    // The access objects close their connections as they go.
}

void clientStateDbClass::setDataSource(const char* driverFile_, const char* dataSourceType_,
                                       const char* dsn, const char* user, const char* password_,
                                       const char* database_, const char* host_, int port_) {
    // Only kept here: the driver is loaded by initialize, so that reading a
    // configuration never opens a library it names.
    driverFile = storeText(driverFile_);
    dataSourceType = storeText(dataSourceType_);
    dataSourceName = storeText(dsn);
    userName = storeText(user);
    password = storeText(password_);
    database = storeText(database_);
    host = storeText(host_);
    port = port_;
    // Resolving the type here only decides noDriver: when neither the configuration nor the type
    // yields a driver file, makeAccess later refuses.
    DataSource ds;
    ds.driverFile = driverFile;
    if (!dataSourceType.empty())
        applyDataSourceType(ds, dataSourceType, !driverFile.empty());
    noDriver = ds.driverFile.empty();
}

// Builds two access objects from the same settings, one for request operations and one for the
// writer. Once built, later calls return true at once; with no driver they fail without trying.
bool clientStateDbClass::makeAccess() {
    if (requestAccess)
        return true;
    if (noDriver)
        return false;
    DataSource ds;
    ds.driverFile = driverFile;
    ds.dbmsName = dataSourceType;
    if (!dataSourceType.empty())
        applyDataSourceType(ds, dataSourceType, !driverFile.empty());
    // A gateway-served type goes through its gateway: its own, or the
    // [ZarvODBCGate] one.
    std::string gateHost = ds.gateHost;
    int gatePort = ds.gatePort;
    // When the type replaced the configured driver file and brings no gateway of its own, the host
    // and port come from the [ZarvODBCGate] settings.
    if (ds.driverFile != driverFile && gateHost.empty()) {
        gateHost = databaseSettings.ZarvODBCGateHost;
        gatePort = databaseSettings.ZarvODBCGatePort;
    }
    for (auto* access : {&requestAccess, &writerAccess}) {
        access->reset(new CClientNativeDbAccess(
            ds.driverFile.c_str(), ds.dbmsName.c_str(), dataSourceName.c_str(), userName.c_str(),
            password.c_str(), database.c_str(), host.c_str(), port));
        (*access)->gateHost = gateHost;
        (*access)->gatePort = gatePort;
    }
    return true;
}

// Connects and reads the SQL the access object uses for variable and session-map tables. It then
// either reads the highest numeric client id from an existing key table or creates that table. The
// writer starts only after this succeeds, and ready follows the result.
int clientStateDbClass::initialize() {
    // The schema check is always logged, whatever level is configured.
    LogEveryLevel everyLevel;
    add_module_log(2, kStoreModule, "Check the database schema for Client Variables");
    if (!makeAccess() || !requestAccess->connect()) {
        add_module_log(3, kStoreModule, "Failed to connect to the client variable database");
        return 0;
    }
    variablesColumns = requestAccess->variablesColumns();
    sessionMapColumns = requestAccess->sessionMapColumns();
    keyTableCreate = requestAccess->createKeyTable();
    int result = 0;
    // A probe that runs shows the key table exists; otherwise it is created.
    if (requestAccess->execute(requestAccess->probeKeyTable()))
        result = requestAccess->maxClientId(maxNumericClientId);
    else
        result = requestAccess->execute(keyTableCreate);
    if (result) {
        if (!startWriter()) {
            add_module_log(3, kStoreModule, "Failed to create Db Writeback thread, Zarvel exit!");
            return 0;
        }
        ready = true;
    } else {
        ready = false;
    }
    add_module_log(2, kStoreModule, "Finish checking the database schema for Client Variables");
    return result;
}

// Does nothing while a writer runs. writerRunning is set before the thread starts, so the
// destructor waits for it, and it is reset if the start fails.
int clientStateDbClass::startWriter() {
    std::lock_guard<std::mutex> hold(writerMutex);
    if (writerRunning)
        return 1;
    writerStop = false;
    writerRunning = true;
    if (startDetachedThread(&clientStateDbClass::writerMain, this) == 0) {
        writerRunning = false;
        return 0;
    }
    return 1;
}

// Draws random 12-digit ids until one is in neither memory nor, once the store is ready, the key
// table; the loop has no limit.
int clientStateDbClass::newClientId(vxstring& out) {
    InUse hold(*this);
    for (;;) {
        char id[32];
        std::snprintf(id, sizeof id, "%012ld", randomClientNumber());
        if (clients.count(id) != 0)
            continue;
        // An id with a key row belongs to an earlier visitor.
        std::string found;
        if (ready && requestAccess->queryString(requestAccess->selectClientId(id), found))
            continue;
        out = id;
        return 1;
    }
}

// The same test as isValidStateName, but a refusal is logged, without the name itself.
bool clientStateDbClass::acceptedName(const char* name) const {
    if (isValidStateName(name))
        return true;
    add_module_log(3, kStoreModule, "Error: a client or session name was refused");
    return false;
}

// For client abc, "SD_abc_" is 7 characters; with 10 digits kept for a session id, the limit must
// be at least 17.
bool clientStateDbClass::nameCanBeTableId(const std::string& tableName, size_t extra) const {
    return tableName.size() + extra <= requestAccess->identifierLimit();
}

// A failing CREATE still counts as success when the access object reports the table exists.
// existed is then set, so the caller can tell a reused table from a new one. Other failures are
// logged with their literals masked.
int clientStateDbClass::createTable(const std::string& sql, bool& existed) {
    existed = false;
    if (requestAccess->execute(sql))
        return 1;
    if (requestAccess->tableExists) {
        existed = true;
        return 1;
    }
    add_module_log(3, kStoreModule, ("Failed to execute: " + maskSqlLiterals(sql)).c_str());
    return 0;
}

// Drop results are ignored.
void clientStateDbClass::dropTables(std::initializer_list<std::string> ids) {
    for (const std::string& id : ids)
        requestAccess->execute(requestAccess->dropTable(id));
}

// Gives the client a table id, creates its CD_ variables table and its session map, records name
// to id in the key table and queues the first rows. The id is the name itself when allowed;
// otherwise it is the next number after maxNumericClientId.
int clientStateDbClass::createClientInDb(const std::string& name, ClientRecord& record) {
    CClientNativeDbAccess& db = *requestAccess;
    // The name itself names the tables only when it is plain identifier
    // text and its longest table name ("SD_" + C + "_" + a session id) fits.
    bool direct = clientStateSettings.MapNameToDir != 0 && isIdentifierText(name) &&
                  nameCanBeTableId("SD_" + name + "_", kNumericIdDigits);
    std::string id = name;
    bool existed = false;
    // A direct id takes its table as it is, existing or new.
    for (int tries = 0;; ++tries) {
        if (!direct)
            id = std::to_string(++maxNumericClientId);
        if (!createTable(db.createVarsTable("CD_" + id), existed))
            return 0;
        // A numeric id whose table exists is another client's.
        if (direct || !existed)
            break;
        // With kNumericIdTries at 100000, at most 100001 numeric ids are tried before the call
        // gives 0.
        if (tries >= kNumericIdTries)
            return 0;
    }
    bool mapExisted = false;
    // If the map cannot be made, the variables table is dropped again and the client is not
    // created.
    if (!createTable(db.createSessionMap(id), mapExisted)) {
        dropTables({"CD_" + id});
        return 0;
    }
    std::string insert = db.insertClientRow(name, id, direct ? 1 : 0);
    db.beginTransaction();
    // A reused table can mean a key row for this name is still there; it is deleted in the same
    // transaction so the insert replaces it.
    if (existed || mapExisted)
        db.execute(db.deleteClientRow(name));
    if (!db.execute(insert)) {
        add_module_log(3, kStoreModule, ("Failed to execute: " + maskSqlLiterals(insert)).c_str());
        db.rollback();
        dropTables({"CM_" + id, "CD_" + id});
        return 0;
    }
    db.commit();
    // The directory is set only after the commit, and the access time is taken afresh, so the
    // queued rows match the record.
    record.directory = id;
    std::string table = db.table("CD_" + id);
    queueNumber(table, kTimeoutEntry, record.timeout);
    queueNumber(table, kHitCountEntry, record.hitCount);
    record.lastAccess = formatNowAccessTime();
    queueChange(1, table, kAccessTimeEntry, record.lastAccess);
    return 1;
}

int clientStateDbClass::createSessionInDb(const std::string& sessionName, ClientRecord& client,
                                          SessionRecord& session) {
    CClientNativeDbAccess& db = *requestAccess;
    const std::string& c = client.directory;
    // The session's table is SD_ plus client id, "_" and session id, so the whole name is measured
    // here with nothing extra.
    bool direct = clientStateSettings.MapNameToDir != 0 && isIdentifierText(sessionName) &&
                  nameCanBeTableId("SD_" + c + "_" + sessionName, 0);
    std::string id = sessionName;
    bool existed = false;
    for (int tries = 0;; ++tries) {
        // Numeric session ids go on from the client's sessionCounter, which loadClientFromDb
        // starts at the highest id in use.
        if (!direct)
            id = std::to_string(++client.sessionCounter);
        if (!createTable(db.createVarsTable("SD_" + c + "_" + id), existed))
            return 0;
        if (direct || !existed)
            break;
        if (tries >= kNumericIdTries)
            return 0;
    }
    // The same table id loadSessionFromDb rebuilds later as client directory, "_" and the stored
    // id.
    std::string tableId = c + "_" + id;
    std::string insert = db.insertSessionRow(c, sessionName, id, direct ? 1 : 0);
    db.beginTransaction();
    if (existed)
        db.execute(db.deleteSessionRow(c, sessionName));
    if (!db.execute(insert)) {
        add_module_log(3, kStoreModule, ("Failed to execute: " + maskSqlLiterals(insert)).c_str());
        db.rollback();
        dropTables({"SD_" + tableId});
        return 0;
    }
    db.commit();
    session.directory = tableId;
    std::string table = db.table("SD_" + tableId);
    queueNumber(table, kTimeoutEntry, session.timeout);
    queueNumber(table, kHitCountEntry, session.hitCount);
    session.lastAccess = formatNowAccessTime();
    queueChange(1, table, kAccessTimeEntry, session.lastAccess);
    return 1;
}

// Returns 1 with no record when the key table has no row for the name, so the caller tells
// not-found (nothing added to clients) from failure (0).
int clientStateDbClass::loadClientFromDb(const std::string& name) {
    CClientNativeDbAccess& db = *requestAccess;
    db.beginTransaction();
    std::string id;
    if (!db.queryString(db.selectClientId(name), id)) {
        db.commit();
        return 1;
    }
    auto record = std::make_unique<ClientRecord>();
    // The defaults hold until stored reserved rows replace them while the variables load; dirty is
    // set so the touch that loaded the record does not re-read it.
    record->timeout = -1;
    record->dirty = true;
    record->directory = id;
    // Numeric session ids go on from the highest in use, whichever way the
    // client's own id was made.
    if (!db.maxSessionId(id, record->sessionCounter)) {
        db.commit();
        return 0;
    }
    int loaded = db.loadClientVars(*this, *record);
    db.commit();
    if (!loaded)
        return 0;
    clients[name] = std::move(record);
    return 1;
}

// The same pattern as loadClientFromDb for one session of a loaded client.
int clientStateDbClass::loadSessionFromDb(const std::string& sessionName, ClientRecord& client) {
    CClientNativeDbAccess& db = *requestAccess;
    db.beginTransaction();
    std::string id;
    if (!db.queryString(db.selectSessionId(client.directory, sessionName), id)) {
        db.commit();
        return 1;
    }
    auto record = std::make_unique<SessionRecord>();
    record->timeout = -1;
    record->dirty = true;
    record->directory = client.directory + "_" + id;
    int loaded = db.loadSessionVars(*this, *record);
    db.commit();
    if (loaded)
        client.sessions[sessionName] = std::move(record);
    return loaded;
}

// The session ids are read before the key row goes. Tables are dropped only after that delete
// commits, so a failed delete leaves the client whole in the database.
int clientStateDbClass::removeClientFromDb(const std::string& name, ClientRecord& record) {
    CClientNativeDbAccess& db = *requestAccess;
    std::vector<std::string> sessionIds;
    if (!db.loadSessionMap(record.directory, sessionIds))
        return 0;
    db.beginTransaction();
    if (!db.execute(db.deleteClientRow(name))) {
        db.rollback();
        return 0;
    }
    db.commit();
    for (const std::string& id : sessionIds)
        dropTables({"SD_" + id});
    dropTables({"CM_" + record.directory, "CD_" + record.directory});
    return 1;
}

// The session's key row is deleted in its own transaction; its table is dropped only after that
// commits.
int clientStateDbClass::removeSessionFromDb(const std::string& sessionName, ClientRecord& client,
                                            SessionRecord& session) {
    CClientNativeDbAccess& db = *requestAccess;
    db.beginTransaction();
    if (!db.execute(db.deleteSessionRow(client.directory, sessionName))) {
        db.rollback();
        return 0;
    }
    db.commit();
    dropTables({"SD_" + session.directory});
    return 1;
}
