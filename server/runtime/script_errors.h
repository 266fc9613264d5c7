// Script errors: a runtime failure is a five-digit code, raised by its row
// in the code table (server/core/error_codes.h) and held as text ("10810")
// once raised. raiseScriptError records it in the request's ERROR structure and
// either throws it as a script exception or shows it at once: the texts come
// from the message file "zarvmsg.conf" (section ErrorMsg, keys code + "c",
// "e", "t" and the page frame keys "00000..."), the page stops, and the error
// is shown by the script's own error template or by the standard page.
#pragma once

#include <cstdint>

#include "common/vxstring.h"
#include "server/core/error_codes.h"

class CScriptContext;
class cgiClass;

// The exception of kelThrow and, with [Admin] ThrowExceptionForZarvError,
// of runtime errors (systemError 1).
class ZarvThrowedException {
public:
    ZarvThrowedException() = default;
    ZarvThrowedException(const char* codeText, const char* messageText, int system)
        : code(codeText ? codeText : ""),
          message(messageText ? messageText : ""),
          systemError(system) {}

    vxstring code;
    vxstring message;
    int systemError = 0;
};

// Fixed names of the runtime: the ERROR structure and its fields, request
// variable names and result fields of some tags.
namespace PredefinedName {
constexpr const char* ERROR = "ERROR";
constexpr const char* SCRIPT = "SCRIPT";
constexpr const char* PARENTSCRIPT = "PARENTSCRIPT";
constexpr const char* ERRORCODE = "ERRORCODE";
constexpr const char* LINENO = "LINENO";
constexpr const char* TAGNAME = "TAGNAME";
constexpr const char* ERRORCOMMENT = "ERRORCOMMENT";
constexpr const char* ERROREXPLANATION = "ERROREXPLANATION";
constexpr const char* ERRORTROUBLESHOOTING = "ERRORTROUBLESHOOTING";
constexpr const char* ERRORMSG = "ERRORMSG";
constexpr const char* VARNAME = "VARNAME";
constexpr const char* DATE = "DATE";
constexpr const char* FILENAME = "FILENAME";
constexpr const char* EXPRESSION = "EXPRESSION";
constexpr const char* EXEFILE = "EXEFILE";
constexpr const char* DATASOURCENAME = "DATASOURCENAME";
constexpr const char* SQL = "SQL";
constexpr const char* SQLERRORMSG = "SQLERRORMSG";
constexpr const char* SQLERRORCODE = "SQLERRORCODE";
constexpr const char* QUERYNAME = "QUERYNAME";
constexpr const char* TEMPLATE = "TEMPLATE";
constexpr const char* CHECKSCRIPT = "CHECKSCRIPT";
constexpr const char* ABOUT = "ABOUT";
constexpr const char* LOGO = "LOGO";
constexpr const char* KELHTTP = "KELHTTP";
constexpr const char* FILECONTENT = "FILECONTENT";
constexpr const char* MIMETYPE = "MIMETYPE";
constexpr const char* CIPHER = "CIPHER";
constexpr const char* CLIENTUCID = "CLIENTUCID";
constexpr const char* ZVSESSIONID = "ZVSESSIONID";
constexpr const char* MATCHED = "MATCHED";
constexpr const char* SUBSTRING = "SUBSTRING";
constexpr const char* OFFSET = "OFFSET";
constexpr const char* SPLITTING = "SPLITTING";
}  // namespace PredefinedName

// Builds the table of predefined names (and the data layer's SQL type
// names); once at start-up before any request runs.
void registerPredefinedNames();

// 1 for the SOAP decoding faults 20001, 20002 and 20004, which never send a
// notification mail nor a failure trace line.
int isSoapDecodeFault(const char* code);
// The predefined name registered for `text` (compared without regard to
// case), or null when it is none or the table is not built yet.
const vxstring* findPredefinedName(const char* text);

// Suppresses script errors on a context and its root for its lifetime (an
// evaluation that may fail quietly, such as a variable that need not exist).
class SuppressedErrors {
public:
    explicit SuppressedErrors(CScriptContext* context);
    ~SuppressedErrors();
    SuppressedErrors(const SuppressedErrors&) = delete;
    SuppressedErrors& operator=(const SuppressedErrors&) = delete;

private:
    CScriptContext* context_;
    CScriptContext* root_;
    unsigned char contextWas_;
    unsigned char rootWas_;
};

