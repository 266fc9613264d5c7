/*
 * Keeps each client's variables in memory, in one table per client id and session name. Before
 * acting, every call appends a line to a call log, under a mutex that also guards the tables and
 * the list of names getVar was asked for. Tests read copies of that log through calls() and
 * asked(). The refuseTouch and refuseNewId flags make touchReg and newClientId report failure.
 */
#include "tests/support/recording_store.h"

#include "server/core/cgi_class.h"

namespace {

// A null id or session name counts as empty, so ("c1", nullptr) gives "c1/", the same table as
// ("c1", "").
std::string key(const char* clientId, const char* sessionName) {
    return std::string(clientId ? clientId : "") + "/" + (sessionName ? sessionName : "");
}

}  // namespace

// Takes mutex_ itself, so each method records before it locks; std::mutex is not recursive, so
// calling record with the lock already held would deadlock.
void RecordingStore::record(const std::string& call) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(call);
}

// Returns a copy made under the lock, so a test can read it while server threads keep calling.
std::vector<std::string> RecordingStore::calls() {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

std::vector<std::string> RecordingStore::asked() {
    std::lock_guard<std::mutex> hold(mutex_);
    return asked_;
}

// operator[] makes an empty table on first use, so setVar, deleteVar and the print and list calls
// on an unknown pair leave an entry, and a later touchReg reports isNew 0. Callers must hold
// mutex_.
ClientVarTable& RecordingStore::table(const char* clientId, const char* sessionName) {
    return tables_[key(clientId, sessionName)];
}

// When refused, returns 0 and leaves out untouched; the call is still logged.
int RecordingStore::newClientId(vxstring& out) {
    record("newClientId");
    if (refuseNewId)
        return 0;
    out = nextId.c_str();
    return 1;
}

// isNew is cleared before the refusal check, so a refused caller sees 0. For example, a first
// touchReg("c1", "shop", -1) logs "touchReg c1/shop -1", creates the table and sets isNew to 1; a
// repeat call sets it to 0.
int RecordingStore::touchReg(const char* clientId, const char* sessionName, int& isNew,
                             int timeout) {
    record("touchReg " + key(clientId, sessionName) + " " + std::to_string(timeout));
    isNew = 0;
    if (refuseTouch)
        return 0;
    std::lock_guard<std::mutex> hold(mutex_);
    if (tables_.find(key(clientId, sessionName)) == tables_.end()) {
        tables_[key(clientId, sessionName)];
        isNew = 1;
    }
    return 1;
}

int RecordingStore::setVar(const char* clientId, const char* sessionName, const char* name,
                           const char* value) {
    // A null value is stored as "".
    record("setVar " + key(clientId, sessionName) + "/" + name);
    std::lock_guard<std::mutex> hold(mutex_);
    table(clientId, sessionName)[name] = value ? value : "";
    return 1;
}

int RecordingStore::getVar(const char* clientId, const char* sessionName, const char* name,
                           vxstring& out) {
    // The name goes into asked_ even when the lookup fails. With no table or no such name, returns
    // 0 and leaves out as it was.
    record("getVar " + key(clientId, sessionName) + "/" + name);
    std::lock_guard<std::mutex> hold(mutex_);
    asked_.push_back(name);
    auto found = tables_.find(key(clientId, sessionName));
    if (found == tables_.end())
        return 0;
    auto value = found->second.find(name);
    if (value == found->second.end())
        return 0;
    out = value->second.c_str();
    return 1;
}

int RecordingStore::deleteVar(const char* clientId, const char* sessionName, const char* name) {
    record("deleteVar " + key(clientId, sessionName) + "/" + name);
    std::lock_guard<std::mutex> hold(mutex_);
    // Erasing a name that is not there still returns 1.
    table(clientId, sessionName).erase(name);
    return 1;
}

void RecordingStore::printVarsHtml(const char* clientId, const char* sessionName,
                                   cgiClass* request) {
    record("printVarsHtml " + key(clientId, sessionName));
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& entry : table(clientId, sessionName))
        request->writeText((entry.first + "=" + entry.second + "<BR>").c_str());
}

void RecordingStore::printVarsText(const char* clientId, const char* sessionName, vxstring& out) {
    record("printVarsText " + key(clientId, sessionName));
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& entry : table(clientId, sessionName))
        out += (entry.first + "=" + entry.second + "\n").c_str();
}

int RecordingStore::listVarNames(const char* clientId, const char* sessionName, vxstring& out) {
    record("listVarNames " + key(clientId, sessionName));
    std::lock_guard<std::mutex> hold(mutex_);
    // Joins the names with commas, e.g. a table holding A and B gives "A,B" in the table's
    // iteration order; an empty table gives "".
    out.clear();
    for (const auto& entry : table(clientId, sessionName)) {
        if (!out.empty())
            out += ",";
        out += entry.first.c_str();
    }
    return 1;
}

int RecordingStore::deleteAllVars(const char* clientId, const char* sessionName) {
    record("deleteAllVars " + key(clientId, sessionName));
    std::lock_guard<std::mutex> hold(mutex_);
    // Drops the whole table, so the next touchReg for the pair reports it as new.
    tables_.erase(key(clientId, sessionName));
    return 1;
}

int RecordingStore::refreshVars(const char* clientId, const char* sessionName) {
    // Atomic counter, so it is bumped without the lock; flushVars below is only logged.
    ++refreshes;
    record("refreshVars " + key(clientId, sessionName));
    return 1;
}

int RecordingStore::flushVars(const char* clientId, const char* sessionName) {
    record("flushVars " + key(clientId, sessionName));
    return 1;
}

// Works on the caller's table, without taking the lock and without logging the call.
int RecordingStore::eraseEntry(ClientVarTable& vars, const char* name) {
    vars.erase(name);
    return 1;
}
