/*
 * Keeps the request's session parameters, name and pass-by pairs, in a list on the context and
 * renders them as a query string or as hidden form fields. Each value comes from evaluating the
 * entry's name as an expression while a ProbingLookups lives, so an undefined variable is skipped.
 * addSessionIdParam adds ZVSESSIONID when the request or the local scope holds one.
 */
#include "server/runtime/session_params.h"

#include <strings.h>

#include <new>

#include "server/core/base/html_escape.h"
#include "server/core/cgi_class.h"
#include "server/core/base/script_value.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"

namespace {

// Encodes a copy, leaving the source text unchanged.
vxstring urlEncoded(const char* text) {
    vxstring encoded(text);
    vxstring::doURLencode(encoded);
    return encoded;
}

}  // namespace

// Null name or pass-by count as empty; the list is created on first use and stored through the
// reference.
int addSessionParam(CScriptContext*, std::list<SessionParam>*& list, const char* name,
                    const char* passBy) {
    if (name == nullptr)
        name = "";
    if (passBy == nullptr)
        passBy = "";
    try {
        if (list == nullptr)
            list = new std::list<SessionParam>;
        for (SessionParam& entry : *list) {
            // A match keeps the first spelling of the name and replaces only the pass-by.
            if (strcasecmp(entry.name, name) == 0) {
                entry.passBy = passBy;
                return 1;
            }
        }
        list->push_back(SessionParam{vxstring(name), vxstring(passBy)});
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int buildSessionUrlString(CScriptContext* context, int urlOnly, vxstring& text) {
    text.clear();
    if (context->sessionParams == nullptr)
        return 1;
    // Lives for the whole loop, so every lookup in it is quiet.
    ProbingLookups probe(context);
    for (const SessionParam& entry : *context->sessionParams) {
        if (urlOnly && strcasecmp(entry.passBy, "url") != 0)
            continue;
        CScriptValue value;
        if (!evaluateExpressionString(context, entry.name, value))
            continue;
        // Example: entries a and b with values 1 and 2 give "a=1&b=2".
        if (!text.empty())
            text += "&";
        text += urlEncoded(entry.name);
        text += "=";
        text += urlEncoded(value.asCString());
    }
    return 1;
}

int appendSessionParamsToUrl(CScriptContext* context, int urlOnly, vxstring& url) {
    vxstring params;
    // With no pairs the URL stays as it was, with no "?" added.
    buildSessionUrlString(context, urlOnly, params);
    if (params.empty())
        return 1;
    // Example: "page.kel" becomes "page.kel?a=1", while "page.kel?x=2" becomes "page.kel?x=2&a=1".
    url += url.findChar('?') < 0 ? "?" : "&";
    url += params;
    return 1;
}

int writeFormSessionFields(CScriptContext* context) {
    if (context->sessionParams == nullptr)
        return 1;
    ProbingLookups probe(context);
    for (const SessionParam& entry : *context->sessionParams) {
        if (strcasecmp(entry.passBy, "form") != 0)
            continue;
        CScriptValue value;
        if (!evaluateExpressionString(context, entry.name, value))
            continue;
        vxstring name;
        vxstring text;
        HtmlCharset charset = htmlCharsetOf(context->output);
        // Both texts are escaped because either may come from the request.
        htmlEscapeText(name, entry.name, 0, charset);
        htmlEscapeText(text, value.asCString(), 0, charset);
        vxstring field("<INPUT TYPE=\"hidden\" NAME=\"");
        field += name;
        field += "\" VALUE=\"";
        field += text;
        field += "\">\n";
        context->output->writeText(field);
    }
    return 1;
}

void addSessionIdParam(CScriptContext* context, int formFlag) {
    vxstring id;
    // The found id is not used; only whether one exists in the request or the local scope matters.
    if (!findSessionIdInRequest(context, id)) {
        CScriptValue local;
        if (!context->localScope.getMember(context, PredefinedName::ZVSESSIONID, false, 0, local))
            return;
    }
    // When the entry already exists, only its pass-by changes.
    addSessionParam(context, context->sessionParams, PredefinedName::ZVSESSIONID,
                    formFlag ? "Form" : "Url");
}
