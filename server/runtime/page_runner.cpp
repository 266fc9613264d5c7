/*
 * Serves one script request. runScriptRequest finds the requested script, answers special requests
 * (about page, logo, images, denied files) and validates the submitted form; runPage then compiles
 * the page and runs it after the global scripts found from its directory upward. Output is held in
 * the request's chunks while captureDepth is nonzero, and each script adds its header statement
 * count to that depth. flushPendingHeaders writes the header block that waits on the root context
 * (push, authentication, redirect, content type, cookies) and then the held output. runPage turns
 * the interpreter's control-flow exceptions into return codes, and an open push reply ends with
 * its closing boundary.
 */
#include "server/runtime/page_runner.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <system_error>

#include "server/core/base/html_escape.h"
#include "server/runtime/about_page.h"
#include "server/core/cgi_class.h"
#include "server/core/base/cpu_clock.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/log.h"
#include "server/core/base/scoped_flag.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/host_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/template_settings.h"
#include "server/core/startup.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/control_flow.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/client_library.h"
#include "server/runtime/form_validation.h"
#include "server/runtime/paths.h"
#include "server/runtime/runtime_services.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/session_check.h"
#include "server/runtime/syntax_page.h"
#include "server/runtime/thrown_exceptions.h"
#include "server/runtime/variables.h"
#include "server/runtime/web_service_hooks.h"

// writePushHeader writes this boundary before the first part of a push reply, and runScriptRequest
// writes it with a trailing "--" to close the reply.
const char* const kPushBoundary =
    "----000000000000000000000000000000000000000000000000000000000000000";
// runGlobalScripts looks for this name in the page's directory, then in each parent directory up
// to the document root.
const char* const kGlobalScriptName = "zarv_global.kls";

namespace {

// findRequestedScript refuses a requested name of this many characters or more.
const int kNameLimit = 1024;

void trace(CScriptContext* context, int level, const char* text) {
    add_log_file(static_cast<int>(context->logId), level, text);
}

// The time of day after a label, as the request's trace shows it.
void traceTimeOfDay(CScriptContext* context, const char* label) {
    // localtime_r fills a struct owned by this frame rather than a shared static one, which other
    // threads' requests could overwrite.
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char line[64];
    std::snprintf(line, sizeof line, "%s%02d:%02d:%02d\n", label, local.tm_hour, local.tm_min,
                  local.tm_sec);
    trace(context, 1, line);
}

// Only the presence of the URL variable matters; its value is thrown away.
bool hasUrlVar(cgiClass* request, const char* name) {
    CScriptValue value;
    return request->getUrlVar(name, value) != 0;
}

// The extension after the last "." of the last path segment; false when
// there is none.
bool lastExtension(const char* path, std::string& extension) {
    // A dot followed by a path separator belongs to a directory name. For "/a.b/c" the result is
    // false, for "/x/page.gif" it is "gif", and for "/x/page." it is an empty extension that still
    // counts.
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr || std::strchr(dot, '/') != nullptr || std::strchr(dot, '\\') != nullptr)
        return false;
    extension = dot + 1;
    return true;
}

bool extensionIs(const char* extension, const char* wanted) {
    return strcasecmp(extension, wanted) == 0;
}

// Called from both runTemplateFile (from the compile status) and runPageSteps (from the cached
// script), so both paths switch the request the same way.
void markSoapService(cgiClass* request) {
    request->soapService = 1;
    request->outputEnabled = 0;
    request->headerModeText = "1";
}

// Callers write default headers only when this is false. Headers are then never written twice, and
// never ahead of a block still held for header statements.
bool headersHeldOrWritten(cgiClass* request) {
    return request->captureDepth > 0 || request->headersWritten;
}

// The listing file is removed once it has been shown, so each compile failure's listing appears
// once.
void showSyntaxErrorAndRemove(CScriptContext* context, const char* path,
                              const std::string& listing) {
    writeSyntaxErrorPage(context, path, listing.c_str());
    removeFile(listing.c_str());
}

