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
};

extern DatabaseSettings& databaseSettings;
