// Client and session variables kept in process memory, the behaviour of
// every client-state store until the file and database stores land.
#include <strings.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "server/data/data_seams.h"

namespace {

// Case-insensitive name order: setting "NAME" after "Name" overwrites the value but keeps the
// first spelling as the key, and listVarNames reports that spelling. The outer map's keys (client
// id and application name) stay case-sensitive.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

using VarTable = std::map<std::string, std::string, NoCaseLess>;

// One mutex guards every table and the id counter.
std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

// Client id + "\n" + application name -> the client's variables.
std::map<std::string, VarTable>& clientTables() {
    // Allocated once and never deleted, so the map stays usable during static destruction.
    static auto* tables = new std::map<std::string, VarTable>;
    return *tables;
}

// A null id or name counts as empty. Id "7" with application "shop" gives "7\nshop", and a null id
// shares the table of an empty one.
std::string tableKey(const char* clientId, const char* appName) {
    std::string key(clientId != nullptr ? clientId : "");
    key += '\n';
    key += appName != nullptr ? appName : "";
    return key;
}

}  // namespace

int virtualClassStateClass::newClientId(vxstring& out) {
    // Ids count up from 1 in each process as decimal text; the counter is bumped under the table
    // mutex.
    static unsigned long counter = 0;
    std::lock_guard<std::mutex> lock(tableMutex());
    char text[32];
    std::snprintf(text, sizeof text, "%lu", ++counter);
    out = text;
    return 1;
}

int virtualClassStateClass::touchReg(const char*, const char*, int& changed, int) {
    // Variables are kept only in memory here, so a touch never reports a change.
    changed = 0;
    return 1;
}

int virtualClassStateClass::getVar(const char* clientId, const char* appName, const char* name,
                                   vxstring& out) {
    std::lock_guard<std::mutex> lock(tableMutex());
    auto table = clientTables().find(tableKey(clientId, appName));
    // Returning 0 leaves `out` untouched: this covers no table for the pair, a null name, or no
    // such variable.
    if (table == clientTables().end() || name == nullptr)
        return 0;
    auto found = table->second.find(name);
    if (found == table->second.end())
        return 0;
    out = found->second.c_str();
    return 1;
}

int virtualClassStateClass::setVar(const char* clientId, const char* appName, const char* name,
                                   const char* value) {
    // A null name stores nothing. A null value is stored as an empty string, and the first set
    // creates the pair's table.
    if (name == nullptr)
        return 0;
    std::lock_guard<std::mutex> lock(tableMutex());
    clientTables()[tableKey(clientId, appName)][name] = value != nullptr ? value : "";
    return 1;
}

int virtualClassStateClass::deleteVar(const char* clientId, const char* appName,
                                      const char* name) {
    std::lock_guard<std::mutex> lock(tableMutex());
    auto table = clientTables().find(tableKey(clientId, appName));
    // Returns 1 even when nothing was removed; an emptied table stays in the map until
    // deleteAllVars.
    if (table != clientTables().end() && name != nullptr)
        table->second.erase(name);
    return 1;
}

int virtualClassStateClass::deleteAllVars(const char* clientId, const char* appName) {
    std::lock_guard<std::mutex> lock(tableMutex());
    clientTables().erase(tableKey(clientId, appName));
    return 1;
}

int virtualClassStateClass::listVarNames(const char* clientId, const char* appName,
                                         vxstring& out) {
    std::lock_guard<std::mutex> lock(tableMutex());
    // Names are joined by commas in case-insensitive order, for example "a,B"; the result is empty
    // when the pair has no table.
    out.clear();
    auto table = clientTables().find(tableKey(clientId, appName));
    if (table == clientTables().end())
        return 1;
    for (const auto& entry : table->second) {
        if (!out.empty())
            out += ",";
        out += entry.first.c_str();
    }
    return 1;
}

int virtualClassStateClass::flushVars(const char*, const char*) {
    return 1;
}

void virtualClassStateClass::printVarsText(const char* clientName, const char* clientId,
                                           vxstring& out) {
    std::lock_guard<std::mutex> lock(tableMutex());
    // clientName fills the application part of the key. Lines of the form "name=value" are
    // appended to whatever `out` already holds.
    auto table = clientTables().find(tableKey(clientId, clientName));
    if (table == clientTables().end())
        return;
    for (const auto& entry : table->second) {
        out += entry.first.c_str();
        out += "=";
        out += entry.second.c_str();
        out += "\n";
    }
}
