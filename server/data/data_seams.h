#pragma once
// The database layer's services that the configuration load calls: the
// datasource record with its connection list, and the client-state store in
// database tables. The bodies here are stand-ins that record what was asked
// of them; the database subsystem replaces them with the pools and the store.

#include <string>
#include <vector>

#include "common/vxstring.h"
#include "server/data/client_state.h"
#include "server/data/client_state_file_store.h"

// One loaded driver library's entry points. Only the entry the configuration
// needs (closing a connection when a datasource is dropped) is declared here;
// the driver loader fills in the rest.
struct DbDriverTable {
    void* library = nullptr;
    int (*FreeConnect)(void* handle) = nullptr;
};

// One pooled or extra connection of a datasource.
struct DbConnection {
    DbDriverTable* driver = nullptr;
    void* handle = nullptr;
    int state = 0;           // 1 connected, 0 not connected
    int useCount = 0;        // uses in progress; 0 means free
    unsigned long owner = 0;   // thread of the request using it, 0 when free
    unsigned long creator = 0; // thread that opened it on demand, 0 for pooled
    DbConnection* next = nullptr;
    DbConnection* prev = nullptr;
};

// A configured (or page-defined) datasource. A new record has the configured
// defaults: SQLConnectionTime 100, every right 1, one pre-opened connection.
// Destroying a record closes its open connections through its driver, so a
// datasource dropped from the map never leaks a database session.
struct DataSource {
    std::string name;
    std::string userName;
    std::string password;
    std::string database;
    std::string dsnPassword;
    std::string host;          // database host, or a local socket path
    int port = 0;
    std::string gateHost;
    int gatePort = 0;
    int connectionTime = 100;  // SQLConnectionTime
    int allowSelect = 1;
    int allowInsert = 1;
    int allowUpdate = 1;
    int allowDelete = 1;
    int allowProcedure = 1;
    int preConnections = 1;    // SQLPreConnections
    int kind = 0;              // 0 no driver, 4 served by a driver library
    int waiting = 0;
    int reconnectAttempts = 1;
    int multiConnection = 1;
    int hold = 0;
    std::string driverFile;
    std::string dbmsName;
    DbDriverTable* driver = nullptr;
    DbConnection* connections = nullptr;
    unsigned char listed = 1;  // named by the latest configuration load

    DataSource() = default;
    explicit DataSource(const std::string& n) : name(n) {}
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    // Closes every connection of the list through the driver's FreeConnect
    // and frees the list.
    void closeConnections();
};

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

// What the stand-ins above were asked to do, in call order ("FreeConnect
// <datasource>", "clientStateDbClass", "setDataSource
// ..."). Tests read and clear it.
std::vector<std::string>& dataSeamCalls();
