/*
 * Keeps client state in files under the configured root directory: a folder per client holding its
 * client file, and inside it a sessions folder with a folder per session. A client or session is
 * loaded into memory the first time a request touches it. Each later change updates memory and is
 * then written through helpers such as appendVarEntry and appendClientTimes, and a file found cut
 * short while reading is rewritten whole. When MapNameToDir is set, folder names are the client
 * and session names themselves. Otherwise they are made-up names kept in lookup files and mirrored
 * in clientNameMap_ and each client's sessionDirs. Public calls hold InUse for their whole run.
 */
#include "server/data/client_state_file_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/dir_tree.h"

namespace {

// A null pointer becomes the empty string, so a null id is looked up as "".
std::string fileStoreText(const char* value) {
    return value != nullptr ? value : "";
}

// Joins one name onto a folder with appendPathPart and leaves the folder string itself unchanged.
std::string inFolder(const std::string& folder, const char* name) {
    std::string path = folder;
    appendPathPart(path, name);
    return path;
}

// An access time is written back as it stands, on one line: one holding a
// line break (decoded from "%0A" in a damaged file) is no time, and written
// back it would shift every entry after it, so it is left out.
void takeAccessTime(std::string& lastAccess, const char* value) {
    if (std::strpbrk(value, "\r\n") == nullptr)
        lastAccess = value;
}

// lstat is used, so a symbolic link counts as present even when its target is gone.
bool pathExists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

// The count is raised before the mutex is taken, so code already holding clientStateMutex can see
// through inUse() that a request is waiting. The destructor undoes both steps in reverse order.
clientStateClass::InUse::InUse(clientStateClass& store) : store_(store) {
    store_.raiseInUse();
    clientStateMutex.lock();
}

clientStateClass::InUse::~InUse() {
    clientStateMutex.unlock();
    store_.lowerInUse();
}

// cleanupPause_ is set to sleep five seconds.
clientStateClass::clientStateClass() : cleanupPause_([] { sleep(5); }) {}

void clientStateClass::raiseInUse() {
    std::lock_guard<std::mutex> hold(inUseMutex_);
    ++inUseCount_;
}

void clientStateClass::lowerInUse() {
    std::lock_guard<std::mutex> hold(inUseMutex_);
    --inUseCount_;
}

// Returns the number of calls that have raised the count and not yet lowered it; the count is read
// under its own mutex.
int clientStateClass::inUse() {
    std::lock_guard<std::mutex> hold(inUseMutex_);
    return inUseCount_;
}

std::string clientStateClass::rootDir() {
    return clientStateSettings.RootDir;
}

std::string clientStateClass::sessionsDir(const ClientRecord& client) {
    return inFolder(client.directory, kSessionsDirName);
}

// Returns null when the client is not in memory; this does not try to load it from disk.
ClientRecord* clientStateClass::findClient(const char* clientId) {
    auto found = clients_.find(fileStoreText(clientId));
    return found == clients_.end() ? nullptr : found->second.get();
}

// A null or empty session name selects the client's own table and client file. A session that is
// not in memory gives null. The file path is filled in only when the caller asks for it.
ClientVarTable* clientStateClass::findVars(const char* clientId, const char* sessionName,
                                           std::string* file) {
    ClientRecord* client = findClient(clientId);
    if (client == nullptr)
        return nullptr;
    if (sessionName == nullptr || *sessionName == '\0') {
        if (file != nullptr)
            *file = inFolder(client->directory, kClientFileName);
        return &client->vars;
    }
    auto session = client->sessions.find(sessionName);
    if (session == client->sessions.end())
        return nullptr;
    if (file != nullptr)
        *file = inFolder(session->second->directory, kSessionFileName);
    return &session->second->vars;
}

// With MapNameToDir set, the id is the directory name and the lookup always succeeds. Otherwise an
// id missing from clientNameMap_ gives false and leaves dirName untouched.
bool clientStateClass::lookupClientDir(const std::string& clientId, std::string& dirName) {
    if (clientStateSettings.MapNameToDir != 0) {
        dirName = clientId;
        return true;
    }
    auto found = clientNameMap_.find(clientId);
    if (found == clientNameMap_.end())
        return false;
    dirName = found->second;
    return true;
}

bool clientStateClass::lookupSessionDir(ClientRecord& client, const std::string& sessionName,
                                        std::string& dirName) {
    if (clientStateSettings.MapNameToDir != 0) {
        dirName = sessionName;
        return true;
    }
    auto found = client.sessionDirs.find(sessionName);
    if (found == client.sessionDirs.end())
        return false;
    dirName = found->second;
    return true;
}

// Every path returns true: no map entry and no client file both simply leave clients_ without the
// id, and callers look there afterwards. The timeout starts at -1 and is replaced only if the file
// holds one. fileTime keeps the open file's modification time, which refreshClientIfChanged
// compares against later.
bool clientStateClass::loadClient(const std::string& clientId) {
    std::string dirName;
    if (!lookupClientDir(clientId, dirName))
        return true;
    const std::string directory = inFolder(rootDir(), dirName.c_str());
    FILE* file = openStoreFile(inFolder(directory, kClientFileName), "r");
    if (file == nullptr)
        return true;
    std::unique_ptr<ClientRecord> client(new ClientRecord);
    client->timeout = -1;
    client->directory = directory;
    bool cutShort = false;
    readClientFile(file, *this, *client, &cutShort);
    if (cutShort) {
        // Written whole before a touch appends to it; the whole includes
        // the session map, so it is read first.
        loadSessionNameMap(*client);
        rewriteClientFile(*client, clientStateSettings.MapNameToDir);
    }
    struct stat info {};
    if (fstat(fileno(file), &info) == 0)
        client->fileTime = info.st_mtime;
    std::fclose(file);
    clients_[clientId] = std::move(client);
    return true;
}

// Nothing is read when names are the directories, or when the map already has entries; an empty
// map is read again on every call.
bool clientStateClass::loadSessionNameMap(ClientRecord& client) {
    if (clientStateSettings.MapNameToDir != 0 || !client.sessionDirs.empty())
        return true;
    bool cutShort = false;
    bool loaded = loadNameMapFile(inFolder(sessionsDir(client), kLookupFileName),
                                  client.sessionDirs, &cutShort);
    if (cutShort)
        rewriteLookupFile(sessionsDir(client), client.sessionDirs,
                          clientStateSettings.MapNameToDir);
    return loaded;
}

// Follows the same pattern as loadClient, always returning true. The session's folder is recorded
// in sessionDirs only after its file was read and only when a lookup map is in use.
bool clientStateClass::loadSession(const std::string& sessionName, ClientRecord& client) {
    loadSessionNameMap(client);
    std::string dirName;
    if (!lookupSessionDir(client, sessionName, dirName))
        return true;
    const std::string directory = inFolder(sessionsDir(client), dirName.c_str());
    FILE* file = openStoreFile(inFolder(directory, kSessionFileName), "r");
    if (file == nullptr)
        return true;
    std::unique_ptr<SessionRecord> session(new SessionRecord);
    session->timeout = -1;
    session->directory = directory;
    bool cutShort = false;
    readSessionFile(file, *this, *session, &cutShort);
    if (cutShort)
        rewriteSessionFile(*session);
    struct stat info {};
    if (fstat(fileno(file), &info) == 0)
        session->fileTime = info.st_mtime;
    std::fclose(file);
    if (clientStateSettings.MapNameToDir == 0)
        client.sessionDirs[sessionName] = dirName;
    client.sessions[sessionName] = std::move(session);
    return true;
}

// For an unmapped client, a folder with a made-up name is created under the root (owner-only,
// 0700). Its last path part becomes dirName. The pair is appended to the root lookup file and only
// then added to clientNameMap_, so a failed append leaves memory unchanged. The client's folder
// and its file header are then written, and a header failure gives false.
bool clientStateClass::createClientDir(const std::string& clientId, ClientRecord& client) {
    const std::string root = rootDir();
    std::string dirName;
    if (!lookupClientDir(clientId, dirName)) {
        if (!makeDirPath(root.c_str(), 0700))
            return false;
        std::string made;
        if (!makeTempDirName(made, root.c_str(), 0700))
            return false;
        dirName = made.substr(made.find_last_of('/') + 1);
        if (!appendNameMapEntry(root, clientId, dirName))
            return false;
        clientNameMap_[clientId] = dirName;
    }
    const std::string directory = inFolder(root, dirName.c_str());
    if (!makeDirPath(directory.c_str(), 0700))
        return false;
    client.directory = directory;
    return writeClientHeader(client) != 0;
}

// Mirrors createClientDir one level down: made-up folder names go into the sessions folder's
// lookup file and into the client's sessionDirs.
bool clientStateClass::createSessionDir(ClientRecord& client, const std::string& sessionName,
                                        SessionRecord& session) {
    const std::string parent = sessionsDir(client);
    std::string dirName;
    if (!lookupSessionDir(client, sessionName, dirName)) {
        if (!makeDirPath(parent.c_str(), 0700))
            return false;
        std::string made;
        if (!makeTempDirName(made, parent.c_str(), 0700))
            return false;
        dirName = made.substr(made.find_last_of('/') + 1);
        if (!appendNameMapEntry(parent, sessionName, dirName))
            return false;
        client.sessionDirs[sessionName] = dirName;
    }
    const std::string directory = inFolder(parent, dirName.c_str());
    if (!makeDirPath(directory.c_str(), 0700))
        return false;
    session.directory = directory;
    return writeSessionHeader(session) != 0;
}

// Deletes the client's whole folder tree, then drops the client's lookup entry from memory and
// from the root lookup file. The result is that of removeDirTree.
int clientStateClass::removeClientFiles(const std::string& clientId, ClientRecord& client) {
    const int removed = removeDirTree(client.directory.c_str());
    forgetMappedName(clientNameMap_, rootDir(), clientId, clientStateSettings.MapNameToDir);
    return removed;
}

// A session with no known folder has nothing on disk to remove, and that counts as success.
int clientStateClass::removeSessionFiles(ClientRecord& client, const std::string& sessionName) {
    std::string dirName;
    if (!lookupSessionDir(client, sessionName, dirName))
        return 1;
    const int removed = removeDirTree(inFolder(sessionsDir(client), dirName.c_str()).c_str());
    forgetMappedName(client.sessionDirs, sessionsDir(client), sessionName,
                     clientStateSettings.MapNameToDir);
    return removed;
}

// Sessions are released before the files go. The iterator is invalid after the erase, so callers
// must look the client up again.
void clientStateClass::removeClient(Clients::iterator client) {
    client->second->sessions.clear();
    removeClientFiles(client->first, *client->second);
    clients_.erase(client);
}

// Draws random numbers until one is free in memory, in the lookup map and as a folder under the
// root. The id is printed as twelve zero-padded digits, so 42 becomes "000000000042". There is no
// limit on the number of draws, and the lock is held throughout.
int clientStateClass::newClientId(vxstring& out) {
    InUse hold(*this);
    const std::string root = rootDir();
    for (;;) {
        char id[32];
        std::snprintf(id, sizeof id, "%012ld", randomClientNumber());
        // An id whose state still lives on disk belongs to an earlier visitor.
        if (clients_.count(id) != 0 || clientNameMap_.count(id) != 0 ||
            pathExists(inFolder(root, id)))
            continue;
        out = id;
        return 1;
    }
}

// Names are checked before the lock is taken, and isNew is cleared first, so a rejected call
// reports 0 with isNew 0.
int clientStateClass::touchReg(const char* clientIdText, const char* sessionNameText, int& isNew,
                               int timeout) {
    isNew = 0;
    const std::string clientId = fileStoreText(clientIdText);
    const std::string sessionName = fileStoreText(sessionNameText);
    if (!isValidStateName(clientId.c_str()) ||
        (!sessionName.empty() && !isValidStateName(sessionName.c_str())))
        return 0;
    InUse hold(*this);
    const std::string now = formatNowAccessTime();
    if (clients_.find(clientId) == clients_.end() && !loadClient(clientId))
        return 0;
    // The loop runs again only after an expired client was removed, so the second pass creates a
    // fresh client and reports isNew 1.
    for (;;) {
        auto found = clients_.find(clientId);
        if (found == clients_.end()) {
            // Timeout 0 with no session asks for no client at all, so an absent one is not
            // created.
            if (sessionName.empty() && timeout == 0)
                return 1;
            isNew = 1;
            std::unique_ptr<ClientRecord> client(new ClientRecord);
            // A client made only to hold a session gets timeout -1; the timeout given is applied
            // to the session.
            client->timeout = sessionName.empty() ? timeout : -1;
            client->hitCount = 1;
            client->dirty = true;
            client->lastAccess = now;
            if (!createClientDir(clientId, *client))
                return 0;
            // The reference stays valid after the move, because the map takes over the same heap
            // object.
            ClientRecord& entered = *client;
            clients_[clientId] = std::move(client);
            if (sessionName.empty())
                return 1;
            return touchSession(entered, sessionName, isNew, timeout, now);
        }
        ClientRecord& client = *found->second;
        // An expired client is removed whole, files included, before this request's touch is
        // applied.
        if (isEntryExpiredAt(client.timeout, client.lastAccess, now)) {
            removeClient(found);
            continue;
        }
        bool changed = false;
        if (sessionName.empty()) {
            // Timeout 0 on an existing client with no session removes it.
            if (timeout == 0) {
                removeClient(found);
                return 1;
            }
            if (timeout != client.timeout) {
                client.timeout = timeout;
                changed = true;
            }
        }
        ++client.hitCount;
        client.lastAccess = now;
        client.dirty = true;
        // changed tells appendClientTimes that the timeout differs from before.
        appendClientTimes(client, changed);
        if (sessionName.empty())
            return 1;
        return touchSession(client, sessionName, isNew, timeout, now);
    }
}

// Follows touchReg's steps for one session: load on a miss, replace it if expired, remove it on
// timeout 0, otherwise count the hit and append its times.
int clientStateClass::touchSession(ClientRecord& client, const std::string& sessionName, int& isNew,
                                   int timeout, const std::string& now) {
    if (client.sessions.find(sessionName) == client.sessions.end() &&
        !loadSession(sessionName, client))
        return 0;
    for (;;) {
        auto found = client.sessions.find(sessionName);
        if (found == client.sessions.end()) {
            if (timeout == 0)
                return 1;
            isNew = 1;
            std::unique_ptr<SessionRecord> session(new SessionRecord);
            session->timeout = timeout;
            session->hitCount = 1;
            session->dirty = true;
            session->lastAccess = now;
            if (!createSessionDir(client, sessionName, *session))
                return 0;
            client.sessions[sessionName] = std::move(session);
            return 1;
        }
        SessionRecord& session = *found->second;
        if (isEntryExpiredAt(session.timeout, session.lastAccess, now)) {
            removeSessionFiles(client, sessionName);
            client.sessions.erase(sessionName);
            continue;
        }
        if (timeout == 0) {
            removeSessionFiles(client, sessionName);
            client.sessions.erase(sessionName);
            return 1;
        }
        bool changed = false;
        if (timeout != session.timeout) {
            session.timeout = timeout;
            changed = true;
        }
        ++session.hitCount;
        session.lastAccess = now;
        session.dirty = true;
        appendSessionTimes(session, changed);
        return 1;
    }
}

// A null value is stored as "". Setting the value a variable already holds returns 1 without
// writing anything, so repeated sets do not grow the file.
int clientStateClass::setVar(const char* clientId, const char* sessionName, const char* name,
                             const char* value) {
    if (name == nullptr || !isValidVarName(name))
        return 0;
    InUse hold(*this);
    std::string file;
    ClientVarTable* vars = findVars(clientId, sessionName, &file);
    if (vars == nullptr)
        return 0;
    const std::string newValue = fileStoreText(value);
    auto found = vars->find(name);
    if (found != vars->end() && found->second == newValue)
        return 1;
    (*vars)[name] = newValue;
    appendVarEntry(file, name, newValue);
    return 1;
}

// Only a null name is refused here; the name is not checked with isValidVarName as in setVar.
int clientStateClass::getVar(const char* clientId, const char* sessionName, const char* name,
                             vxstring& out) {
    if (name == nullptr)
        return 0;
    InUse hold(*this);
    ClientRecord* client = findClient(clientId);
    if (client == nullptr)
        return 0;
    return readRecordVar(*client, sessionName, name, out);
}

// An unknown client returns 1, since there is nothing to delete, but an unknown session of a known
// client returns 0. The removal entry is appended even when the variable was not in memory.
int clientStateClass::deleteVar(const char* clientId, const char* sessionName, const char* name) {
    if (name == nullptr || !isValidVarName(name))
        return 0;
    InUse hold(*this);
    if (findClient(clientId) == nullptr)
        return 1;
    std::string file;
    ClientVarTable* vars = findVars(clientId, sessionName, &file);
    if (vars == nullptr)
        return 0;
    vars->erase(name);
    appendRemovalEntry(file, name);
    return 1;
}

void clientStateClass::printVarsHtml(const char* clientId, const char* sessionName,
                                     cgiClass* request) {
    if (request == nullptr)
        return;
    InUse hold(*this);
    const ClientVarTable* vars = findVars(clientId, sessionName);
    if (vars == nullptr)
        return;
    writeVarsHtml(*vars, request);
}

void clientStateClass::printVarsText(const char* clientId, const char* sessionName, vxstring& out) {
    InUse hold(*this);
    const ClientVarTable* vars = findVars(clientId, sessionName);
    if (vars != nullptr)
        appendVarsText(*vars, out);
}

int clientStateClass::listVarNames(const char* clientId, const char* sessionName, vxstring& out) {
    InUse hold(*this);
    out.clear();
    const ClientVarTable* vars = findVars(clientId, sessionName);
    if (vars == nullptr)
        return 0;
    appendVarNames(*vars, out);
    return 1;
}

// This removes the whole session or client, files included, not just the variables. The session
// path returns 2 whether or not the session existed; the client path and an unknown client return
// 1.
int clientStateClass::deleteAllVars(const char* clientId, const char* sessionName) {
    InUse hold(*this);
    auto client = clients_.find(fileStoreText(clientId));
    if (client == clients_.end())
        return 1;
    if (sessionName != nullptr && *sessionName != '\0') {
        auto session = client->second->sessions.find(sessionName);
        if (session == client->second->sessions.end())
            return 2;
        removeSessionFiles(*client->second, sessionName);
        client->second->sessions.erase(session);
        return 2;
    }
    removeClient(client);
    return 1;
}

// The file is reread only when its modification time differs from the one kept at the last load. A
// cut-short file is rewritten, and it is stat'ed again before its time is kept. Returns 0 when the
// file cannot be opened, otherwise the reader's result.
int clientStateClass::refreshClientIfChanged(ClientRecord& client) {
    FILE* file = openStoreFile(inFolder(client.directory, kClientFileName), "r");
    if (file == nullptr)
        return 0;
    int result = 1;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && info.st_mtime != client.fileTime) {
        client.vars.clear();
        bool cutShort = false;
        result = readClientFile(file, *this, client, &cutShort);
        if (cutShort) {
            loadSessionNameMap(client);
            rewriteClientFile(client, clientStateSettings.MapNameToDir);
            fstat(fileno(file), &info);
        }
        client.fileTime = info.st_mtime;
    }
    std::fclose(file);
    return result;
}

