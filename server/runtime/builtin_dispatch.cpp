/*
 * Keeps the dispatcher in an atomic pointer, so installation and each call's load need no lock. A
 * call with nothing installed logs an error under the context's log id and returns 0.
 */
#include "server/runtime/builtin_dispatch.h"

#include <atomic>

#include "server/core/base/log.h"
#include "server/runtime/script_context.h"

namespace {

std::atomic<BuiltinDispatcher> installedDispatcher{nullptr};

}  // namespace

void installBuiltinDispatcher(BuiltinDispatcher dispatcher) {
    installedDispatcher.store(dispatcher);
}

int dispatchBuiltinCall(CScriptContext* context, ExprNode* call, CScriptValue& value) {
    BuiltinDispatcher dispatcher = installedDispatcher.load();
    if (dispatcher == nullptr) {
        add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR,
                     "Error: no built-in functions are installed\n");
        return 0;
    }
    return dispatcher(context, call, value);
}
