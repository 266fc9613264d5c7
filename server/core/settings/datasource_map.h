#pragma once
// The map of datasources by name, as the configuration and a page's own
// datasources (kelDbSet) keep them. The record itself is the data layer's
// (server/data/datasource.h): whoever creates, looks into or frees the
// records includes that; holding the map needs only this.

#include <map>
#include <memory>
#include <string>

#include "server/core/settings/name_order.h"

struct DataSource;

using DataSourceMap = std::map<std::string, std::unique_ptr<DataSource>, CaseInsensitiveGreater>;
