/*
 * Ends a request's reply or a server-push part, and holds two small runtime entry points.
 * sendEndOfReply and flushPushPart both go through finishReplyPart, which sends nothing once the
 * request is disconnected. A non-empty reply buffer goes out as the last body together with the
 * closing packet in one write; an empty one lets the closing packet go alone. compileAndRunText
 * hands a script text to runScriptText, and runTestShellRoute answers only when an environment
 * flag and a URL variable are both present.
 */
#include "server/runtime/runtime_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/vxstring.h"
#include "server/compiler/compile_text.h"
#include "server/core/cgi_class.h"
#include "server/core/fe_protocol.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/script_value.h"
#include "server/core/startup.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"
#include "server/runtime/syntax_page.h"
#include "server/runtime/script_runs.h"

int runTestShellRoute(CScriptContext* context) {
    const char* flag = std::getenv("ZARV_TEST_SHELL");
    if (flag == nullptr || std::strcmp(flag, "1") != 0)
        return 0;
    cgiClass* request = context->output;
    CScriptValue value;
    if (request == nullptr || !request->getUrlVar("zarv_test_shell", value))
        return 0;
    writeDefaultHeaders(context);
    std::fflush(stdout);
    int status = runShellCommand("ls /proc/self/fd");
    char line[64];
    std::snprintf(line, sizeof line, "<P>shell status %d</P>\n", status);
    request->writeText(line);
    return 1;
}

namespace {

// Sends what the reply buffer holds as a last body, then the closing packet.
void finishReplyPart(cgiClass* request, const char* closing) {
    if (!request->connected)
        return;
    if (request->replyFill > 0) {
        // The last body and the closing packet in one write.
        if (!sendBodyPacket(*request, request->socket, request->replyBuffer, request->replyFill,
                            closing))
            return;
        request->replyFill = 0;
        return;
    }
    request->WritePkt(request->socket, closing);
}

}  // namespace

void sendEndOfReply(CScriptContext* context) {
    cgiClass* request = context->output;
    if (request != nullptr)
        finishReplyPart(request, "__EndReply");
}

void flushPushPart(CScriptContext* context) {
    cgiClass* request = context->output;
    if (request == nullptr)
        return;
    finishReplyPart(request, "__DUMP");
    // finishReplyPart leaves replyFill unchanged when it is disconnected or when sendBodyPacket
    // fails; this reset empties the buffer on those paths too.
    request->replyFill = 0;
}

void compileAndRunText(CScriptContext* context, const char* text) {
    // One body with kelrunscript's run of a script text.
    runScriptText(context, text, 0, nullptr);
}
