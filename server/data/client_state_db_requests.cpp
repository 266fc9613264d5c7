// The database store's request operations, answered from memory with every
// change queued for the writer (client_state_db_writer.cpp).

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "server/core/base/process_locks.h"
#include "server/data/client_state_db_store.h"

namespace {

// Null becomes the empty string, so a null id or session name is treated exactly like an empty
// one.
std::string text(const char* value) {
    return value != nullptr ? value : "";
}

// True only for a non-null, non-empty name; anything else selects the client's own variables.
bool hasSession(const char* sessionName) {
    return sessionName != nullptr && *sessionName != '\0';
}

}  // namespace

// Appends one change for the writer thread under writerMutex, stamped with the steady-clock time
// of queuing, counts it in stats.queued and wakes the writer. In this file kind 1 stores a value
// and kind 2 is what deleteVar queues, with an empty value.
void clientStateDbClass::queueChange(int kind, const std::string& table, const std::string& name,
                                     const std::string& value) {
    std::lock_guard<std::mutex> hold(writerMutex);
    writeQueue.push_back(
        WriteQueueEntry{kind, table, name, value, std::chrono::steady_clock::now()});
    ++stats.queued;
    writerWake.notify_all();
}

// A number goes as its decimal text in a kind 1 change; a time-out of -1 is stored as "-1".
void clientStateDbClass::queueNumber(const std::string& table, const char* name, int number) {
    queueChange(1, table, name, std::to_string(number));
}

// The still-queued entries plus inFlight, both read under writerMutex so the sum is taken at one
// moment.
size_t clientStateDbClass::queueLength() {
    std::lock_guard<std::mutex> hold(writerMutex);
    return writeQueue.size() + inFlight;
}

// The copy is taken before the reset, so with restartLongest the caller still sees the old longest
// wait while the next period starts from 0.
ClientDbWriterStats clientStateDbClass::writerStats(bool restartLongest) {
    std::lock_guard<std::mutex> hold(writerMutex);
    ClientDbWriterStats now = stats;
    if (restartLongest)
        stats.longestWaitMs = 0;
    return now;
}

// Looks only at memory; a client that so far exists only in the database gives false.
bool clientStateDbClass::hasClientInMemory(const std::string& clientId) {
    InUse hold(*this);
    return clients.count(clientId) != 0;
}

// Re-reads the client's stored rows into the record inside one transaction on the request
// connection; the caller already holds the store lock.
void clientStateDbClass::loadClientVarsLocked(ClientRecord& client) {
    requestAccess->beginTransaction();
    requestAccess->loadClientVars(*this, client);
    requestAccess->commit();
}

// Loads or reloads the client first, then drops an expired one and goes round so that the same
// call recreates it fresh. For an unknown client, time-out 0 with no session returns 1 and creates
// nothing; for a known client it removes it. A client first created by a session touch gets
// time-out -1, so only client-level calls set its time-out.
int clientStateDbClass::touchReg(const char* clientIdText, const char* sessionNameText, int& isNew,
                                 int timeout) {
    isNew = 0;
    const std::string name = text(clientIdText);
    const std::string sessionName = text(sessionNameText);
    InUse hold(*this);
    // The store connects lazily, so a request after a failed start-up tries again.
    if (!ready && !initialize())
        return 0;
    // Both names become table ids and key rows, so they are checked before any database work; an
    // empty session name means the client level and skips the check.
    if (!acceptedName(name.c_str()) || (!sessionName.empty() && !acceptedName(sessionName.c_str())))
        return 0;
    const std::string now = formatNowAccessTime();
    auto found = clients.find(name);
    if (found == clients.end()) {
        // loadClientFromDb returns 1 without adding a record when the database has no key row, so
        // found stays at end and the loop below creates the client.
        if (!loadClientFromDb(name))
            return 0;
        found = clients.find(name);
    } else if (!found->second->dirty) {
        found->second->dirty = true;
        loadClientVarsLocked(*found->second);
    }
    bool clientIsNew = false;
    for (;;) {
        if (found == clients.end()) {
            // Touching an unknown client with time-out 0 would create it only to expire it at
            // once, so nothing is made.
            if (sessionName.empty() && timeout == 0)
                return 1;
            auto record = std::make_unique<ClientRecord>();
            record->timeout = sessionName.empty() ? timeout : -1;
            record->dirty = true;
            record->hitCount = 1;
            record->lastAccess = now;
            isNew = 1;
            // createClientInDb queues the time-out, hit count and access time itself, which is why
            // the code below skips those updates for a new client.
            if (!createClientInDb(name, *record))
                return 0;
            found = clients.emplace(name, std::move(record)).first;
            clientIsNew = true;
            break;
        }
        ClientRecord& client = *found->second;
        // An expired record leaves both the database and memory, and the loop then creates a new
        // one with hitCount 1.
        if (isEntryExpired(client.timeout, client.lastAccess)) {
            removeClientFromDb(name, client);
            clients.erase(found);
            found = clients.end();
            continue;
        }
        break;
    }
    ClientRecord& client = *found->second;
    bool timeoutChanged = false;
    if (!clientIsNew && sessionName.empty()) {
        if (timeout == 0) {
            removeClientFromDb(name, client);
            clients.erase(found);
            return 1;
        }
        // Only a changed time-out is queued; sending the same value again costs no write.
        if (timeout != client.timeout) {
            client.timeout = timeout;
            timeoutChanged = true;
        }
    }
    if (!clientIsNew) {
        ++client.hitCount;
        client.lastAccess = now;
        std::string table = requestAccess->table("CD_" + client.directory);
        if (timeoutChanged)
            queueNumber(table, kTimeoutEntry, client.timeout);
        // The access time is queued only for records that can expire, since a time-out of -1 never
        // looks at it.
        if (client.timeout != -1)
            queueChange(1, table, kAccessTimeEntry, client.lastAccess);
    }
    if (sessionName.empty())
        return 1;
    return touchSession(client, sessionName, isNew, timeout, now);
}

