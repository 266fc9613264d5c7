#pragma once
// The script runtime's services that the server core calls: running a
// request, error pages, the end of a reply and of a server-push part, and
// the start-up hooks. Until the runtime lands, runScriptRequest answers with
// a page that lists what the request carried, and raiseScriptError with a
// minimal page naming the error code.

class CScriptContext;
class CZarvObject;
class cgiClass;
class MailBuilder;
class vxstring;

// The request object a context holds (owned by a root context), the thread
// that runs it, and the physical path of its script.
cgiClass* contextRequest(CScriptContext* context);
void setContextRequest(CScriptContext* context, cgiClass* request);
unsigned long contextThreadId(CScriptContext* context);
void setContextThreadId(CScriptContext* context, unsigned long tid);
const char* contextScriptPath(CScriptContext* context);

// Destroys a root context built by the pool worker, and its request object.
void destroyRequestContext(CScriptContext* context);

// Runs the request held by the context's request object and sends the page
// and the end of the reply.
void runScriptRequest(CScriptContext* context);

// Runs the template whose physical path the context holds (scheduler).
void runPage(CScriptContext* context);

// Maps a script name through the template directories to a physical path;
// empty when not found.
void findTemplatePath(CScriptContext* context, const char* scriptName, vxstring& path,
                      int relative);

// Records the error and writes its page (unless errors are suppressed);
// with noThrow set it never throws. Returns 0.
int raiseScriptError(CScriptContext* context, const char* code, cgiClass* request,
                     const char* extra, int noThrow);

// Compiles and evaluates one expression text; 0 when it fails.
int evaluateExpressionText(CScriptContext* context, const char* text, class CScriptValue& out);

// When connected: the reply buffer as a last "__Body" (when it holds
// anything), then "__EndReply".
void sendEndOfReply(CScriptContext* context);

// When connected: the reply buffer as a last "__Body" (when it holds
// anything), then "__DUMP"; the buffer is empty afterwards in every case.
void flushPushPart(CScriptContext* context);

// The run-time compile of a script text (kelrunscript, keleval): compiles
// it and runs the list, or shows the error listing and removes its file.
void compileAndRunText(CScriptContext* context, const char* text);

// The process-wide scope of shared variables: one structure object named
// "Global", made at first use; start-up takes one permanent reference on it.
CZarvObject* GlobalScope();

// Fills the table of predefined variable and SQL type names; once at start-up.
void registerPredefinedNames();

// Mail composition of the mail tags and the mail trigger.
int startMailMessage(CScriptContext* context, cgiClass* request, const char* sender,
                     const char* to, const char* cc, const char* replyTo, const char* subject,
                     int html, const char* charset, const char* ignored);
int appendMailBody(CScriptContext* context, cgiClass* request, const char* text);
int commitMailMessage(CScriptContext* context, cgiClass* request);

// Appends the debug blocks of the queries the page ran (none until the
// database layer lands).
void printQueryDebugList(CScriptContext* context, vxstring& text);
