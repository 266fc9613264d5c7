/*
 * Writes the client-state part of the debug footer: a heading, the client id HTML-escaped in the
 * request's charset, then the store's own listing of that client's variables.
 */
#include "server/data/client_state_debug.h"

#include "server/core/base/html_escape.h"
#include "server/core/cgi_class.h"
#include "server/data/client_state.h"
#include "server/runtime/script_context.h"

void printClientStateDebug(CScriptContext* context) {
    if (context == nullptr || context->root == nullptr || !context->clientStateOn ||
        clientStateStore == nullptr)
        return;
    cgiClass* request = context->root->output;
    if (request == nullptr)
        return;
    vxstring ucid;
    // The id is escaped before it reaches the page.
    htmlEscapeText(ucid, context->clientUcid, 0, request->textCharset);
    request->writeText("<BR><B>The Client State Variables:</B><BR>");
    request->writeText("UCID=");
    request->writeText(static_cast<const char*>(ucid));
    request->writeText("<BR>\n");
    clientStateStore->printVarsHtml(context->clientUcid, context->clientName, request);
}
