/*
 * Decides before a page whether client variables must be re-read: with load balancing on,
 * clientRefreshNeeded becomes 1 unless the request carries a session id this server made.
 */
#include "server/runtime/session_check.h"

#include <cstring>

#include "common/vxstring.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

int isValidSessionId(CScriptContext*, const char* sessionId) {
    if (sessionId == nullptr || std::strlen(sessionId) < 22)
        return 0;
    // Only the first eight characters are compared with the configured identity.
    return std::strncmp(sessionId, loadBalanceSettings.ServerIdentity.c_str(), 8) == 0 ? 1 : 0;
}

void checkSessionId(CScriptContext* context) {
    if (!loadBalanceSettings.LoadBalanceEnable)
        return;
    vxstring sessionId;
    context->clientRefreshNeeded =
        findSessionIdInRequest(context, sessionId) && isValidSessionId(context, sessionId) ? 0 : 1;
}
