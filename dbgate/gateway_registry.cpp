// The gateway's driver registry (see db_gate_session.h).
#include <strings.h>

#include <map>
#include <string>

#include "dbgate/db_gate_session.h"

namespace {

struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

// Written only before the first session starts (the gateway child before
// it listens, the service's worker before it opens its port), then read.
std::map<std::string, DbDriverTable*, NoCaseLess> gatewayDrivers;

}  // namespace

int addGatewayDriverTable(const char* dbmsName, DbDriverTable* table) {
    if (dbmsName == nullptr || table == nullptr)
        return 0;
    gatewayDrivers.emplace(dbmsName, table);
    return 1;
}

int registerGatewayDriver(const char* dbmsName, const char* libraryPath) {
    if (dbmsName == nullptr || libraryPath == nullptr)
        return 0;
    if (gatewayDrivers.count(dbmsName) != 0)
        return 1;
    DbDriverTable* table = nullptr;
    int multiConnection = 0;
    if (!getDbDriver(libraryPath, table, multiConnection))
        return 0;
    return addGatewayDriverTable(dbmsName, table);
}

int findGatewayDriver(const char* dbmsName, DbDriverTable*& table) {
    table = nullptr;
    if (dbmsName == nullptr)
        return 0;
    auto found = gatewayDrivers.find(dbmsName);
    if (found == gatewayDrivers.end())
        return 0;
    table = found->second;
    return 1;
}

void clearGatewayDrivers() {
    gatewayDrivers.clear();
}
