/*
 * Keeps the installed dispatcher in an atomic pointer. When none is installed, calls route to
 * standInBuiltinDispatch, which answers known function ids through reportBuiltinNotAvailable with
 * 0 and lets unnamed ids return 1.
 */
#include "server/runtime/builtin_dispatch_seam.h"

#include <atomic>

#include "server/compiler/builtin_ids.h"
#include "server/compiler/expr_node.h"
#include "server/core/log.h"
#include "server/runtime/script_context.h"

namespace {

std::atomic<BuiltinDispatcher> installedDispatcher{nullptr};

}  // namespace

void installBuiltinDispatcher(BuiltinDispatcher dispatcher) {
    installedDispatcher.store(dispatcher);
}

int dispatchBuiltinCall(CScriptContext* context, ExprNode* call, CScriptValue& value) {
    BuiltinDispatcher dispatcher = installedDispatcher.load();
    // The pointer is loaded on every call, so a dispatcher installed later takes over from the
    // next call on.
    if (dispatcher == nullptr)
        dispatcher = standInBuiltinDispatch;
    return dispatcher(context, call, value);
}

int standInBuiltinDispatch(CScriptContext* context, ExprNode* call, CScriptValue&) {
    // An id with no name is answered with 1, and the value is left as the caller passed it.
    if (builtinFunctionName(call->functionId) == nullptr)
        return 1;
    return reportBuiltinNotAvailable(context, call->functionId);
}

int reportBuiltinNotAvailable(CScriptContext* context, int id) {
    const char* name = builtinFunctionName(id);
    vxstring line("Error: built-in ");
    line += name != nullptr ? name : "";
    line += " is not available\n";
    add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR, line);
    return 0;
}