int clientStateClass::refreshSessionIfChanged(SessionRecord& session) {
    FILE* file = openStoreFile(inFolder(session.directory, kSessionFileName), "r");
    if (file == nullptr)
        return 0;
    int result = 1;
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && info.st_mtime != session.fileTime) {
        session.vars.clear();
        bool cutShort = false;
        result = readSessionFile(file, *this, session, &cutShort);
        if (cutShort) {
            rewriteSessionFile(session);
            fstat(fileno(file), &info);
        }
        session.fileTime = info.st_mtime;
    }
    std::fclose(file);
    return result;
}

// The caller must already hold the lock. After refreshing every client and session file, it also
// reloads the client lookup map.
void clientStateClass::refreshAllUnlocked() {
    for (auto& client : clients_) {
        refreshClientIfChanged(*client.second);
        for (auto& session : client.second->sessions)
            refreshSessionIfChanged(*session.second);
    }
    loadNameMapUnlocked();
}

// An unknown client or session counts as success. For a whole client, the client file's result is
// not checked, but the first session file that fails gives 0.
int clientStateClass::refreshVars(const char* clientId, const char* sessionName) {
    InUse hold(*this);
    if (clientId == nullptr || *clientId == '\0') {
        refreshAllUnlocked();
        return 1;
    }
    ClientRecord* client = findClient(clientId);
    if (client == nullptr)
        return 1;
    if (sessionName == nullptr || *sessionName == '\0') {
        refreshClientIfChanged(*client);
        for (auto& session : client->sessions) {
            if (!refreshSessionIfChanged(*session.second))
                return 0;
        }
        return 1;
    }
    auto session = client->sessions.find(sessionName);
    if (session == client->sessions.end())
        return 1;
    return refreshSessionIfChanged(*session->second);
}

