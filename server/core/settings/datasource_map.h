#pragma once
// The map of datasources by name, as the configuration and a page's own
// datasources (kelDbSet) keep them. The record itself is the data layer's
// (server/data/datasource.h): whoever creates or looks into the records
// includes that; holding or freeing the map needs only this.

#include <map>
#include <memory>
#include <string>

#include "server/core/settings/name_order.h"

struct DataSource;

// A record as the map holds it, with the data layer's function that frees it
// (makeDataSource gives both), so whoever holds or frees the map calls
// nothing of the data layer.
using DataSourceRecord = std::unique_ptr<DataSource, void (*)(DataSource*)>;

using DataSourceMap = std::map<std::string, DataSourceRecord, CaseInsensitiveGreater>;
