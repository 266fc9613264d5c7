// A client-state store for tests: keeps variables in memory per client id
// and session name, records every call in order, and can be told to refuse
// registrations or new ids.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/data/client_state.h"

class RecordingStore : public virtualClassStateClass {
public:
    void setDataSource(const char*, const char*, const char*, const char*, const char*, const char*,
                       const char*, int) override {}
    int initialize() override { return 1; }
    int newClientId(vxstring& out) override;
    int touchReg(const char* clientId, const char* sessionName, int& isNew, int timeout) override;
    int setVar(const char* clientId, const char* sessionName, const char* name,
               const char* value) override;
    int getVar(const char* clientId, const char* sessionName, const char* name,
               vxstring& out) override;
    int deleteVar(const char* clientId, const char* sessionName, const char* name) override;
    void printVarsHtml(const char* clientId, const char* sessionName, cgiClass* request) override;
    void printVarsText(const char* clientId, const char* sessionName, vxstring& out) override;
    int listVarNames(const char* clientId, const char* sessionName, vxstring& out) override;
    int deleteAllVars(const char* clientId, const char* sessionName) override;
    int refreshVars(const char* clientId, const char* sessionName) override;
    int flushVars(const char* clientId, const char* sessionName) override;
    int shutdown() override { return record("shutdown"), 1; }
    void loadNameMap() override {}
    int cleanup() override { return ++cleanups, record("cleanup"), 1; }
    int eraseEntry(ClientVarTable& vars, const char* name) override;
    int loadClientItem(ClientRecord&, const char*, const char*) override { return 1; }
    int loadSessionItem(SessionRecord&, const char*, const char*) override { return 1; }

    // Calls in order, e.g. "touchReg c1/shop -1", "getVar c1/shop/X".
    std::vector<std::string> calls();
    // The names getVar was asked for, in order.
    std::vector<std::string> asked();
    std::atomic<int> refreshes{0};
    std::atomic<int> cleanups{0};
    std::atomic<int> refuseTouch{0};
    std::atomic<int> refuseNewId{0};
    std::string nextId = "000000000042";

private:
    void record(const std::string& call);
    ClientVarTable& table(const char* clientId, const char* sessionName);

    std::mutex mutex_;  // guards everything below
    std::vector<std::string> calls_;
    std::vector<std::string> asked_;
    std::map<std::string, ClientVarTable> tables_;  // "id/session" -> variables
};
