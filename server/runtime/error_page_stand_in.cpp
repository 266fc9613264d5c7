// Stand-in for the runtime's error page until script_errors.cpp lands (the
// runtime then deletes this file): a minimal page naming the code, enough
// for the refusals the pool worker answers with 12020 and 12030.
#include <cstring>

#include "common/vxstring.h"
#include "server/builtins/html_escape.h"
#include "server/core/cgi_class.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

int raiseScriptError(CScriptContext* context, const char* code, cgiClass* output, const char*, int) {
    if (context != nullptr && context->errorsSuppressed)
        return 1;
    if (output == nullptr)
        return 0;
    vxstring escaped;
    htmlEscapeText(escaped, code ? code : "", 0);
    output->writeText("<HTML><HEAD><TITLE>Zarvel error ");
    output->writeText(escaped);
    output->writeText("</TITLE></HEAD><BODY><H2>Error ");
    output->writeText(escaped);
    output->writeText("</H2></BODY>");
    return 1;
}
