/*
 * Writes the built-in about page, the logo image and the debug footer that follows a page. Each
 * writer reaches the request object through the context's root. The context-taking functions
 * resolve the request with requestOf and pass it to request-taking workers, which return early
 * when there is none. The about page is built as one string from a fixed head, two version lines,
 * the release date and a fixed tail, then written in one call. The footer's blocks are each
 * switched on by a log setting and are shown only to clients that isEchoClient accepts.
 */
#include "server/runtime/about_page.h"

#include <cstdio>
#include <cstring>

#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/admin_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/objects/shared_vars_file.h"
#include "server/core/startup.h"
#include "server/data/client_state_debug.h"
#include "server/runtime/script_context.h"

const char* const kLogoFileName = "zarvlogo.gif";

// The runtime's list of the page's queries (declared here: its header is
// moving within the runtime).
void printQueryDebugList(CScriptContext* context, vxstring& text);

namespace {

const char* const kAboutHead =
    "<HTML>\n<HEAD>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-1\">\n"
    "<TITLE>About Zarvel</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"#FFFFFF\">\n<CENTER>\n"
    "<TABLE BORDER=\"0\" CELLPADDING=\"6\" CELLSPACING=\"0\" WIDTH=\"480\">\n"
    "<TR><TD ALIGN=\"CENTER\" BGCOLOR=\"#1F4E79\"><FONT FACE=\"Arial, Helvetica\" "
    "COLOR=\"#FFFFFF\">"
    "<B>Zarvel Web Application Server</B></FONT></TD></TR>\n"
    "<TR><TD><FONT FACE=\"Arial, Helvetica\" SIZE=\"2\">\n"
    "\tThe server runs the tag scripts of this site and answers its front ends.\n<BR><BR>\n";

const char* const kAboutTail = "</FONT></TD></TR>\n</TABLE>\n</CENTER>\n</BODY>\n</HTML>\n";

// Null when the context or its root is missing.
cgiClass* requestOf(CScriptContext* context) {
    return context && context->root ? context->root->output : nullptr;
}

}  // namespace

std::string serverVersionLine(const char* versionText, const char* osName,
                              const char* compileNumber) {
    // The version text is "<version> (<program>)"; a text without the
    // parentheses is shown whole with an empty program name.
    char version[100];
    // The copy is cut to 99 characters, so a ')' beyond that is lost and the program name then
    // runs to the end of the copy.
    std::snprintf(version, sizeof version, "%s", versionText ? versionText : "");
    const char* open = std::strchr(version, '(');
    // Example: "V (P)" gives before "V " (the trailing space is kept) and program "P". The line
    // then reads "V  os (P Build n)".
    std::string before =
        open ? std::string(version, static_cast<size_t>(open - version)) : std::string(version);
    std::string program;
    if (open) {
        const char* close = std::strchr(open + 1, ')');
        program = close ? std::string(open + 1, close) : std::string(open + 1);
    }
    return "\t<B>Zarvel Server Version</B>: " + before + " " + (osName ? osName : "") + " (" +
           program + " Build " + (compileNumber ? compileNumber : "") + ")\n<BR>\n";
}

std::string clientVersionLine(const char* platform, int compileNumber) {
    std::string line = "\t<B>Zarvel Client Version</B>: 5.0 ";
    // A null or empty platform is left out entirely, so no extra space appears; compile number 12
    // gives "(Build 12)".
    if (platform && *platform)
        line += std::string(platform) + " ";
    return line + "(Build " + std::to_string(compileNumber) + ")\n<BR>\n";
}

int writeAboutPageTo(cgiClass* request) {
    if (!request)
        return 1;
    // Headers are written before the setting is checked, so both replies carry them.
    request->writeHeaders(1);
    if (adminSettings.EnableAboutPage == 0) {
        request->writeText(
            "<CENTER><H2><FONT FACE=\"Arial, Helvetica\" COLOR=\"blue\">"
            "About page is not accessible</FONT></H2>");
        request->writeText("</HTML>\n");
        request->writeText("</HTML>\n</CENTER>\n");
        return 1;
    }
    std::string page = kAboutHead;
    page += serverVersionLine(kVersionText, kOsNameText, kCompileNumberText);
    page += clientVersionLine(request->frontEndPlatform, request->frontEndVersion);
    page += std::string("\t<B>Release Date</B>: ") + kReleaseDateText + "\n";
    page += kAboutTail;
    request->writeText(page.c_str());
    return 1;
}

void writeAboutPage(CScriptContext* context) {
    writeAboutPageTo(requestOf(context));
}

int sendLogoImageFrom(cgiClass* request, const char* directory) {
    if (!request)
        return 0;
    // The header block is written before the file is opened, so a missing logo leaves a reply with
    // headers and no body.
    request->writeStatusLine();
    if (!request->ownHeaders)
        request->writeText("Content-Type: image/gif\r\n\r\n");
    request->writeExtraHeaders();
    request->headersWritten = 1;

    char path[1025];
    // A null directory means the current one; a longer path is cut to 1024 characters.
    std::snprintf(path, sizeof path, "%s/%s", directory ? directory : ".", kLogoFileName);
    FILE* file = openFile(path, "rb");
    if (!file) {
        add_module_log(3, static_cast<const char*>(request->clientAddress),
                       "Error: Can not find zarvel logo file: zarvlogo.gif");
        return 0;
    }
    char piece[2048];
    size_t got;
    // Chunks of up to 2048 bytes are copied until fread returns 0, which happens at end of file or
    // on a read error.
    while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
        request->writeBytes(piece, static_cast<int>(got));
    closeFile(file);
    return 1;
}

void sendLogoImage(CScriptContext* context) {
    sendLogoImageFrom(requestOf(context), programDir);
}

void writeDebugFooter(CScriptContext* context, long startClock, long endClock) {
    cgiClass* request = requestOf(context);
    if (!request)
        return;
    // Footers go only to clients that isEchoClient accepts.
    if (!isEchoClient(static_cast<const char*>(request->clientAddress)))
        return;
    char line[128];
    if (logSettings.EchoTime) {
        // Time spent sending the page to the front end is not the page's own.
        long elapsed = (endClock - startClock - request->sendTicks) / 1000;
        std::snprintf(line, sizeof line,
                      "<HR><BR><B>Execution Time:</B><BR> %ld milliseconds<BR>\n", elapsed);
        request->writeText(line);
    }
    if (logSettings.EchoTimeSQL) {
        std::snprintf(line, sizeof line,
                      "<HR><BR><B>SQL Execution Time:</B><BR> %ld milliseconds<BR>\n",
                      context->root->totalSqlTicks / 1000);
        request->writeText(line);
    }
    if (logSettings.EchoSQL) {
        request->writeText("<HR><BR><B>Query SQL Statements:</B><BR>\n");
        vxstring queries;
        printQueryDebugList(context, queries);
        if (!queries.empty())
            request->writeText(static_cast<const char*>(queries));
    }
    if (logSettings.EchoCGI || logSettings.EchoForm) {
        request->writeText("<HR><BR><B>Parameters</B><BR>\n");
        if (logSettings.EchoCGI)
            request->printCgiVarsHtml();
        if (logSettings.EchoForm) {
            request->printFormVarsHtml();
            request->printCookiesHtml();
        }
    }
    if (logSettings.EchoClient)
        printClientStateDebug(context);
    if (logSettings.EchoShared)
        printSharedVarsHtml(request);
}
