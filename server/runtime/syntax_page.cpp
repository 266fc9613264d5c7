/*
 * Builds the syntax-error page from the compiler's listing file. writeSyntaxErrorPage turns
 * request output on, calls writeSyntaxErrorText, puts the flag back, and for a SOAP service turns
 * the collected text into a fault. writeSyntaxErrorText writes a heading, with the script path
 * escaped, and then either the listing lines or a refusal notice. Which of the two is written
 * depends on mayViewSource, which needs both EchoCheckScript set and the client address accepted
 * by isEchoClient.
 */
#include "server/runtime/syntax_page.h"

#include <cstdio>

#include "server/core/base/html_escape.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/settings/log_settings.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/web_service_hooks.h"

namespace {

bool mayViewSource(CScriptContext* context) {
    // Returns false whenever EchoCheckScript is 0, without looking at the client address at all.
    if (logSettings.EchoCheckScript == 0)
        return false;
    const char* address = context->output ? context->output->getCgiVar("REMOTE_ADDR") : nullptr;
    return isEchoClient(address);
}

}  // namespace

int writeSyntaxErrorText(CScriptContext* context, const char* scriptPath, const char* listingFile,
                         vxstring& faultText) {
    if (listingFile == nullptr || listingFile[0] == '\0')
        return 0;
    FILE* listing = openFile(listingFile, "r");
    if (listing == nullptr)
        return 1;
    // One character is read and pushed back, so an empty listing writes no heading while a
    // non-empty one is still read from its start.
    int first = std::fgetc(listing);
    if (first != EOF) {
        std::ungetc(first, listing);
        writeErrorText(context,
                       "<H2>The following syntax error(s)(highlighted red) have been found",
                       faultText);
        if (scriptPath != nullptr) {
            // The path comes from the request's script name.
            vxstring escaped;
            // Escaped in the charset of the request's output, so the path cannot break the HTML
            // heading.
            htmlEscapeText(escaped, scriptPath, 0, htmlCharsetOf(context->output));
            writeErrorText(context, " in file ", faultText);
            writeErrorText(context, escaped, faultText);
        }
        writeErrorText(context, ":</H2>", faultText);
        if (mayViewSource(context)) {
            // fgets reads at most 1024 characters per call, so a longer listing line is written in
            // several pieces that join up again in the output.
            char line[1025];
            while (std::fgets(line, sizeof line, listing) != nullptr)
                writeErrorText(context, line, faultText);
        } else {
            writeErrorText(
                context,
                "<blink><FONT COLOR=RED>Sorry, you do not have the permission to view the "
                "source</FONT></blink>\n",
                faultText);
        }
    }
    closeFile(listing);
    return 1;
}

bool writeSyntaxErrorPage(CScriptContext* context, const char* scriptPath,
                          const char* listingFile) {
    vxstring faultText;
    cgiClass* request = context->output;
    // Shown like an error page, also while page output is off (the global
    // script runs with its output dropped).
    int saved = request ? request->outputEnabled : 0;
    if (request != nullptr && !request->soapService)
        request->outputEnabled = 1;
    int written = writeSyntaxErrorText(context, scriptPath, listingFile, faultText);
    // The saved flag is restored before either return below, so the SOAP fault is written with the
    // caller's own setting.
    if (request != nullptr)
        request->outputEnabled = saved;
    if (!written)
        return false;
    // An empty or unopenable listing leaves faultText empty, so no fault is sent, yet true is
    // still returned.
    if (context->output != nullptr && context->output->soapService && !faultText.empty())
        writeSoapFault(context, faultText);
    return true;
}
