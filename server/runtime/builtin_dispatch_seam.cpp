#include "server/runtime/builtin_dispatch_seam.h"

#include <atomic>

#include "server/compiler/builtin_ids.h"
#include "server/compiler/expr_node.h"
#include "server/core/log.h"
#include "server/runtime/script_context.h"

namespace {

std::atomic<BuiltinDispatcher> installedDispatcher{nullptr};

const char* builtinName(int id) {
    for (const BuiltinNameEntry& entry : BuiltinFunctionTable) {
        if (entry.id == id)
            return entry.name;
    }
    return nullptr;
}

}  // namespace

void installBuiltinDispatcher(BuiltinDispatcher dispatcher) {
    installedDispatcher.store(dispatcher);
}

int dispatchBuiltinCall(CScriptContext* context, ExprNode* call, CScriptValue& value) {
    BuiltinDispatcher dispatcher = installedDispatcher.load();
    if (dispatcher == nullptr)
        dispatcher = standInBuiltinDispatch;
    return dispatcher(context, call, value);
}

int standInBuiltinDispatch(CScriptContext* context, ExprNode* call, CScriptValue&) {
    const char* name = builtinName(call->functionId);
    if (name == nullptr)
        return 1;
    vxstring line("Error: built-in ");
    line += name;
    line += " is not available\n";
    add_log_file(static_cast<int>(context->logId), 3, line);
    return 0;
}
