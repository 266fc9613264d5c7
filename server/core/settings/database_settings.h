#pragma once
// The configured datasources and what the pools read: the [ODBC] map, the
// gateway of [ZarvODBCGate] and [Admin] MakeNewDbConnectionWhenUsedUp. The
// map is read under the configuration mutex. A part of serverConfig
// (server_config.h says how it is loaded).

#include <string>

#include "server/core/settings/datasource_map.h"

struct DatabaseSettings {
    // [Admin]
    int MakeNewDbConnectionWhenUsedUp = 1;

    // [ODBC]: the configured datasources by name.
    DataSourceMap dataSources;

    // [ZarvODBCGate]
    std::string ZarvODBCGateHost;
    int ZarvODBCGatePort = 0;

    // Made and freed out of line, where the datasource record is complete
    // (config_ops.cpp): freeing the map closes the connections its
    // datasources still hold.
    DatabaseSettings();
    ~DatabaseSettings();
};

extern DatabaseSettings& databaseSettings;

// The datasource of that name, created with the defaults when absent; marked
// as named by this load either way.
DataSource* findOrAddDataSource(DataSourceMap& map, const std::string& name);

// A datasource type (DataSourceType%d, [ClientVar] DataSourceType) applied
// to a datasource record: its DBMS name and, without a driver file of its
// own, the driver and gateway of the gateway-served types.
void applyDataSourceType(DataSource& ds, const std::string& type, bool driverGiven);