// Mirrors the client path for one session of a loaded client. Unlike the client, every session
// touch applies its time-out, and isNew becomes 1 when a session record is created.
int clientStateDbClass::touchSession(ClientRecord& client, const std::string& sessionName,
                                     int& isNew, int timeout, const std::string& now) {
    auto found = client.sessions.find(sessionName);
    if (found == client.sessions.end()) {
        // As with clients, no stored row leaves found at end, and the loop creates the session.
        if (!loadSessionFromDb(sessionName, client))
            return 0;
        found = client.sessions.find(sessionName);
    } else if (!found->second->dirty) {
        found->second->dirty = true;
        requestAccess->loadSessionVars(*this, *found->second);
    }
    for (;;) {
        if (found == client.sessions.end()) {
            if (timeout == 0)
                return 1;
            isNew = 1;
            auto record = std::make_unique<SessionRecord>();
            record->timeout = timeout;
            record->dirty = true;
            record->hitCount = 1;
            record->lastAccess = now;
            if (!createSessionInDb(sessionName, client, *record))
                return 0;
            client.sessions.emplace(sessionName, std::move(record));
            return 1;
        }
        SessionRecord& session = *found->second;
        if (isEntryExpired(session.timeout, session.lastAccess)) {
            removeSessionFromDb(sessionName, client, session);
            client.sessions.erase(found);
            found = client.sessions.end();
            continue;
        }
        break;
    }
    SessionRecord& session = *found->second;
    // Time-out 0 on an existing session removes it at once and reports success.
    if (timeout == 0) {
        removeSessionFromDb(sessionName, client, session);
        client.sessions.erase(found);
        return 1;
    }
    std::string table = requestAccess->table("SD_" + session.directory);
    ++session.hitCount;
    session.lastAccess = now;
    if (timeout != session.timeout) {
        session.timeout = timeout;
        queueNumber(table, kTimeoutEntry, session.timeout);
    }
    if (session.timeout != -1)
        queueChange(1, table, kAccessTimeEntry, session.lastAccess);
    return 1;
}

// Gives the client's variables, or the session's when a name is given. It can also return the
// database table name, built from the record's directory with the CD_ or SD_ prefix. Only memory
// is searched, so an untouched client gives nullptr; callers hold InUse.
ClientVarTable* clientStateDbClass::findVars(const char* clientId, const char* sessionName,
                                             std::string* table) {
    auto client = clients.find(text(clientId));
    if (client == clients.end())
        return nullptr;
    if (!hasSession(sessionName)) {
        if (table != nullptr)
            *table = requestAccess->table("CD_" + client->second->directory);
        return &client->second->vars;
    }
    auto session = client->second->sessions.find(sessionName);
    if (session == client->second->sessions.end())
        return nullptr;
    if (table != nullptr)
        *table = requestAccess->table("SD_" + session->second->directory);
    return &session->second->vars;
}

