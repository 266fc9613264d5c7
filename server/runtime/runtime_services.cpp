#include "server/runtime/runtime_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "common/vxstring.h"
#include "server/builtins/html_escape.h"
#include "server/compiler/compile_text.h"
#include "server/core/file_utils.h"
#include "server/core/cgi_class.h"
#include "server/core/fe_protocol.h"
#include "server/core/script_value.h"
#include "server/core/startup.h"
#include "server/runtime/script_context.h"

// ---------------------------------------------------------------- placeholder page

namespace {

void writeEscaped(cgiClass* request, const char* text) {
    vxstring escaped;
    htmlEscapeText(escaped, text, 0);
    request->writeText(escaped);
}

void listVariables(cgiClass* request, const char* title, const CgiVarMap& map) {
    request->writeText("<H3>");
    request->writeText(title);
    request->writeText("</H3>\n<UL>\n");
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        request->writeText("<LI>");
        writeEscaped(request, it->first);
        request->writeText("=");
        if (strcasecmp(it->first, "AUTH_PASS") == 0)
            request->writeText("********");
        else
            writeEscaped(request, it->second);
        request->writeText("</LI>\n");
    }
    request->writeText("</UL>\n");
}

void listUploads(cgiClass* request) {
    request->writeText("<H3>Uploads</H3>\n<UL>\n");
    for (const vxstring& field : request->uploadOrder) {
        UploadEntry entry;
        if (!request->getUpload(field, entry))
            continue;
        request->writeText("<LI>");
        writeEscaped(request, field);
        request->writeText("=");
        writeEscaped(request, entry.clientName);
        request->writeText(" -> ");
        writeEscaped(request, entry.serverPath);
        request->writeText("</LI>\n");
    }
    request->writeText("</UL>\n");
}

// A test-only route: with ZARV_TEST_SHELL=1 in the daemon's environment the
// page runs one fixed command, so a test can see which descriptors a
// script's command inherits. No request text reaches the shell.
void runTestShellCommand(cgiClass* request) {
    const char* flag = std::getenv("ZARV_TEST_SHELL");
    if (flag == nullptr || std::strcmp(flag, "1") != 0)
        return;
    if (request->urlVars.count(vxstring("zarv_test_shell")) == 0)
        return;
    std::fflush(stdout);
    int status = runShellCommand("ls /proc/self/fd");
    char line[64];
    std::snprintf(line, sizeof line, "<P>shell status %d</P>\n", status);
    request->writeText(line);
}

}  // namespace

void runScriptRequest(CScriptContext* context) {
    cgiClass* request = context->output;
    if (request == nullptr)
        return;
    request->writeHeaders(1);
    request->headersWritten = 1;
    request->writeText("<HTML><HEAD><TITLE>Zarvel</TITLE></HEAD><BODY>\n");
    request->writeText("<H2>Request received</H2>\n");
    runTestShellCommand(request);
    listVariables(request, "CGI variables", request->cgiVars);
    listVariables(request, "URL variables", request->urlVars);
    listVariables(request, "Form variables", request->formVars);
    listVariables(request, "Cookies", request->cookies);
    listUploads(request);
    request->writeText("</BODY>");
    request->writeHtmlEnd();
    sendEndOfReply(context);
}

void runPage(CScriptContext* context) {
    // Nothing can be compiled before the script cache lands: the page is the
    // same listing a front-end request gets.
    cgiClass* request = context->output;
    if (request != nullptr) {
        request->writeHeaders(1);
        request->writeText("<HTML><BODY>Scripts cannot run yet.</BODY>");
        request->writeHtmlEnd();
    }
}

void findTemplatePath(CScriptContext*, const char*, vxstring& path, int) {
    path.clear();
}

namespace {

// Sends what the reply buffer holds as a last body, then the closing packet.
void finishReplyPart(cgiClass* request, const char* closing) {
    if (!request->connected)
        return;
    if (request->replyFill > 0 &&
        !sendBodyPacket(*request, request->socket, request->replyBuffer, request->replyFill))
        return;
    request->replyFill = 0;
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
    request->replyFill = 0;
}

void compileAndRunText(CScriptContext* context, const char* text) {
    CompiledText compiled;
    if (compileScriptText(text ? text : "", compiled)) {
        // Running the list comes with the interpreter.
        return;
    }
    if (compiled.errorFile.empty())
        return;
    cgiClass* request = context->output;
    FILE* listing = openFile(compiled.errorFile.c_str(), "rb");
    if (listing != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, listing)) > 0) {
            if (request != nullptr)
                request->writeBytes(buffer, static_cast<int>(n));
        }
        closeFile(listing);
    }
    removeFile(compiled.errorFile.c_str());
}

void printQueryDebugList(CScriptContext*, vxstring&) {}
