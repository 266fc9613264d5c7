#include "server/data/data_runtime_seams.h"

#include "server/runtime/script_context.h"

void endTransaction(CScriptContext* context, int, int) {
    // No connection can be enlisted before the data layer lands.
    if (context != nullptr)
        context->transactionConnections.clear();
}

void freePageDataSources(CScriptContext* context) {
    if (context == nullptr)
        return;
    delete context->pageDataSources;
    context->pageDataSources = nullptr;
    context->pageDataSourceCount = 0;
}

void initSqlTypeNames() {}
