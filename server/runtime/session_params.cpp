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

// Lookups of undefined variables fail without an error while it lives; the
// root's setting (kelvarexistcheck may have chosen one for the page) and the
// context's stop mark, which a quiet failed lookup sets, come back after.
class QuietLookups {
public:
    explicit QuietLookups(CScriptContext* context)
        : context_(context),
          root_(context->rootContext()),
          quiet_(root_->quietLookups),
          stop_(context->stopRequested) {
        root_->quietLookups = 1;
    }
    ~QuietLookups() {
        root_->quietLookups = quiet_;
        context_->stopRequested = stop_;
    }
    QuietLookups(const QuietLookups&) = delete;
    QuietLookups& operator=(const QuietLookups&) = delete;

private:
    CScriptContext* context_;
    CScriptContext* root_;
    unsigned char quiet_;
    unsigned char stop_;
};

vxstring urlEncoded(const char* text) {
    vxstring encoded(text);
    vxstring::doURLencode(encoded);
    return encoded;
}

}  // namespace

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
    QuietLookups quiet(context);
    for (const SessionParam& entry : *context->sessionParams) {
        if (urlOnly && strcasecmp(entry.passBy, "url") != 0)
            continue;
        CScriptValue value;
        if (!evaluateExpressionString(context, entry.name, value))
            continue;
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
    buildSessionUrlString(context, urlOnly, params);
    if (params.empty())
        return 1;
    url += url.findChar('?') < 0 ? "?" : "&";
    url += params;
    return 1;
}

int writeFormSessionFields(CScriptContext* context) {
    if (context->sessionParams == nullptr)
        return 1;
    QuietLookups quiet(context);
    for (const SessionParam& entry : *context->sessionParams) {
        if (strcasecmp(entry.passBy, "form") != 0)
            continue;
        CScriptValue value;
        if (!evaluateExpressionString(context, entry.name, value))
            continue;
        vxstring name;
        vxstring text;
        HtmlCharset charset = htmlCharsetOf(context->output);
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
    if (!findSessionIdInRequest(context, id)) {
        CScriptValue local;
        if (!context->localScope.getMember(context, PredefinedName::ZVSESSIONID, false, 0, local))
            return;
    }
    addSessionParam(context, context->sessionParams, PredefinedName::ZVSESSIONID,
                    formFlag ? "Form" : "Url");
}
