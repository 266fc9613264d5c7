// The data layer's services that the run context and the start-up call
// before the data layer lands.
#pragma once

class CScriptContext;

// Ends the context's transaction: commit unless rollback is set, release the
// enlisted connections. Stand-in: no connection can be enlisted yet, so it
// only empties the context's transaction map.
void endTransaction(CScriptContext* context, int rollback, int ignored);

// Frees the data sources that the page defined with kelDbSet.
void freePageDataSources(CScriptContext* context);

// Registers the SQL type names at start-up. Stand-in: nothing to register.
void initSqlTypeNames();
