#pragma once
// The script runtime's services that the server core calls: running a
// request (page_runner.h), the end of a reply and of a server-push part,
// run-time compiles. The error page (raiseScriptError), the predefined
// names, mail composition and the evaluation of expression texts are
// declared by the runtime's own headers, included here.

#include "server/runtime/eval_expr.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_errors.h"

class CScriptContext;
class CScriptValue;
class cgiClass;
class vxstring;

// When connected: the reply buffer as a last "__Body" (when it holds
// anything), then "__EndReply".
void sendEndOfReply(CScriptContext* context);

// When connected: the reply buffer as a last "__Body" (when it holds
// anything), then "__DUMP"; the buffer is empty afterwards in every case.
void flushPushPart(CScriptContext* context);

// The run-time compile of a script text: runScriptText (include_exec.h)
// without a print loop, its result dropped. It compiles the text and runs
// the list, or shows the error listing and removes its file.
void compileAndRunText(CScriptContext* context, const char* text);

// A test-only route: with ZARV_TEST_SHELL=1 in the daemon's environment a
// request carrying the URL variable zarv_test_shell runs one fixed command
// ("ls /proc/self/fd"), so a test can see which descriptors a script's
// command inherits, and gets "shell status <n>". 1 when it answered the
// request. No request text reaches the shell.
int runTestShellRoute(CScriptContext* context);
