// How the layers below the runtime (the datasources and their queries)
// report to the page whose context they were given: they raise its numbered
// errors, set and remove fields of its ERROR structure, ask whether its
// client is still there before they fetch more rows, and stop it quietly
// when it is not. The runtime installs
// its side (PageReporting) before it makes its first run context
// (server/runtime/context_services.h), so a caller that holds a context
// finds it in place; without it every call does nothing and gives 0.
#pragma once

#include "server/core/error_codes.h"

class CScriptContext;
class cgiClass;

// raiseScriptError of the runtime: records the error on the page and
// raises or shows it. 1 when errors are suppressed or the error was shown,
// 0 when no page could be made (or without a context).
int raisePageError(CScriptContext* context, ErrorCode code, cgiClass* output, const char* extra,
                   int noThrow);
// Sets the field of the request's ERROR structure to the text. 1 or 0.
int setPageErrorField(CScriptContext* context, const char* field, const char* text, int index);
// Removes the field from the request's ERROR structure.
void removePageErrorField(CScriptContext* context, const char* field);
// The state of the request's packet channel: 0 while usable, 2 once the
// client is gone; 0 for a context without a request.
int pageChannelState(const CScriptContext* context);
// stopRequestQuietly of the runtime: the client has gone, so the request
// stops without an error page, counted as its failure's report.
void stopPageQuietly(CScriptContext* context);

// The runtime's side of the calls above.
struct PageReporting {
    int (*raise)(CScriptContext* context, const char* code, cgiClass* output, const char* extra,
                 int noThrow);
    int (*setErrorField)(CScriptContext* context, const char* field, const char* text, int index);
    void (*removeErrorField)(CScriptContext* context, const char* field);
    int (*channelState)(const CScriptContext* context);
    void (*stopQuietly)(CScriptContext* context);
};

// Installs the runtime's side; set once, before any context is made, then
// only read.
void setPageReporting(const PageReporting* reporting);
