#pragma once
// The database layer's services that the configuration load calls: the
// datasource record (server/data/datasource.h) and the client-state store in
// database tables. The store's bodies here are stand-ins that record what
// was asked of them; the database store replaces them.

#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/data/client_state.h"
#include "server/data/client_state_file_store.h"
#include "server/data/datasource.h"

// The store in database tables; unconfigured until setDataSource. Until it
// is built it cannot initialize, so a configured [ClientVar] DSN stops the
// start-up instead of running without a store.
class clientStateDbClass : public virtualClassStateClass {
public:
    clientStateDbClass();
    void setDataSource(const char* driverFile, const char* dataSourceType, const char* dsn,
                       const char* user, const char* password, const char* database,
                       const char* host, int port) override;
    int initialize() override { return 0; }
    int newClientId(vxstring&) override { return 0; }
    int touchReg(const char*, const char*, int& isNew, int) override {
        isNew = 0;
        return 0;
    }
    int setVar(const char*, const char*, const char*, const char*) override { return 0; }
    int getVar(const char*, const char*, const char*, vxstring&) override { return 0; }
    int deleteVar(const char*, const char*, const char*) override { return 0; }
    void printVarsHtml(const char*, const char*, cgiClass*) override {}
    void printVarsText(const char*, const char*, vxstring&) override {}
    int listVarNames(const char*, const char*, vxstring&) override { return 0; }
    int deleteAllVars(const char*, const char*) override { return 0; }
    int refreshVars(const char*, const char*) override { return 1; }
    int flushVars(const char*, const char*) override { return 1; }
    int shutdown() override { return 1; }
    void loadNameMap() override {}
    int cleanup() override { return 1; }
    int eraseEntry(ClientVarTable&, const char*) override { return 1; }
    int loadClientItem(ClientRecord&, const char*, const char*) override { return 1; }
    int loadSessionItem(SessionRecord&, const char*, const char*) override { return 1; }

    // What setDataSource was given, kept for inspection until the real store
    // lands.
    std::vector<std::string> dataSourceArgs;
    int dataSourcePort = 0;
    bool configured = false;
};

// What the stand-ins above were asked to do, in call order
// ("clientStateDbClass", "setDataSource ..."). Tests read and clear it.
std::vector<std::string>& dataSeamCalls();
