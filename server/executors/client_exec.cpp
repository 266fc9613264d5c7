/*
 * Runs the kelClient tag. It evaluates the Name, Persistent, Ucid and Timeout texts and picks from
 * Ucid where the client id comes from. With an Action it re-reads or writes back a client's stored
 * variables. Otherwise it switches client variables on for the request and registers the client
 * with clientStateStore. The id comes from the CLIENTUCID request cookie, the remote address, the
 * session id or the Ucid text itself; a missing cookie or session id is created. Results reach
 * later code through the Ret variable and the context's client fields, and new cookies wait on the
 * root context's pendingCookies.
 */
#include "server/executors/client_exec.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "server/builtins/client_builtins.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/client.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/data/client_state.h"
#include "server/runtime/script_context.h"
#include "server/executors/cookie_exec.h"
#include "server/runtime/variables.h"

namespace {

// The URL variable under which a newly made session id is stored for the rest of the request.
const char* const kSessionIdName = "ZVSESSIONID";

// ucidModeOf picks the mode; any Ucid text that is not empty, "cookie", "ip" or "session" is taken
// as the id itself.
enum UcidMode { UCID_COOKIE = 0, UCID_IP = 1, UCID_SESSION = 2, UCID_GIVEN = 3 };

// An absent slot gives the empty text.
int evaluateSlot(CScriptContext* context, const Instruction* instruction, int slot,
                 vxstring& text) {
    ExprNode* node = instructionSlot(instruction, slot);
    // Cleared first, so a failed evaluation also leaves the text empty; the caller sees 0 and
    // returns 0.
    text = "";
    if (node == nullptr)
        return 1;
    CScriptValue value;
    if (!evaluateExpression(context, node, value))
        return 0;
    text = value.asCString();
    return 1;
}

// Matching ignores case: "" and "COOKIE" both give UCID_COOKIE, while a text such as "abc123"
// gives UCID_GIVEN.
UcidMode ucidModeOf(const char* ucid) {
    if (*ucid == '\0' || strcasecmp(ucid, "cookie") == 0)
        return UCID_COOKIE;
    if (strcasecmp(ucid, "ip") == 0)
        return UCID_IP;
    if (strcasecmp(ucid, "session") == 0)
        return UCID_SESSION;
    return UCID_GIVEN;
}

// Gives 1 with the value, or 0 with out untouched when there is no request or no such cookie.
// Request cookie names are stored upper-cased by updateRequestCookie, hence the upper-case lookup
// names.
int requestCookie(CScriptContext* context, const char* name, vxstring& out) {
    cgiClass* request = context->output;
    CScriptValue value;
    if (request == nullptr || !cgiClass::findVar(request->cookies, name, value))
        return 0;
    out = value.asCString();
    return 1;
}

// Gives the empty text when there is no request or REMOTE_ADDR is absent.
void remoteAddress(CScriptContext* context, vxstring& out) {
    const char* address =
        context->output != nullptr ? context->output->getCgiVar("REMOTE_ADDR") : nullptr;
    out = address != nullptr ? address : "";
}

void moduleLog(const char* text) {
    add_module_log(3, nullptr, text);
}

// "Set-Cookie: clientUCID=<id>; path=/; expires=<31 Dec 2035 23:59:59>\r\n".
void queueUcidCookie(CScriptContext* context, const char* id) {
    vxstring date;
    formatCookieDate(context, 2035, 12, 31, 23, 59, 59, date);
    // Queued on the root, as kelcookie does, so a kelClient in a subroutine or called script still
    // reaches the request's header block; the buffer is created at the first cookie.
    CScriptContext* root = context->rootContext();
    if (root->pendingCookies == nullptr)
        root->pendingCookies = new vxstring;
    *root->pendingCookies += "Set-Cookie: clientUCID=";
    *root->pendingCookies += id;
    *root->pendingCookies += "; path=/; expires=";
    *root->pendingCookies += date;
    *root->pendingCookies += "\r\n";
}

// Finds the id without creating any. Cookie mode with no cookie gives the empty id, and a missing
// session id is looked up but never made. Ret gets the store's result, or 0 when there is no
// store. The function returns 0 only when Action cannot be evaluated, so a failing store shows
// only in Ret.
int runClientAction(CScriptContext* context, Instruction* instruction, UcidMode mode,
                    const vxstring& ucid, const vxstring& name) {
    vxstring action;
    if (!evaluateSlot(context, instruction, ClientSlot::Action, action))
        return 0;
    vxstring id;
    if (mode == UCID_GIVEN)
        id = ucid;
    else if (mode == UCID_COOKIE)
        requestCookie(context, "CLIENTUCID", id);
    else if (mode == UCID_SESSION)
        findSessionIdInRequest(context, id);  // as the registration would use
    else
        remoteAddress(context, id);
    int result = 0;
    if (clientStateStore != nullptr) {
        // "ReLoad" in any case refreshes the stored variables; every other Action text writes them
        // back.
        result = strcasecmp(action, "ReLoad") == 0 ? clientStateStore->refreshVars(id, name)
                                                   : clientStateStore->flushVars(id, name);
    }
    assignVariableInt(context, instructionSlot(instruction, ClientSlot::Ret), result);
    return 1;
}

// The client id of the registration form, by mode.
int findClientId(CScriptContext* context, UcidMode mode, const vxstring& ucid, vxstring& id) {
    // Unlike runClientAction, the cookie and session modes create a missing id here. Only a failed
    // id creation in cookie mode returns 0.
    switch (mode) {
        case UCID_COOKIE:
            if (requestCookie(context, "CLIENTUCID", id))
                return 1;
            if (clientStateStore == nullptr || !clientStateStore->newClientId(id)) {
                add_log_file(static_cast<int>(context->logId), 3, "Error: getUUID failed\n");
                return 0;
            }
            // The new id is sent to the browser so the same id arrives as CLIENTUCID on later
            // requests.
            queueUcidCookie(context, id);
            return 1;
        case UCID_IP:
            remoteAddress(context, id);
            return 1;
        case UCID_SESSION:
            if (findSessionIdInRequest(context, id))
                return 1;
            // A fresh session id is made when the request carries none.
            makeSessionId(context, id);
            // Later tags, the URL scope and the session links see it.
            if (context->output != nullptr)
                context->output->urlVars[vxstring(kSessionIdName)] = id;
            return 1;
        case UCID_GIVEN:
            id = ucid;
            return 1;
    }
    // Reached only for a value outside the four modes.
    return 0;
}

}  // namespace