// An empty client id hands the whole store to purgeAndRewriteAll, before any InUse is taken here.
// Otherwise only a dirty client, and then only its dirty sessions, are rewritten.
int clientStateClass::flushVars(const char* clientId, const char* sessionName) {
    if (clientId == nullptr || *clientId == '\0')
        return purgeAndRewriteAll();
    InUse hold(*this);
    ClientRecord* client = findClient(clientId);
    if (client == nullptr || !client->dirty)
        return 1;
    if (sessionName == nullptr || *sessionName == '\0') {
        if (!rewriteClientFile(*client, clientStateSettings.MapNameToDir))
            return 0;
        for (auto& session : client->sessions) {
            if (session.second->dirty)
                rewriteSessionFile(*session.second);
        }
        return 1;
    }
    auto session = client->sessions.find(sessionName);
    if (session == client->sessions.end() || !session->second->dirty)
        return 1;
    return rewriteSessionFile(*session->second);
}

// Does nothing when names are the directories. A lookup file found cut short is rewritten from the
// map just read.
void clientStateClass::loadNameMapUnlocked() {
    if (clientStateSettings.MapNameToDir != 0)
        return;
    bool cutShort = false;
    loadNameMapFile(inFolder(rootDir(), kLookupFileName), clientNameMap_, &cutShort);
    if (cutShort)
        rewriteLookupFile(rootDir(), clientNameMap_, clientStateSettings.MapNameToDir);
}