// A realm for the header line: no line breaks or NUL can end the header
// early, and the quoted string stays one.
std::string quotedRealm(const vxstring& realm) {
    // Dropping CR, LF and NUL keeps the realm to one header line. Escaping keeps the quoted string
    // closed: a realm of a"b\c becomes a\"b\\c.
    std::string out;
    for (int i = 0; i < realm.length(); ++i) {
        char c = realm.charAt(i);
        if (c == '\r' || c == '\n' || c == '\0')
            continue;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Nulling the pointer marks the pending header as consumed, so a later flush does not write it
// again.
template <typename T>
void freeText(T*& text) {
    delete text;
    text = nullptr;
}

void flushIfPending(CScriptContext* context) {
    cgiClass* request = context->output;
    // The depth is reset before flushing, so everything held goes out now. The flush is skipped
    // when nothing is held.
    if (request->captureDepth != 0) {
        request->captureDepth = 0;
        flushPendingHeaders(context, nullptr);
    }
}

int runPageSteps(CScriptContext* context);

}  // namespace

// ---------------------------------------------------------------- request

void writeDefaultHeaders(CScriptContext* context) {
    // writeHeaders(1) writes the default header block; headersWritten then keeps the other paths
    // from writing another one.
    cgiClass* request = context->output;
    request->writeHeaders(1);
    request->headersWritten = 1;
}

int runScriptRequest(CScriptContext* context) {
    cgiClass* request = context->output;
    // Without a request there is nowhere to answer, so the request simply counts as handled.
    if (request == nullptr)
        return 1;
    request->cacheRemoteAddr();
    // The processor clock is a system call each time: read only when the
    // footer shows the execution time.
    const bool timed = logSettings.EchoTime != 0;
    long started = timed ? threadCpuClock() : 0;
    request->timeSends = timed;
    // When the setting is on, the status line carries an explicit 200 OK.
    if (scriptSettings.SendHttpOk != 0)
        request->statusText = "200 OK\r\n";
    if (currentLogLevel() != 0)
        traceTimeOfDay(context, "CGI starting time=");

    // The debug footer follows only when a special request was answered or the page ran normally;
    // error, check-only, test-shell and remote-call replies end without it.
    bool footer = true;
    if (runTestShellRoute(context)) {
        footer = false;
    } else if (!findRequestedScript(context)) {
        writeDefaultHeaders(context);
        trace(context, 3, "Error: No template file specified or filename is too long\n");
        // When raiseScriptError returns 0, a plain message is written in its place.
        if (raiseScriptError(context, ErrorCode::FILE_NOT_FOUND, request, nullptr, 1) == 0)
            request->writeText("No Template file specified or filename is too long<BR>");
        request->writeHtmlEnd();
        footer = false;
    } else if (dispatchSpecialRequest(context)) {
        // Answered; the footer follows.
    } else if (hasUrlVar(request, "CHECKSCRIPT")) {
        // A syntax check only: the script compiled, nothing runs.
        writeDefaultHeaders(context);
        footer = false;
    } else {
        // Output written during form validation is held. On failure, the default headers go out
        // first and then the held output.
        request->captureDepth = 1;
        if (!validateSubmittedForm(context)) {
            request->captureDepth = 0;
            writeDefaultHeaders(context);
            request->flushOutputChunks();
            request->freeOutputChunks();
            request->writeHtmlEnd();
            trace(context, 3, "Error: Form variable's Semantic Checking Failed\n");
        } else {
            request->captureDepth = 0;
            trace(context, 1, "Form variable's Semantic Checking Finished\n");
            checkSessionId(context);
            const int ran = runPage(context);
            // A served remote call has already sent a reply whose Content-Length covers every byte
            // after the head, so nothing more is written.
            if (ran == kRemoteCallAnswered) {
                footer = false;
            } else if (ran == -100) {
                sendSupervisorMessage(hostSettings.serverAddress.c_str(), "__RESTART");
                request->captureDepth = 0;
                if (!request->headersWritten)
                    writeDefaultHeaders(context);
                raiseScriptError(context, ErrorCode::PAGE_ENDED_EARLY, request, nullptr, 1);
                footer = false;
            } else {
                traceTimeOfDay(context, "CGI ending time=");
            }
        }
    }
    if (footer)
        writeDebugFooter(context, started, timed ? threadCpuClock() : 0);
    // pushState is set negative by flushPendingHeaders once it has written a push header. The
    // closing boundary goes out unless the push reply was already closed.
    if (context->pushState < 0 && !context->pushClosed) {
        request->writeText("\r\n");
        request->writeText(kPushBoundary);
        request->writeText("--\r\n");
    }
    sendEndOfReply(context);
    trace(context, 1, "---End All---\n");
    // The request's mailbox claims are released with its root context.
    return 1;
}

// Returns 1 even when no name is given. Only a name that is too long, holds a NUL or does not
// resolve returns 0.
int findRequestedScript(CScriptContext* context) {
    cgiClass* request = context->output;
    struct Lookup {
        bool url;
        const char* name;
    };
    // The first name present wins, URL before form. With ?TEMPLATE=a in the URL and a SCRIPT=b
    // form field, "a" is used.
    static const Lookup kOrder[] = {{true, "SCRIPT"},      {true, "TEMPLATE"},
                                    {false, "SCRIPT"},     {false, "TEMPLATE"},
                                    {true, "CHECKSCRIPT"}, {false, "CHECKSCRIPT"}};
    CScriptValue value;
    bool found = false;
    for (const Lookup& lookup : kOrder) {
        found = lookup.url ? request->getUrlVar(lookup.name, value) != 0
                           : request->getFormVar(lookup.name, value) != 0;
        if (found)
            break;
    }
    if (found) {
        vxstring name = value.asString();
        // A NUL would cut the name into another file's name.
        if (name.length() >= kNameLimit ||
            std::strlen(static_cast<const char*>(name)) != static_cast<size_t>(name.length()))
            return 0;
        if (!resolveScriptPath(context, name))
            return 0;
    }
    const char* contentType = request->getCgiVar("CONTENT_TYPE");
    // The comparison is case-insensitive and covers only the 12 characters of "text/zarvrpc", so
    // "text/zarvrpc; charset=utf-8" also marks a remote call.
    if (contentType != nullptr && strncasecmp(contentType, "text/zarvrpc", 12) == 0)
        context->remoteCallRequest = 1;
    return 1;
}

// Returns 1 when the request has been answered here. It returns 0 when the path should go on to
// runPage, which compiles scripts and sends other static files itself.
int dispatchSpecialRequest(CScriptContext* context) {
    cgiClass* request = context->output;
    const char* path = context->scriptPath;
    // With no script path, only the about page or the logo can be served; anything else gets the
    // no-script error.
    if (path == nullptr) {
        if (hasUrlVar(request, "ABOUT")) {
            trace(context, 1, "Call display_info\n");
            writeAboutPage(context);
        } else if (hasUrlVar(request, "LOGO")) {
            sendLogoImage(context);
        } else {
            sendNoScriptError(context);
        }
        return 1;
    }
    if (request->isLogoRequest()) {
        sendLogoImage(context);
        return 1;
    }
    vxstring extension;
    // Extensions listed in TmpExtension are scripts, so those paths are left to runPage.
    if (!isStaticFileName(context, path, extension))
        return 0;
    if (isDeniedExtension(context, extension)) {
        context->currentScript = path;
        writeDefaultHeaders(context);
        raiseScriptError(context, ErrorCode::FILE_TYPE_REFUSED, request, nullptr, 1);
        request->writeHtmlEnd();
        return 1;
    }
    // Only gif, jpg and bmp files are streamed here. Other static extensions fall through and are
    // sent by sendStaticFile from runPageSteps.
    if (extensionIs(extension, "gif") || extensionIs(extension, "jpg") ||
        extensionIs(extension, "bmp")) {
        if (!sendImageFile(context, path, extension)) {
            context->currentScript = path;
            if (!request->headersWritten)
                writeDefaultHeaders(context);
            if (raiseScriptError(context, ErrorCode::FILE_NOT_FOUND, request, nullptr, 1) == 0) {
                vxstring escaped;
                // The path is HTML-escaped before it goes into the error text.
                htmlEscapeText(escaped, path, 0, request->textCharset);
                request->writeText("Error: Open template file: ");
                request->writeText(escaped);
                request->writeText(" Failed<BR>");
                request->writeText("Try to provide a correct Template file<BR>");
            }
        }
        return 1;
    }
    return 0;
}

int sendNoScriptError(CScriptContext* context) {
    cgiClass* request = context->output;
    writeDefaultHeaders(context);
    add_module_log(LOG_LEVEL_ERROR, request->clientAddress, "Error: No script");
    raiseScriptError(context, ErrorCode::NO_SCRIPT_NAMED, request, nullptr, 1);
    request->writeHtmlEnd();
    return 1;
}

int sendImageFile(CScriptContext* context, const char* path, const char* extension) {
    cgiClass* request = context->output;
    FILE* file = openFile(path, "rb");
    if (file == nullptr) {
        std::string line = std::string("Error: Can not find file ") + path;
        add_module_log(LOG_LEVEL_ERROR, request->clientAddress, line.c_str());
        return 0;
    }
    // Output is forced on for the image, whatever the page set. The flag object restores the old
    // value on return.
    CScopedFlag on(&request->outputEnabled, 1);  // whatever the page set
    request->writeStatusLine();
    if (!request->ownHeaders) {
        if (extensionIs(extension, "gif"))
            request->writeText("Content-Type: image/gif\r\n\r\n");
        else if (extensionIs(extension, "jpg"))
            request->writeText("Content-Type: image/jpeg\r\n\r\n");
        else
            request->writeText("Content-Type: image/x-MS-bmp\r\n\r\n");
    }
    request->writeExtraHeaders();
    request->headersWritten = 1;
    char buffer[2048];
    size_t n;
    // Copies the file in 2048-byte blocks until a read returns nothing.
    while ((n = fileRead(buffer, 1, sizeof buffer, file)) > 0)
        request->writeBytes(buffer, static_cast<int>(n));
    closeFile(file);
    return 1;
}

// Returns 1 with the extension when the path has one that is not a script extension. With "kls" in
// TmpExtension, "x.kls" gives 0 and "a.gif" gives 1 with "gif".
int isStaticFileName(CScriptContext*, const char* path, vxstring& extension) {
    std::string found;
    if (path == nullptr || !lastExtension(path, found))
        return 0;
    if (templateSettings().TmpExtension.count(found) != 0)
        return 0;
    extension = found.c_str();
    return 1;
}

int isDeniedExtension(CScriptContext*, const char* extension) {
    const ExtensionSet& denied = templateSettings().DeniedExtension;
    // An empty denied set refuses every extension; otherwise only the listed ones are refused. A
    // null extension is looked up as "".
    return denied.empty() || denied.count(extension ? extension : "") != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- page

int runPage(CScriptContext* context) {
    if (context->output == nullptr)
        return 0;
    try {
        return runPageSteps(context);
    } catch (KelAbortException* abort) {
        delete abort;
        flushIfPending(context);
        return 0;
    } catch (ZarvThrowedException& thrown) {
        cgiClass* request = context->output;
        // The held output is flushed before the exception's page is shown, except for a SOAP
        // service, whose output stays held.
        if (request->captureDepth != 0 && !request->soapService) {
            request->captureDepth = 0;
            flushPendingHeaders(context, nullptr);
        }
        // A runtime error shows its page; a name nobody caught ends the page
        // quietly after the output written so far.
        ZarvThrowed::showAsError(context, thrown);
        return 1;
    } catch (KelReturnException* done) {
        delete done;
        flushIfPending(context);
        return 1;
    } catch (KelReturnException&) {
        flushIfPending(context);
        return 1;
    } catch (KelForException* exit) {
        delete exit;
        raiseScriptError(context, ErrorCode::EXIT_FOR_OUTSIDE_LOOP, context->output,
                         "Invalid KelExitFor", 1);
        return 0;
    } catch (KelWhileException* exit) {
        delete exit;
        raiseScriptError(context, ErrorCode::EXIT_WHILE_OUTSIDE_LOOP, context->output,
                         "Invalid KelExitWhile", 1);
        return 0;
    } catch (const CRemoteCallDone&) {
        // The reply of a served remote call is complete: its Content-Length
        // counts every byte that follows the head.
        return kRemoteCallAnswered;
    } catch (...) {
        // runScriptRequest answers -100 by asking the supervisor to restart.
        return -100;
    }
}

namespace {

int runPageSteps(CScriptContext* context) {
    cgiClass* request = context->output;
    const char* path = context->scriptPath ? context->scriptPath : "";
    int result = 0;
    {
        // The block ends the cached script reference before the final flush.
        CachedScriptRef script;
        vxstring extension;
        // A static-file extension is sent as it is, unless the request is a remote call, which
        // always runs as a script.
        if (isStaticFileName(context, path, extension) && !context->remoteCallRequest) {
            result = sendStaticFile(context, path, extension);
        } else if (runTemplateFile(context, 0, path, script, 0)) {
            // The depth is raised by one so that output stays held while the global scripts run.
            request->captureDepth += 1;
            if (script->isSoapService)
                markSoapService(request);
            int global;
            {
                // Whatever the global scripts write is dropped; the flag object turns output back
                // on afterwards.
                CScopedFlag dropped(&request->outputEnabled, 0);  // the global script shows nothing
                global = runGlobalScripts(context, path);
            }
            // A result of 0 means a global script stopped the page. Its header countdown is
            // settled and the page itself does not run.
            if (global == 0) {
                countDownHeaders(context);
                result = 0;
            } else {
                // A result of -1 means no global script was found; a positive result means one
                // ran.
                request->captureDepth = 0;
                if (context->remoteCallRequest) {
                    context->currentScript = path;
                    result = serveRemoteCallRequest(context, script);
                } else {
                    bool ready = true;
                    // This applies only to a page with no header statements and no headers yet.
                    // After a global script ran, its pending headers are flushed; with none found,
                    // default headers and the held output go out. A page with header statements
                    // leaves this to them.
                    if (script->headerStatementCount == 0 && !request->headersWritten) {
                        try {
                            if (global > 0) {
                                flushPendingHeaders(context, nullptr);
                            } else if (global == -1) {
                                writeDefaultHeaders(context);
                                request->flushOutputChunks();
                                request->freeOutputChunks();
                            }
                        } catch (...) {
                            add_module_log(LOG_LEVEL_ERROR, "Exception",
                                           "Unknow exception occured in interpret_klsScript (1)");
                            // A failure while writing the headers is logged, and the page is not
                            // run.
                            ready = false;
                        }
                    }
                    if (ready) {
                        context->currentScript = path;
                        result = runCompiledScript(context, script, 0, nullptr);
                    }
                }
            }
        }
    }
    // Anything still held, on any path, is flushed before returning.
    flushIfPending(context);
    return result;
}

}  // namespace

int runTemplateFile(CScriptContext* context, int rememberFailure, const char* path,
                    CachedScriptRef& ref, int cacheFlag) {
    CompileStatus status;
    status.listingCharset = htmlCharsetOf(context->output);
    // Returns 1 with the script in `ref` when it is ready. Every failure path reports the failure
    // and returns 0.
    if (acquireCompiledScript(status, rememberFailure, path, ref, cacheFlag))
        return 1;
    cgiClass* request = context->output;
    // A requested name that maps to no path is named as it was asked for.
    const char* asked = context->requestedScript;
    // Error pages name the path, or, when it is empty, the name as it was requested.
    context->currentScript = path != nullptr && path[0] != '\0' ? path : asked;
    if (status.notFound) {
        handleScriptNotFound(context);
        return 0;
    }
    if (status.openError != 0) {
        if (!headersHeldOrWritten(request))
            writeDefaultHeaders(context);
        reportUnopenedFile(context, path, status.openError);
        return 0;
    }
    // A SOAP service gets no default headers, even when its script fails to compile.
    if (status.isSoapService)
        markSoapService(request);
    else if (!headersHeldOrWritten(request))
        writeDefaultHeaders(context);
    if (!status.errorFile.empty())
        showSyntaxErrorAndRemove(context, path, status.errorFile);
    return 0;
}

void handleScriptNotFound(CScriptContext* context) {
    cgiClass* request = context->output;
    std::string target = templateSettings().RedirectURLForNotFoundScript;
    // With a redirect target configured, a missing script sends the status line, a Location line
    // and the blank line. Clearing the depth and marking headers written keeps later steps from
    // writing another header block.
    if (!target.empty()) {
        CScopedFlag on(&request->outputEnabled, 1);  // whatever the page set
        request->writeStatusLine();
        request->writeText("Location: ");
        request->writeText(target.c_str());
        request->writeText("\r\n\r\n");
        request->captureDepth = 0;
        request->headersWritten = 1;
        return;
    }
    if (!headersHeldOrWritten(request))
        writeDefaultHeaders(context);
    raiseScriptError(context, ErrorCode::FILE_NOT_FOUND, request, nullptr, 0);
}

int runGlobalScripts(CScriptContext* context, const char* scriptPath) {
    std::string path = scriptPath ? scriptPath : "";
    // For "/w/app/sub/page.kls", the first candidate is "/w/app/sub/zarv_global.kls". A path
    // without a slash tries only the bare name.
    size_t slash = path.rfind('/');
    std::string candidate =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
        kGlobalScriptName;
    context->currentScript = candidate.c_str();
    context->runningGlobalScript = 1;
    // The guard clears runningGlobalScript on every return, and when an exception leaves the loop.
    struct Running {
        CScriptContext* context;
        ~Running() { context->runningGlobalScript = 0; }
    } running{context};
    for (;;) {
        int result = loadAndRunScript(context, 1, candidate.c_str(), 0, 0, nullptr);
        // loadAndRunScript gives -1 only when a global script is absent, so the first one found
        // decides the result.
        if (result >= 0)
            return result;
        if (slash == std::string::npos || !nextGlobalScriptDir(context, path, slash, candidate))
            return -1;
        context->currentScript = candidate.c_str();
    }
}

// Moves `slash` one directory up. It returns 0 when the current directory is the document root
// (compared without regard to case) or no slash is left, so no directory above the document root
// is ever searched.
int nextGlobalScriptDir(CScriptContext* context, const std::string& scriptPath, size_t& slash,
                        std::string& candidate) {
    std::string directory = scriptPath.substr(0, slash);
    if (strcasecmp(directory.c_str(), context->documentRoot) == 0)
        return 0;
    size_t previous = directory.rfind('/');
    if (previous == std::string::npos)
        return 0;
    // With scriptPath "/w/app/sub/page.kls" and slash at "/page", the directory is "/w/app/sub"
    // and the next candidate is "/w/app/zarv_global.kls".
    candidate = scriptPath.substr(0, previous + 1) + kGlobalScriptName;
    slash = previous;
    return 1;
}

int loadAndRunScript(CScriptContext* context, int rememberFailure, const char* path, int cacheFlag,
                     int printLoop, PrintLoopState* loopState) {
    cgiClass* request = context->output;
    if (path == nullptr || path[0] == '\0') {
        if (!headersHeldOrWritten(request))
            writeDefaultHeaders(context);
        raiseScriptError(context, ErrorCode::NO_SCRIPT_NAMED, request, nullptr, 0);
        return 0;
    }
    CompileStatus status;
    status.listingCharset = htmlCharsetOf(request);
    CachedScriptRef script;
    if (acquireCompiledScript(status, rememberFailure, path, script, cacheFlag))
        return runCompiledScript(context, script, printLoop, loopState);
    // A global script that is there runs before every page below it (it may
    // check the visitor): one that cannot be opened stops the page rather
    // than being taken for absent.
    if (context->runningGlobalScript && status.openError == 0) {
        if (status.errorFile.empty())
            return -1;
        showSyntaxErrorAndRemove(context, path, status.errorFile);
        return 0;
    }
    if (!headersHeldOrWritten(request))
        writeDefaultHeaders(context);
    if (status.notFound) {
        raiseScriptError(context, ErrorCode::FILE_NOT_FOUND, request, nullptr, 0);
        return 0;
    }
    if (status.openError != 0) {
        reportUnopenedFile(context, path, status.openError);
        return 0;
    }
    if (!status.errorFile.empty())
        showSyntaxErrorAndRemove(context, path, status.errorFile);
    return 0;
}

int reportUnresolvedScript(CScriptContext* context, const char* name) {
    if (!headersHeldOrWritten(context->output))
        writeDefaultHeaders(context);
    context->currentScript = name;
    raiseScriptError(context, ErrorCode::FILE_NOT_FOUND, context->output, nullptr, 0);
    return 0;
}

int runCompiledScript(CScriptContext* context, CachedScriptRef& ref, int printLoop,
                      PrintLoopState* loopState) {
    CachedScript* script = ref.get();
    // A reference without a script runs nothing and raises nothing.
    if (script == nullptr)
        return 0;
    // Output stays held while the depth is nonzero, so a script with header statements adds their
    // count before it runs.
    context->output->captureDepth += script->headerStatementCount;
    // Every script registers at the back: the global script's subroutines
    // come first, then the page's, then included scripts' in run order.
    registerSubroutines(context, script, 0);
    int result = executeInstructions(context, script->code, printLoop, loopState);
    // A failed run raises SCRIPT_FAILED, unless the page asked to stop.
    if (result == 0 && !context->stopRequested)
        raiseScriptError(context, ErrorCode::SCRIPT_FAILED, context->output, nullptr, 0);
    return result;
}

int registerSubroutines(CScriptContext* context, CachedScript* script, int atFront) {
    if (script == nullptr || script->subs == nullptr)
        return 1;
    // The context's list keeps this new reference, so the script stays alive while its subroutines
    // are registered. A script without subroutines adds nothing.
    CachedScriptRef* ref = new CachedScriptRef(script);
    if (atFront)
        context->subroutineSets.push_front(ref);
    else
        context->subroutineSets.push_back(ref);
    return 1;
}

int sendStaticFile(CScriptContext* context, const char* path, const char* extension) {
    CompileStatus status;
    char* text = nullptr;
    int size = 0;
    if (!copyScriptFileText(status, path, text, size)) {
        context->currentScript = path;
        if (status.notFound) {
            handleScriptNotFound(context);
        } else if (status.openError != 0) {
            if (!headersHeldOrWritten(context->output))
                writeDefaultHeaders(context);
            reportUnopenedFile(context, path, status.openError);
        }
        return 0;
    }
    writeStaticFileHeader(context, text, extension);
    if (text != nullptr) {
        // Writes up to the first NUL, or up to `size` bytes. A size of zero or less writes
        // nothing.
        size_t length = strnlen(text, size > 0 ? static_cast<size_t>(size) : 0);
        context->output->writeBytes(text, static_cast<int>(length));
    }
    delete[] text;
    return 1;
}

void reportUnopenedFile(CScriptContext* context, const char* path, int error) {
    // The log text names memory for ENOMEM and file descriptors for every other error.
    std::string cause = std::error_code(error, std::generic_category()).message();
    add_module_log(LOG_LEVEL_ERROR, "Template",
                   (std::string("Error: cannot open ") + (path != nullptr ? path : "") + ": " +
                    cause + " (the file is there; the server ran short of " +
                    (error == ENOMEM ? "memory" : "file descriptors") + ")")
                       .c_str());
    // FILENAME is set before the error is raised, so the error page can name the file.
    setErrorFieldText(context, PredefinedName::FILENAME, path != nullptr ? path : "", 0);
    raiseScriptError(context, ErrorCode::FILE_NOT_OPENED, context->output, nullptr, 0);
}

void writeStaticFileHeader(CScriptContext* context, const char*, const char* extension) {
    cgiClass* request = context->output;
    // Nothing is written while headers are held or already sent; the held block or the earlier
    // headers stand.
    if (request->captureDepth != 0 || request->headersWritten)
        return;
    CScopedFlag on(&request->outputEnabled, 1);  // whatever the page set
    request->writeStatusLine();
    if (!request->ownHeaders) {
        // Only a "txt" extension, in any case, gets text/plain; every other extension gets
        // text/html.
        request->writeText(extensionIs(extension ? extension : "", "txt")
                               ? "Content-Type: text/plain\r\n"
                               : "Content-Type: text/html\r\n");
    }
    // Extra headers belong before the blank line that ends the block.
    request->writeExtraHeaders();
    request->writeText("\r\n");
    request->headersWritten = 1;
}

// ---------------------------------------------------------------- header block

int flushPendingHeaders(CScriptContext* context, vxstring* capture) {
    cgiClass* request = context->output;
    if (request == nullptr)
        return 1;
    CScopedFlag on(&request->outputEnabled, 1);  // whatever the page set
    // The header block and the output held back for it belong to the reply,
    // also when the countdown ends inside a kelsavehtml body: its capture
    // (with Echo="0" the only place output goes) takes no part of them.
    struct SinkAside {
        // The capture sink is restored on every exit, including exceptions, once the header block
        // and the held output have gone to the reply.
        cgiClass* request;
        CSavedZarvOutput* sink;
        ~SinkAside() { request->captureSink = sink; }
    } aside{request, request->captureSink};
    request->captureSink = nullptr;
    OutputChunk* mark = nullptr;
    int markFill = 0;
    // With a capture string, what this call writes from here on is held one level deeper. It is
    // then taken into *capture and written back, so the caller also gets the header text.
    if (capture != nullptr) {
        request->markOutput(&mark, &markFill);
        request->captureDepth += 1;
    }
    // What the header tags leave waits on the root, wherever they ran.
    CScriptContext* root = context->rootContext();
    if (root->pushState > 0) {
        request->writeStatusLine();
        request->writeExtraHeaders();
        if (!request->ownHeaders)
            writePushHeader(context);
        // A negative pushState tells runScriptRequest to write the closing boundary at the end of
        // the reply.
        root->pushState = -1;
    }
    vxstring*& cookies = root->pendingCookies;
    bool authenticated = false;
    // Only one of these header forms is written: authentication comes first, then the redirect,
    // then the content type and cookies.
    if (root->pendingAuthenticate != nullptr) {
        request->writeStatusLine();
        writeAuthenticateBlock(context);
        authenticated = true;
    } else if (root->pendingLocation != nullptr) {
        request->writeStatusLine();
        request->writeText(*root->pendingLocation);
        if (cookies != nullptr) {
            request->writeText(*cookies);
            freeText(cookies);
        }
        request->writeText("\r\n");
        request->headersWritten = 1;
        freeText(root->pendingLocation);
    } else {
        if (root->pendingContentType != nullptr) {
            request->writeStatusLine();
            if (!request->ownHeaders) {
                request->writeText("Content-Type: ");
                request->writeText(*root->pendingContentType);
                request->writeText("\r\n");
            }
            request->writeExtraHeaders();
            request->headersWritten = 1;
            freeText(root->pendingContentType);
        }
        // When no header was written yet, writeHeaders(0) leaves the block open for the cookie
        // lines, and the blank line below closes it.
        if (cookies != nullptr) {
            if (!request->headersWritten) {
                request->writeHeaders(0);
                request->headersWritten = 1;
            }
            request->writeText(*cookies);
            freeText(cookies);
        }
        // Either a blank line closes the block written above, or writeHeaders(1) writes the whole
        // default block.
        if (request->headersWritten) {
            request->writeText("\r\n");
        } else {
            request->writeHeaders(1);
            request->headersWritten = 1;
        }
    }
    if (capture != nullptr) {
        request->takeOutputSince(mark, markFill, *capture);
        request->captureDepth -= 1;
        request->writeText(*capture);
    }
    // After an authentication challenge, the held page output and the validation script are
    // dropped unwritten: the challenge's own page has been sent.
    if (!authenticated) {
        if (!context->validationCode.empty()) {
            vxstring block("<script LANGUAGE=JAVASCRIPT>\n<!--\n");
            // Each of the four client library groups flagged 1 is added once and set to 2, so a
            // later block does not include it again.
            for (int group = 0; group < 4; ++group) {
                if (context->scriptLibraryFlags[group] == 1) {
                    appendClientLibraryGroup(group, block);
                    context->scriptLibraryFlags[group] = 2;
                }
            }
            block += context->validationCode;
            block += "//-->\n</script>\n";
            // Cleared, so a later flush does not repeat the validation code.
            context->validationCode.clear();
            request->writeText(block);
        }
        request->flushOutputChunks();
    }
    request->freeOutputChunks();
    return 1;
}

void writeAuthenticateBlock(CScriptContext* context) {
    cgiClass* request = context->output;
    vxstring*& realm = context->rootContext()->pendingAuthenticate;
    std::string line = "WWW-Authenticate: Basic realm=\"";
    // A null realm gives an empty quoted realm.
    if (realm != nullptr)
        line += quotedRealm(*realm);
    line += "\"\r\n";
    request->writeText(line.c_str());
    request->writeHeaders(1);
    request->headersWritten = 1;
    request->writeText("<HTML><HEAD>\n");
    request->writeText("<TITLE>Cancelled</TITLE>\n");
    request->writeText("</HEAD><BODY>\n");
    request->writeText("<H1>You clicked cancel</H1>\n");
    request->writeText("</BODY></HTML>\n");
    // Freed and nulled, so a later flush does not send the challenge again.
    freeText(realm);
}

int makePushBoundary(CScriptContext*, vxstring& out) {
    out = kPushBoundary;
    return 1;
}

void writePushHeader(CScriptContext* context) {
    cgiClass* request = context->output;
    vxstring boundary;
    makePushBoundary(context, boundary);
    // Writes the content type line and the blank line that ends the headers, then the boundary
    // that opens the first part.
    request->writeText("Content-Type: multipart/x-mixed-replace;boundary=");
    request->writeText(boundary);
    request->writeText("\r\n\r\n");
    request->writeText(boundary);
    request->writeText("\r\n");
}
