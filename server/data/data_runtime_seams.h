// The data layer's services that the start-up calls before the data layer
// lands.
#pragma once

// Registers the SQL type names at start-up. Stand-in: nothing to register.
void initSqlTypeNames();
