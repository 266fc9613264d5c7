// The road of one page request inside zarvsvr: the requested script is
// found, the special requests (about page, logo, images, denied files) are
// answered, the submitted form is checked, the nearest global script
// "zarv_global.kls" runs with its output dropped, then the page; the header
// block goes out after the page's last header statement (while page output
// before it is held back), failures end in numbered error pages or the
// syntax-error page, and every reply ends with "__EndReply".
//
// On the request object: captureDepth is the count of header statements
// still to run (page output is held back while it is above 0),
// headersWritten marks the header block as written, ownHeaders means the
// script gave its own content type, headerModeText is the header-mode byte
// and headerText the pending extra header lines.
#pragma once

#include <string>

#include "common/vxstring.h"

class CScriptContext;
class CachedScriptRef;
struct CachedScript;
struct PrintLoopState;

// A KelReturn outside any subroutine (thrown by the subroutine executors).
struct KelReturnException {};

// The fixed server-push boundary: "----" and 63 "0" (67 characters).
extern const char* const kPushBoundary;
// The global script's file name.
extern const char* const kGlobalScriptName;

// Runs one request end to end and ends the reply; always 1.
int runScriptRequest(CScriptContext* context);
// Finds the script the request names (SCRIPT, TEMPLATE, CHECKSCRIPT in URL
// then form) and resolves it; 1, or 0 when a named script is unusable (1024
// characters or more, a NUL byte, a mapped path too long). No name is no
// failure.
int findRequestedScript(CScriptContext* context);
// 1 when the request was answered here (about page, logo, the no-script
// error, denied extensions, images), 0 when the page runner must run.
int dispatchSpecialRequest(CScriptContext* context);
int sendNoScriptError(CScriptContext* context);
// 1 sent, 0 file not found.
int sendImageFile(CScriptContext* context, const char* path, const char* extension);
// 1 when the file name has an extension that is not a template extension
// (returned in `extension`); 0 without "." in the last segment or with a
// template extension.
int isStaticFileName(CScriptContext* context, const char* path, vxstring& extension);
// 1 when [Template] DeniedExtension is empty or holds the extension.
int isDeniedExtension(CScriptContext* context, const char* extension);

// The page of the context's scriptPath (also the scheduler's entry): 1 or
// another non-zero value success, 0 failure, -100 when an exception of an
// unknown kind ended it, kRemoteCallAnswered when the request was a remote
// call whose reply is written (nothing may follow it).
constexpr int kRemoteCallAnswered = 2;
int runPage(CScriptContext* context);
// Acquires the compiled script: 1 loaded; 0 after the not-found handling or
// the syntax-error page.
int runTemplateFile(CScriptContext* context, int rememberFailure, const char* path,
                    CachedScriptRef& ref, int cacheFlag);
// The first global script found from the script's directory up to the
// document root: its result, or -1 when there is none.
int runGlobalScripts(CScriptContext* context, const char* scriptPath);
// Moves the candidate one directory up: `slash` is the position of the "/"
// ending the current directory in `scriptPath`. 0 at the document root or
// the top.
int nextGlobalScriptDir(CScriptContext* context, const std::string& scriptPath, size_t& slash,
                        std::string& candidate);
// Loads and runs a script: its result; -1 when the global script being
// searched is not there.
int loadAndRunScript(CScriptContext* context, int rememberFailure, const char* path, int cacheFlag,
                     int printLoop, PrintLoopState* loopState);
// A script name that maps to no path (it climbs above the site, or no
// template path takes it): 10220 naming it as written, there being no file
// to name. 0.
int reportUnresolvedScript(CScriptContext* context, const char* name);
// Counts the script's header statements, registers its subroutines and runs
// its list; 12080 when it failed and nothing has stopped the page yet.
int runCompiledScript(CScriptContext* context, CachedScriptRef& ref, int printLoop,
                      PrintLoopState* loopState);
int sendStaticFile(CScriptContext* context, const char* path, const char* extension);
// A script or file that is there but could not be opened for want of
// descriptors or memory (`error`, the errno of CompileStatus::openError):
// error 10260 naming it, and the cause in the log. Not a missing page.
void reportUnopenedFile(CScriptContext* context, const char* path, int error);
void writeStaticFileHeader(CScriptContext* context, const char* text, const char* extension);
void handleScriptNotFound(CScriptContext* context);

// The header block (declared for the interpreter as well): with `capture`
// the block is also collected into that text. Returns 1.
int flushPendingHeaders(CScriptContext* context, vxstring* capture);
// "WWW-Authenticate: Basic realm=" with the pending realm (CR, LF and NUL
// removed, '"' and '\' escaped), the default header block and the
// "You clicked cancel" page.
void writeAuthenticateBlock(CScriptContext* context);
int makePushBoundary(CScriptContext* context, vxstring& out);
void writePushHeader(CScriptContext* context);

// Puts a handle on the script's subroutine definitions at the front or the
// back of subroutineSets; a script without definitions is skipped. 1.
int registerSubroutines(CScriptContext* context, CachedScript* script, int atFront);

// The default header block (status line, content type, extra headers, blank
// line), marked as written.
void writeDefaultHeaders(CScriptContext* context);
