#include "server/core/page_reports.h"

namespace {

// The runtime's side (setPageReporting); null until the runtime has made its
// first run context.
const PageReporting* installedReporting = nullptr;

}  // namespace

void setPageReporting(const PageReporting* reporting) {
    installedReporting = reporting;
}

int raisePageError(CScriptContext* context, ErrorCode code, cgiClass* output, const char* extra,
                   int noThrow) {
    if (installedReporting == nullptr)
        return 0;
    return installedReporting->raise(context, errorCodeText(code), output, extra, noThrow);
}

int setPageErrorField(CScriptContext* context, const char* field, const char* text, int index) {
    if (installedReporting == nullptr)
        return 0;
    return installedReporting->setErrorField(context, field, text, index);
}

void removePageErrorField(CScriptContext* context, const char* field) {
    if (installedReporting != nullptr)
        installedReporting->removeErrorField(context, field);
}

int pageChannelState(const CScriptContext* context) {
    if (installedReporting == nullptr)
        return 0;
    return installedReporting->channelState(context);
}

void stopPageQuietly(CScriptContext* context) {
    if (installedReporting != nullptr)
        installedReporting->stopQuietly(context);
}