void clientStateClass::loadNameMap() {
    loadNameMapUnlocked();
}

// A null name is ignored, and the result is always 1.
int clientStateClass::eraseEntry(ClientVarTable& vars, const char* name) {
    if (name != nullptr)
        vars.erase(name);
    return 1;
}

// The reserved entry names fill the record's fields, and any other name becomes a variable. atoi
// turns a value that is not a number into 0.
int clientStateClass::loadClientItem(ClientRecord& record, const char* name, const char* value) {
    if (std::strcmp(name, kHitCountEntry) == 0)
        record.hitCount = std::atoi(value);
    else if (std::strcmp(name, kTimeoutEntry) == 0)
        record.timeout = std::atoi(value);
    else if (std::strcmp(name, kAccessTimeEntry) == 0)
        takeAccessTime(record.lastAccess, value);
    else
        record.vars[name] = value;
    return 1;
}

// Takes the same entry names as loadClientItem, filling a session record.
int clientStateClass::loadSessionItem(SessionRecord& record, const char* name, const char* value) {
    if (std::strcmp(name, kHitCountEntry) == 0)
        record.hitCount = std::atoi(value);
    else if (std::strcmp(name, kTimeoutEntry) == 0)
        record.timeout = std::atoi(value);
    else if (std::strcmp(name, kAccessTimeEntry) == 0)
        takeAccessTime(record.lastAccess, value);
    else
        record.vars[name] = value;
    return 1;
}

// Takes the lock so the count is not read while a request changes clients_.
size_t clientStateClass::clientCountForTest() {
    InUse hold(*this);
    return clients_.size();
}

bool clientStateClass::hasClientInMemory(const std::string& clientId) {
    InUse hold(*this);
    return clients_.count(clientId) != 0;
}
