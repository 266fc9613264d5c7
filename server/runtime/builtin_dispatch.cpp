#include "server/runtime/builtin_dispatch.h"

#include <atomic>

#include "server/builtins/builtin_table.h"

namespace {

std::atomic<BuiltinDispatcher> installedDispatcher{dispatchBuiltinByTable};

}  // namespace

void installBuiltinDispatcher(BuiltinDispatcher dispatcher) {
    installedDispatcher.store(dispatcher != nullptr ? dispatcher : dispatchBuiltinByTable);
}

int dispatchBuiltinCall(CScriptContext* context, ExprNode* call, CScriptValue& value) {
    return installedDispatcher.load()(context, call, value);
}