int execKelClient(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    vxstring name;
    vxstring persistent;
    vxstring ucid;
    vxstring timeoutText;
    // All four texts are evaluated before anything changes; any failure returns 0 with the context
    // untouched.
    if (!evaluateSlot(context, instruction, ClientSlot::Name, name) ||
        !evaluateSlot(context, instruction, ClientSlot::Persistent, persistent) ||
        !evaluateSlot(context, instruction, ClientSlot::Ucid, ucid) ||
        !evaluateSlot(context, instruction, ClientSlot::Timeout, timeoutText))
        return 0;
    const UcidMode mode = ucidModeOf(ucid);
    // The presence of an Action slot, not its value, selects the action path; the context's client
    // fields are then left as they were.
    if (instructionSlot(instruction, ClientSlot::Action) != nullptr)
        return runClientAction(context, instruction, mode, ucid, name);

    // Persistent is read as a number: "1" switches client variables on, while "0", "" or a
    // non-number switch them off.
    context->clientStateOn = std::atol(persistent) != 0 ? 1 : 0;
    // Provisional: the given text, else empty until findClientId below supplies the id.
    context->clientUcid = mode == UCID_GIVEN ? ucid : vxstring("");
    long timeout = -1;
    // "now" gives 0 and "never" gives -1; anything else goes through parseTimeSpan, so "1,2,3" is
    // 1 hour, 2 minutes and 3 seconds, or 3723.
    if (strcasecmp(timeoutText, "now") == 0)
        timeout = 0;
    else if (strcasecmp(timeoutText, "never") == 0)
        timeout = -1;
    else if (!parseTimeSpan(context, timeoutText, timeout))
        return 0;
    // Capped so the casts to int below cannot wrap; -1 and 0 are unaffected.
    if (timeout > 0x7fffffffL)
        timeout = 0x7fffffffL;
    context->clientName = name;
    // With client variables off, Ret gets 0 and neither an id lookup nor the store is used.
    if (!context->clientStateOn) {
        assignVariableInt(context, instructionSlot(instruction, ClientSlot::Ret), 0);
        return 1;
    }
    vxstring id;
    if (!findClientId(context, mode, ucid, id))
        return 0;
    // Every mode: the CLIENT scope, the built-ins and the error page read
    // the id from the context.
    context->clientUcid = id;
    // The pending touch is reset, and the timeout is kept for later touches.
    context->clientTouchPending = 0;
    context->clientTouchValue = static_cast<int>(timeout);
    // Reached after clientUcid is already set, so the id stays on the context even when this
    // returns 0.
    if (clientStateStore == nullptr)
        return 0;
    // The variables are re-read only when the root context asks for it; a failure is logged and
    // stops the tag.
    if (context->rootContext()->clientRefreshNeeded && !clientStateStore->refreshVars(id, name)) {
        moduleLog("Error: Failed to refresh client variables");
        return 0;
    }
    int isNew = 0;
    // touchReg reports whether the registration is new, and that flag becomes Ret.
    if (!clientStateStore->touchReg(id, name, isNew, static_cast<int>(timeout))) {
        moduleLog("Error: Failed to call ClientVar API touchReg");
        return 0;
    }
    assignVariableInt(context, instructionSlot(instruction, ClientSlot::Ret), isNew);
    return 1;
}