int clientStateDbClass::setVar(const char* clientId, const char* sessionName, const char* name,
                               const char* value) {
    if (name == nullptr || value == nullptr)
        return 0;
    InUse hold(*this);
    std::string table;
    ClientVarTable* vars = findVars(clientId, sessionName, &table);
    if (vars == nullptr)
        return 0;
    auto found = vars->find(name);
    // An unchanged value returns without queuing, so repeated identical writes reach the database
    // once.
    if (found != vars->end() && found->second == value)
        return 1;
    (*vars)[name] = value;
    queueChange(1, table, name, value);
    return 1;
}

int clientStateDbClass::getVar(const char* clientId, const char* sessionName, const char* name,
                               vxstring& out) {
    if (name == nullptr)
        return 0;
    InUse hold(*this);
    // Reads memory only; readRecordVar also answers the pseudo-variables.
    auto client = clients.find(text(clientId));
    if (client == clients.end())
        return 0;
    return readRecordVar(*client->second, sessionName, name, out);
}

int clientStateDbClass::deleteVar(const char* clientId, const char* sessionName, const char* name) {
    if (name == nullptr)
        return 0;
    InUse hold(*this);
    // A client not in memory has nothing to delete and counts as success, but a missing session
    // under a known client gives 0.
    if (clients.find(text(clientId)) == clients.end())
        return 1;
    std::string table;
    ClientVarTable* vars = findVars(clientId, sessionName, &table);
    if (vars == nullptr)
        return 0;
    eraseEntry(*vars, name);
    // The delete is queued even when the name was absent, since eraseEntry does not report that
    // case.
    queueChange(2, table, name, "");
    return 1;
}

// Returns 2 for any call with a session name, whether or not that session existed, and 1 for a
// client-level call or an unknown client.
int clientStateDbClass::deleteAllVars(const char* clientId, const char* sessionName) {
    InUse hold(*this);
    auto client = clients.find(text(clientId));
    if (client == clients.end())
        return 1;
    if (hasSession(sessionName)) {
        auto session = client->second->sessions.find(sessionName);
        if (session == client->second->sessions.end())
            return 2;
        removeSessionFromDb(sessionName, *client->second, *session->second);
        client->second->sessions.erase(session);
        return 2;
    }
    removeClientFromDb(client->first, *client->second);
    clients.erase(client);
    return 1;
}

int clientStateDbClass::listVarNames(const char* clientId, const char* sessionName, vxstring& out) {
    InUse hold(*this);
    // Cleared first, so a 0 result leaves out empty; printVarsText, by contrast, appends.
    out.clear();
    const ClientVarTable* vars = findVars(clientId, sessionName, nullptr);
    if (vars == nullptr)
        return 0;
    appendVarNames(*vars, out);
    return 1;
}

void clientStateDbClass::printVarsHtml(const char* clientId, const char* sessionName,
                                       cgiClass* request) {
    if (request == nullptr)
        return;
    InUse hold(*this);
    const ClientVarTable* vars = findVars(clientId, sessionName, nullptr);
    if (vars != nullptr)
        writeVarsHtml(*vars, request);
}

void clientStateDbClass::printVarsText(const char* clientId, const char* sessionName,
                                       vxstring& out) {
    InUse hold(*this);
    const ClientVarTable* vars = findVars(clientId, sessionName, nullptr);
    if (vars != nullptr)
        appendVarsText(*vars, out);
}

// Always 1; an absent name is not an error.
int clientStateDbClass::eraseEntry(ClientVarTable& vars, const char* name) {
    if (name != nullptr)
        vars.erase(name);
    return 1;
}

namespace {

// A row of a variables table: the special rows set the record's fields,
// any other name is a variable.
template <typename Record>
int loadItem(Record& record, const char* name, const char* value) {
    // strtol gives 0 for a value that is not a number. Reserved names fill fields, so they never
    // appear among the variables, and a repeated name keeps its last value.
    if (std::strcmp(name, kHitCountEntry) == 0)
        record.hitCount = static_cast<int>(std::strtol(value, nullptr, 10));
    else if (std::strcmp(name, kTimeoutEntry) == 0)
        record.timeout = static_cast<int>(std::strtol(value, nullptr, 10));
    else if (std::strcmp(name, kAccessTimeEntry) == 0)
        record.lastAccess = value;
    else
        record.vars[name] = value;
    return 1;
}

}  // namespace

int clientStateDbClass::loadClientItem(ClientRecord& record, const char* name, const char* value) {
    return loadItem(record, name, value);
}

int clientStateDbClass::loadSessionItem(SessionRecord& record, const char* name,
                                        const char* value) {
    return loadItem(record, name, value);
}
