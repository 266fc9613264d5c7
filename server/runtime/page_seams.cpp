/*
 * Answers a remote-call request by raising script error 12080 on the context's output and
 * returning 0 for failure.
 */
#include "server/runtime/page_seams.h"

#include "server/core/cgi_class.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

int serveRemoteCall(CScriptContext* context, CachedScriptRef&) {
    raiseScriptError(context, "12080", context->output, nullptr, 0);
    return 0;
}
