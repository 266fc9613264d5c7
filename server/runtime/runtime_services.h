#pragma once
// The script runtime's services that the server core calls: running a
// request, the end of a reply and of a server-push part, run-time compiles.
// Until the runtime lands, runScriptRequest answers with a page that lists
// what the request carried. The error page (raiseScriptError), the predefined
// names, mail composition and the evaluation of expression texts are
// declared by the runtime's own headers, included here.

#include "server/runtime/eval_expr.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/script_errors.h"

class CScriptContext;
class CScriptValue;
class cgiClass;
class vxstring;

// Runs the request held by the context's request object and sends the page
// and the end of the reply.
void runScriptRequest(CScriptContext* context);

// Runs the template whose physical path the context holds (scheduler).
void runPage(CScriptContext* context);

// Maps a script name through the template directories to a physical path;
// empty when not found.
void findTemplatePath(CScriptContext* context, const char* scriptName, vxstring& path,
                      int relative);

// When connected: the reply buffer as a last "__Body" (when it holds
// anything), then "__EndReply".
void sendEndOfReply(CScriptContext* context);

// When connected: the reply buffer as a last "__Body" (when it holds
// anything), then "__DUMP"; the buffer is empty afterwards in every case.
void flushPushPart(CScriptContext* context);

// The run-time compile of a script text (kelrunscript, keleval): compiles
// it and runs the list, or shows the error listing and removes its file.
void compileAndRunText(CScriptContext* context, const char* text);

// Appends the debug blocks of the queries the page ran (none until the
// database layer lands).
void printQueryDebugList(CScriptContext* context, vxstring& text);
