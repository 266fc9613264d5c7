// Stand-in for mail composition until the runtime's mail tags land (the
// runtime then deletes this file): no message can be made yet.
#include "server/core/cgi_class.h"
#include "server/runtime/mail_compose.h"

int startMailMessage(CScriptContext*, cgiClass*, const char*, const char*, const char*, const char*,
                     const char*, int, const char*, const char*) {
    return 0;
}

int appendMailBody(CScriptContext*, cgiClass* request, const char*) {
    return request != nullptr && request->currentMail != nullptr ? 1 : 0;
}

int commitMailMessage(CScriptContext*, cgiClass*) {
    return 0;
}

void discardMailMessage(CScriptContext*, cgiClass*) {}