// Lets a lookup probe variables that need not exist (ParameterExists, the
// session parameters): the root's lookups are quiet while it lives, and the
// quiet stop a failed lookup makes (the context's stop mark and its count)
// is taken back when it ends, so the probe leaves the request as it was.
class ProbingLookups {
public:
    explicit ProbingLookups(CScriptContext* context);
    ~ProbingLookups();
    ProbingLookups(const ProbingLookups&) = delete;
    ProbingLookups& operator=(const ProbingLookups&) = delete;

private:
    CScriptContext* context_;
    CScriptContext* root_;
    unsigned char quietWas_;
    unsigned char stopWas_;
    uint32_t raisedWas_;
};

// How many errors the context's request has raised so far, its quiet stops
// counted too; an error raised while errors are suppressed is not. A failed step whose count did not move has reported nothing
// yet; one whose count moved has, and a report of its own would show that
// one failure twice.
uint32_t raisedErrorCount(const CScriptContext* context);

// Whether a step that failed still owes a report of its own: its request
// raised no error and stopped quietly no way since `raisedBefore` (an earlier
// error of the page does not count), and no error is being shown (a failure
// inside an error template would rewrite the ERROR fields it shows).
bool failureUnreported(const CScriptContext* context, uint32_t raisedBefore);

// Stops the request without an error page: the browser has gone, and there
// is nobody to show one to; or a lookup failed under kelvarexistcheck Off;
// or a variable failed again where it was reported before. Counted with the
// raised errors, so the step it ends is not reported as a failure of its own.
void stopRequestQuietly(CScriptContext* context);

// Records the error; with [Admin] ThrowExceptionForZarvError set and noThrow
// 0 throws ZarvThrowedException {code, extra, 1}; otherwise shows it. 1 when
// errors are suppressed or the error was shown, 0 when no page could be made.
int raiseScriptError(CScriptContext* context, const char* code, cgiClass* output, const char* extra,
                     int noThrow);
// The server's own raises name their code from the table.
inline int raiseScriptError(CScriptContext* context, ErrorCode code, cgiClass* output,
                            const char* extra, int noThrow) {
    return raiseScriptError(context, errorCodeText(code), output, extra, noThrow);
}
// 1 shown (or already being handled), 0 nothing could be produced.
int handleScriptError(CScriptContext* context, const char* code, cgiClass* output,
                      const char* extra);
// ERRORCOMMENT, ERROREXPLANATION, ERRORTROUBLESHOOTING from the message file.
void loadErrorTexts(CScriptContext* context, const char* code);
// The standard error page; 0 when the message file cannot be located or one
// of its frame texts cannot be evaluated.
int writeErrorPage(CScriptContext* context, const char* code, cgiClass* output, const char* extra,
                   vxstring& faultText);
// Runs the kelError template in the failing context, mailing a copy of its
// page when notification mails are on; 0 when the copy file cannot be made.
int runErrorTemplate(CScriptContext* context, const char* templatePath, const char* code);
// To the page, or to the fault text while the request is a SOAP service.
void writeErrorText(CScriptContext* context, const char* text, vxstring& faultText);
// Turns a message text into a string expression: quoted, each double quote
// outside "#" segments doubled.
void quoteMessageText(CScriptContext* context, vxstring& text);
// One key of an INI file, cut to sizeLimit characters; an absent key gives
// an empty text and 0.
int readProfileString(const char* section, const char* key, const char* defaultValue, vxstring& out,
                      int sizeLimit, const char* file);

// The built-ins' side of script errors. raiseBuiltinError sets
// ERROR.<field> to `fieldText` (when `field` is given) and raises the
// numbered error `code` for the context's request; it returns 0, the value a
// failing built-in hands back. A null context raises nothing.
int raiseBuiltinError(CScriptContext* context, const char* code, const char* field,
                      const char* fieldText);
inline int raiseBuiltinError(CScriptContext* context, ErrorCode code, const char* field,
                             const char* fieldText) {
    return raiseBuiltinError(context, errorCodeText(code), field, fieldText);
}
// Sets ERROR.<field> to `text` without raising anything: for built-ins
// whose failure is reported in the ERROR structure while the call itself
// succeeds. A null context sets nothing.
void setBuiltinErrorField(CScriptContext* context, const char* field, const char* text);
// The id under which the request's trace lines go to add_log_file.
int builtinTraceId(CScriptContext* context);

// The mail sender of the server: "zarvel@" + its domain name (the host name
// when it has none).
void serverSenderAddress(vxstring& out);
// [Admin] AdminEmail, or "webmaster@" + the server's domain name when empty.
void adminAddressOrDefault(vxstring& out);
