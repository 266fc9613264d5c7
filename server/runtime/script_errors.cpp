/*
 * Raises script errors and reports them through the ERROR fields of the failing statement, the
 * page's error template or the built-in error page, a SOAP fault's text and the administrator's
 * notification mail. raiseScriptError counts and records the error, then either throws or hands it
 * to handleScriptError. handleScriptError guards against re-entry, loads the message-file texts,
 * stops the request, and runs the template or writes the page. Message texts are evaluated as
 * string expressions under QuietEvaluation, and while the page is written EscapedErrorFields swaps
 * the request-text fields for HTML-escaped copies. A template's page that must be mailed is copied
 * through a capture sink into a private temporary file.
 */
#include "server/runtime/script_errors.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/compiler/opcode_info.h"
#include "server/core/base/html_escape.h"
#include "server/compiler/instruction.h"
#include "server/core/cgi_class.h"
#include "server/core/cgi_class_bk.h"
#include "server/core/base/file_utils.h"
#include "server/core/settings/config_file.h"
#include "server/core/settings/host_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/temp_dir.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/script_value.h"
#include "server/data/sql_type_names.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_runs.h"
#include "server/runtime/web_service_hooks.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/message_file.h"
#include "server/runtime/diagnostics.h"
#include "server/runtime/script_context.h"
#include "server/runtime/variables.h"

namespace PN = PredefinedName;

// ---------------------------------------------------------------- names

namespace {

// Built once by registerPredefinedNames and never freed or appended to afterwards, so the pointers
// that findPredefinedName returns stay valid for the process.
std::vector<vxstring>* predefinedTable = nullptr;

const char* const kPredefinedNames[] = {
    PN::ERROR,
    PN::SCRIPT,
    PN::PARENTSCRIPT,
    PN::ERRORCODE,
    PN::LINENO,
    PN::TAGNAME,
    PN::ERRORCOMMENT,
    PN::ERROREXPLANATION,
    PN::ERRORTROUBLESHOOTING,
    PN::ERRORMSG,
    PN::VARNAME,
    PN::DATE,
    PN::FILENAME,
    PN::EXPRESSION,
    PN::EXEFILE,
    PN::DATASOURCENAME,
    PN::SQL,
    PN::SQLERRORMSG,
    PN::SQLERRORCODE,
    PN::QUERYNAME,
    PN::TEMPLATE,
    PN::CHECKSCRIPT,
    PN::ABOUT,
    PN::LOGO,
    PN::KELHTTP,
    PN::FILECONTENT,
    PN::MIMETYPE,
    PN::CIPHER,
    PN::CLIENTUCID,
    PN::ZVSESSIONID,
    PN::MATCHED,
    PN::SUBSTRING,
    PN::OFFSET,
    PN::SPLITTING,
};

}  // namespace

// A second call keeps the table built first but runs initSqlTypeNames again.
void registerPredefinedNames() {
    if (predefinedTable == nullptr) {
        auto* table = new std::vector<vxstring>;
        for (const char* name : kPredefinedNames)
            table->emplace_back(name);
        predefinedTable = table;
    }
    initSqlTypeNames();
}

// Case-insensitive linear search. The result points at the table's own spelling, so "lineno"
// returns the stored LINENO text. Returns null before registration or for a null text.
const vxstring* findPredefinedName(const char* text) {
    if (predefinedTable == nullptr || text == nullptr)
        return nullptr;
    for (const vxstring& name : *predefinedTable) {
        if (strcasecmp(name, text) == 0)
            return &name;
    }
    return nullptr;
}

// ---------------------------------------------------------------- helpers

namespace {

// An explicit output wins; null falls back to the context's request object, which may itself be
// null.
cgiClass* pageOutput(CScriptContext* context, cgiClass* output) {
    return output != nullptr ? output : context->output;
}

bool soapRequest(cgiClass* output) {
    return output != nullptr && output->soapService;
}

// On a SOAP request the text collects in faultText for the fault instead of going to the page; a
// null output or text writes nothing.
void writeErrorTextTo(cgiClass* output, const char* text, vxstring& faultText) {
    if (output == nullptr || text == nullptr)
        return;
    if (output->soapService)
        faultText += text;
    else
        output->writeText(text);
}

// Request data shown on the page is escaped; a SOAP fault carries it raw.
void writeDataText(cgiClass* output, const char* text, vxstring& faultText) {
    if (output == nullptr || text == nullptr)
        return;
    if (output->soapService) {
        faultText += text;
        return;
    }
    vxstring escaped;
    htmlEscapeText(escaped, text, 0, output->textCharset);
    output->writeText(escaped);
}

// Marks the root's lookups quiet (and the context's errors suppressed, so
// that a broken message text can neither raise a second error nor throw out
// of the error handling) for its lifetime.
class QuietEvaluation {
public:
    // Both previous values are saved before being set, so nested guards each restore exactly what
    // they found.
    explicit QuietEvaluation(CScriptContext* context)
        : context_(context),
          root_(context->rootContext()),
          quiet_(root_->quietLookups),
          suppressed_(context->errorsSuppressed) {
        root_->quietLookups = 1;
        context_->errorsSuppressed = 1;
    }
    ~QuietEvaluation() {
        root_->quietLookups = quiet_;
        context_->errorsSuppressed = suppressed_;
    }
    QuietEvaluation(const QuietEvaluation&) = delete;
    QuietEvaluation& operator=(const QuietEvaluation&) = delete;

private:
    CScriptContext* context_;
    CScriptContext* root_;
    unsigned char quiet_;
    unsigned char suppressed_;
};

// Reads one key of the message file's ErrorMsg section, through the file
// kept open, so that a page for want of descriptors still has its texts.
bool readMessageKey(const std::string& file, const char* key, int limit, vxstring& text) {
    return readMessageFileKey(file, key, limit, text);
}

// A message text evaluated as a string expression.
bool evaluateMessageText(CScriptContext* context, vxstring text, vxstring& out) {
    // Wrapping the text as one quoted literal first makes the evaluator take plain text as a
    // string and only its "#" segments as expressions.
    quoteMessageText(context, text);
    CScriptValue value;
    if (!evaluateExpressionText(context, text, value))
        return false;
    out = value.asCString();
    return true;
}

// Reads and evaluates a frame key: 1 present and evaluated, 0 absent, -1
// present but not evaluable.
int frameText(CScriptContext* context, const std::string& file, const char* key, vxstring& out) {
    // At most 2048 bytes of a frame key are read.
    vxstring raw;
    if (!readMessageKey(file, key, 2048, raw))
        return 0;
    return evaluateMessageText(context, raw, out) ? 1 : -1;
}

// The text of an expression such as Error.ErrorComment, or false.
bool expressionText(CScriptContext* context, const char* expression, vxstring& out) {
    CScriptValue value;
    if (!evaluateExpressionString(context, expression, value))
        return false;
    out = value.asCString();
    return true;
}

// The ERROR fields that can carry request text. While the page is written
// they read as HTML-escaped text, so that a message text that inserts one
// cannot carry markup into the page; the raw values come back afterwards.
const char* const kRequestTextFields[] = {
    PN::VARNAME,      PN::FILENAME,     PN::EXPRESSION,     PN::SQL,     PN::SQLERRORMSG,
    PN::SQLERRORCODE, PN::QUERYNAME,    PN::DATASOURCENAME, PN::EXEFILE, PN::ERRORMSG,
    PN::SCRIPT,       PN::PARENTSCRIPT, PN::TAGNAME,        PN::DATE,
};
const char* const kMessageFields[] = {PN::ERRORCOMMENT, PN::ERROREXPLANATION,
                                      PN::ERRORTROUBLESHOOTING};

class EscapedErrorFields {
public:
    // A field that is absent, an object or an array is neither escaped nor saved: only a text
    // value can be escaped.
    explicit EscapedErrorFields(CScriptContext* context) : context_(context) {
        for (const char* field : kRequestTextFields) {
            CScriptValue value;
            if (!getErrorField(context, field, 0, 0, value) || value.type() == VT_OBJECT ||
                value.type() == VT_ARRAY)
                continue;
            saved_.push_back(Saved{field, value});
            vxstring escaped;
            htmlEscapeText(escaped, value.asCString(), 0, htmlCharsetOf(context->output));
            setErrorFieldText(context, field, escaped, 0);
        }
        // The message fields are only saved here, not escaped. writeErrorPage reloads them after
        // this guard is made, so the destructor must put back their earlier values or remove those
        // that did not exist.
        for (const char* field : kMessageFields) {
            CScriptValue value;
            if (getErrorField(context, field, 0, 0, value))
                saved_.push_back(Saved{field, value});
            else
                absent_.push_back(field);
        }
    }
    // A message field that was absent at construction is removed, rather than left holding the
    // text loaded for the page.
    ~EscapedErrorFields() {
        for (const Saved& saved : saved_)
            setErrorField(context_, saved.field, saved.value, 0);
        for (const char* field : absent_)
            removeErrorField(context_, field);
    }
    EscapedErrorFields(const EscapedErrorFields&) = delete;
    EscapedErrorFields& operator=(const EscapedErrorFields&) = delete;

private:
    struct Saved {
        const char* field;
        CScriptValue value;
    };
    CScriptContext* context_;
    std::vector<Saved> saved_;
    std::vector<const char*> absent_;
};

// The field's text, or false when absent.
bool errorFieldText(CScriptContext* context, const char* field, vxstring& out) {
    CScriptValue value;
    if (!getErrorField(context, field, 0, 0, value))
        return false;
    out = value.asCString();
    return true;
}

// Step 5 of the page: where the error occurred.
void writeOccurrence(CScriptContext* context, const char* code, cgiClass* output,
                     vxstring& faultText) {
    vxstring tagName;
    // With no TAGNAME, as for an error outside any statement, the page gets no "Occurred in" line
    // at all.
    if (!errorFieldText(context, PN::TAGNAME, tagName))
        return;
    CScriptValue line;
    getErrorField(context, PN::LINENO, 0, 0, line);
    char head[64];
    std::snprintf(head, sizeof head, " around line(%d)", line.asInt());
    vxstring text("\nOccurred in ");
    text += tagName;
    text += head;
    vxstring script;
    // For a file-not-found error the script that included the file (PARENTSCRIPT) is named when
    // set; every other case, or a missing PARENTSCRIPT, names SCRIPT.
    bool found = std::strcmp(code, errorCodeText(ErrorCode::FILE_NOT_FOUND)) == 0 &&
                 errorFieldText(context, PN::PARENTSCRIPT, script);
    if (!found)
        found = errorFieldText(context, PN::SCRIPT, script);
    if (found) {
        text += " in Script File ";
        text += script;
    }
    text += "\n";
    writeErrorTextTo(output, text, faultText);
}

// Request variables whose values a notification mail must not carry.
bool isSecretName(const char* name) {
    // The two session names match exactly, ignoring case; any other name is secret when it
    // contains PASS or PWD in any case, so "userPassword" and "pwd2" are both masked.
    if (strcasecmp(name, PN::CLIENTUCID) == 0 || strcasecmp(name, PN::ZVSESSIONID) == 0)
        return true;
    vxstring upper(name);
    upper.toUpperCase();
    return std::strstr(upper, "PASS") != nullptr || std::strstr(upper, "PWD") != nullptr;
}

void appendMaskedVars(const CgiVarMap& map, const char* skipName, vxstring& out) {
    // Walks from the last key to the first; skipName drops one entry entirely, its name included.
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        if (skipName != nullptr && std::strcmp(it->first, skipName) == 0)
            continue;
        out += it->first;
        out += "=";
        out += isSecretName(it->first) ? "****" : static_cast<const char*>(it->second);
        out += "\n";
    }
}

// The request's variables for the notification mail, secrets masked.
void maskedEnvironment(cgiClass* output, vxstring& out) {
    if (output == nullptr)
        return;
    out += "The URL and Form Variables:\n";
    appendMaskedVars(output->urlVars, nullptr, out);
    appendMaskedVars(output->formVars, nullptr, out);
    out += "The Cookie Variables:\n";
    appendMaskedVars(output->cookies, PN::CLIENTUCID, out);
}

// Shared by the built-in notification and the mailed template copy, so both mails carry the same
// subject.
void notificationSubject(const char* code, vxstring& out) {
    std::string text = " Zarvel Auto Notification: Error ";
    text += code;
    text += " occurred at Server IP: ";
    text += hostSettings.serverAddress;
    out = text.c_str();
}

// Step 11: the notification mail to the administrator. A mail that cannot
// be made or filled is dropped; the page stays shown.
void sendNotificationMail(CScriptContext* context, const char* code, cgiClass* output,
                          const char* extra) {
    // The page has already been written when this runs; each early return only drops the mail.
    if (!logSettings.LogSendEmail || isSoapDecodeFault(code) || scriptSettings.AdminEmail.empty())
        return;
    // Held over the whole composition, so nothing the mail evaluates can raise an error inside the
    // error handling.
    QuietEvaluation quiet(context);
    vxstring sender;
    serverSenderAddress(sender);
    vxstring subject;
    notificationSubject(code, subject);
    if (!startMailMessage(context, output, sender, scriptSettings.AdminEmail.c_str(), "", "",
                          subject, 0, "", ""))
        return;
    vxstring explanation;
    vxstring troubleshooting;
    errorFieldText(context, PN::ERROREXPLANATION, explanation);
    errorFieldText(context, PN::ERRORTROUBLESHOOTING, troubleshooting);
    vxstring environment;
    maskedEnvironment(output, environment);
    vxstring clientVars;
    clientVarsText(context, clientVars);
    vxstring querySql;
    querySqlText(context, querySql);
    std::string ip = hostSettings.serverAddress;
    std::string intro =
        "This is an automatic email sent by Zarvel Server at IP " + ip +
        ", as\nspecified by your Zarvel Server configuration file (zarvsvr.conf).\n\n";
    vxstring extraText;
    // As on the page, extra follows the explanation after ". "; an empty extra adds nothing.
    if (extra != nullptr && *extra != '\0') {
        extraText = ". ";
        extraText += extra;
    }
    const char* pieces[] = {intro.c_str(),
                            "The following Zarvel Error has occurred:\n\n",
                            "Error Code = ",
                            code,
                            "\nExplanation = ",
                            explanation,
                            extraText,
                            "\nTroubleshooting Information = ",
                            troubleshooting,
                            "\nEnviroment:\n",
                            environment,
                            clientVars,
                            querySql};
    for (const char* piece : pieces) {
        // A failed append discards the whole message, so a partly built mail is never committed.
        if (!appendMailBody(context, output, piece)) {
            discardMailMessage(context, output);
            return;
        }
    }
    commitMailMessage(context, output);
}

}  // namespace

void serverSenderAddress(vxstring& out) {
    std::string domain = hostSettings.serverDomain;
    if (domain.empty()) {
        char host[256] = {};
        // One byte less than the buffer keeps the zeroed last byte as the terminator. If
        // gethostname fails with no configured domain, the sender is "zarvel@" with nothing after
        // it.
        if (gethostname(host, sizeof host - 1) == 0)
            domain = host;
    }
    out = ("zarvel@" + domain).c_str();
}

// Returns the configured administrator address; without one, it builds webmaster at the server
// domain or host name, as serverSenderAddress does.
void adminAddressOrDefault(vxstring& out) {
    if (!scriptSettings.AdminEmail.empty()) {
        out = scriptSettings.AdminEmail.c_str();
        return;
    }
    std::string domain = hostSettings.serverDomain;
    if (domain.empty()) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            domain = host;
    }
    out = ("webmaster@" + domain).c_str();
}

// ---------------------------------------------------------------- raising

SuppressedErrors::SuppressedErrors(CScriptContext* context)
    : context_(context),
      root_(context->rootContext()),
      contextWas_(context->errorsSuppressed),
      rootWas_(root_->errorsSuppressed) {
    // Suppression is set on both the context and its root, so an error raised through either is
    // dropped; the destructor restores each flag to its earlier value.
    context_->errorsSuppressed = 1;
    root_->errorsSuppressed = 1;
}

SuppressedErrors::~SuppressedErrors() {
    root_->errorsSuppressed = rootWas_;
    context_->errorsSuppressed = contextWas_;
}

ProbingLookups::ProbingLookups(CScriptContext* context)
    : context_(context),
      root_(context->rootContext()),
      quietWas_(root_->quietLookups),
      stopWas_(context->stopRequested),
      raisedWas_(root_->raisedErrors) {
    // Only quiet lookups are switched on. stopRequested and the root's error count are just saved,
    // so an error raised during the probe is undone in both when the guard ends.
    root_->quietLookups = 1;
}

ProbingLookups::~ProbingLookups() {
    root_->quietLookups = quietWas_;
    context_->stopRequested = stopWas_;
    root_->raisedErrors = raisedWas_;
}

uint32_t raisedErrorCount(const CScriptContext* context) {
    return context->rootContext()->raisedErrors;
}

// True only when the error count is unchanged and no context up the caller chain is handling an
// error. For example, raisedBefore 3 with the count now at 4 means the failure was already
// reported.
bool failureUnreported(const CScriptContext* context, uint32_t raisedBefore) {
    if (raisedErrorCount(context) != raisedBefore)
        return false;
    for (const CScriptContext* c = context; c != nullptr; c = c->caller) {
        if (c->inErrorHandling)
            return false;
    }
    return true;
}

// Stops the run and counts as a raised error, so failureUnreported treats the failure as reported;
// it writes no page and sets no ERROR field.
void stopRequestQuietly(CScriptContext* context) {
    context->stopRequested = 1;
    ++context->rootContext()->raisedErrors;
}

namespace {

// LINENO and TAGNAME name the statement of the error being raised, as SCRIPT
// and ERRORCODE do: every error of a page shows its own page, and each page
// (or error template, or caught exception) must point at its own statement.
// An error outside any statement names none.
void recordErrorStatement(CScriptContext* context) {
    const Instruction* instruction = context->currentInstruction;
    if (instruction == nullptr) {
        removeErrorField(context, PN::LINENO);
        removeErrorField(context, PN::TAGNAME);
        return;
    }
    char line[32];
    std::snprintf(line, sizeof line, "%d", instruction->line);
    setErrorFieldText(context, PN::LINENO, line, 0);
    // An opcode without a display name (a "#" expression, literal text)
    // still records an empty TAGNAME: the page's "Occurred in" line is made
    // when the field exists, and it is what names the line.
    const OpcodeInfo* info = findOpcodeInfo(instruction->opcode);
    setErrorFieldText(context, PN::TAGNAME,
                      info != nullptr && info->displayName != nullptr ? info->displayName : "", 0);
}

}  // namespace

// Returns 0 for a null context and 1 for a suppressed error. Otherwise SCRIPT, ERRORCODE, LINENO
// and TAGNAME are recorded before any throw, so a catching handler or an error template sees this
// error's own statement.
int raiseScriptError(CScriptContext* context, const char* code, cgiClass* output, const char* extra,
                     int noThrow) {
    if (context == nullptr)
        return 0;
    // A suppressed error is not raised at all: not recorded and not counted,
    // so the step around the evaluation that allowed it (a by-reference
    // argument that need not exist) still reports a failure of its own.
    if (context->errorsSuppressed)
        return 1;
    // Counted on the root before the possible throw, so an error that becomes an exception still
    // counts as reported.
    ++context->rootContext()->raisedErrors;
    if (code == nullptr)
        code = "";
    setErrorFieldText(context, PN::SCRIPT, context->currentScript, 0);
    setErrorFieldText(context, PN::ERRORCODE, code, 0);
    recordErrorStatement(context);
    // Throws only when ThrowExceptionForZarvError is set and the caller passed noThrow 0; callers
    // that must not unwind pass 1 and get the page.
    if (scriptSettings.ThrowExceptionForZarvError != 0 && noThrow == 0)
        throw ZarvThrowedException(code, extra, 1);
    return handleScriptError(context, code, output, extra);
}

int handleScriptError(CScriptContext* context, const char* code, cgiClass* output,
                      const char* extra) {
    // A second error raised while this context is already handling one returns 1 and writes
    // nothing, so an error in the template or in a message text cannot recurse.
    if (context->inErrorHandling)
        return 1;
    output = pageOutput(context, output);

    // Undone on every way out, a script exception of the error template
    // included.
    struct HandlingState {
        CScriptContext* context;
        cgiClass* output;
        int savedEnabled;
        ~HandlingState() {
            if (output != nullptr)
                output->outputEnabled = savedEnabled;
            context->inErrorHandling = 0;
        }
    } state{context, output, output != nullptr ? output->outputEnabled : 0};

    context->inErrorHandling = 1;
    ErrorTextEvaluationRoom room;
    // Loaded before the template runs, so the template can read the comment, explanation and
    // troubleshooting fields of this error.
    loadErrorTexts(context, code);
    context->stopRequested = 1;
    if (output != nullptr)
        output->outputEnabled = output->soapService ? 0 : 1;

    int result = 0;
    bool templateRan = false;
    if (context->errorTemplate != nullptr && context->errorTemplate[0] != '\0') {
        templateRan = true;
        result = runErrorTemplate(context, context->errorTemplate, code);
    }
    vxstring faultText;
    // The built-in page is written when there is no template, or when runErrorTemplate returned 0
    // because it could not make its copy file.
    if (!templateRan || result == 0)
        result = writeErrorPage(context, code, output, extra, faultText);

    // Restored here as well as by HandlingState, so the SOAP fault below is written under the
    // script's own output setting.
    if (output != nullptr)
        output->outputEnabled = state.savedEnabled;
    if (soapRequest(output))
        writeSoapFault(context, faultText);
    return result;
}

// Reads the keys code+'c', code+'e' and code+'t' (limits 512, 2048 and 2048) into the comment,
// explanation and troubleshooting fields; for code 1234 the keys are 1234c, 1234e and 1234t. A
// missing key leaves its field as it was. A text that fails to evaluate stops the loading, so the
// later fields stay unset.
void loadErrorTexts(CScriptContext* context, const char* code) {
    std::string file;
    if (!getMessageFilePath(file))
        return;
    QuietEvaluation quiet(context);
    const char suffixes[] = {'c', 'e', 't'};
    const int limits[] = {512, 2048, 2048};
    for (int i = 0; i < 3; ++i) {
        std::string key = std::string(code) + suffixes[i];
        vxstring raw;
        if (!readMessageKey(file, key.c_str(), limits[i], raw))
            continue;
        vxstring text;
        if (!evaluateMessageText(context, raw, text))
            return;
        setErrorFieldText(context, kMessageFields[i], text, 0);
    }
}

int writeErrorPage(CScriptContext* context, const char* code, cgiClass* output, const char* extra,
                   vxstring& faultText) {
    std::string file;
    // Without a readable message file no page is written and 0 is returned; handleRequest, for
    // one, then writes the bare code itself.
    if (!getMessageFilePath(file) || access(file.c_str(), R_OK) != 0)
        return 0;
    output = pageOutput(context, output);
    bool hasExtra = extra != nullptr && extra[0] != '\0';
    {
        QuietEvaluation quiet(context);
        std::unique_ptr<EscapedErrorFields> escaped;
        // On a SOAP request nothing is escaped: the fault carries the raw texts.
        if (!soapRequest(output)) {
            // The message texts again, this time with the request text they
            // insert escaped for the page.
            escaped.reset(new EscapedErrorFields(context));
            loadErrorTexts(context, code);
        }
        vxstring text;

        // For each frame key, present gives its evaluated text and absent gives the built-in HTML.
        // An unevaluable key returns 0 and leaves what has been written so far.
        int found = frameText(context, file, "00000header", text);
        if (found < 0)
            return 0;
        writeErrorTextTo(output,
                         found ? static_cast<const char*>(text)
                               : "<HR><H2> Zarvel&#153 Encountered Error(s) While Processing "
                                 "Request </H2><TABLE BORDER><TR><TD>\n",
                         faultText);

        found = frameText(context, file, "00000c", text);
        if (found < 0)
            return 0;
        writeErrorTextTo(output,
                         found ? static_cast<const char*>(text) : "<h3>Error Message:</h3><p>\n",
                         faultText);
        writeErrorTextTo(output, "Error Code = ", faultText);
        writeErrorTextTo(output, code, faultText);
        writeErrorTextTo(output, ": ", faultText);
        // Read through the ERROR object, so on a page they hold the texts reloaded above, with the
        // request text they insert already escaped.
        writeErrorTextTo(output,
                         expressionText(context, "Error.ErrorComment", text)
                             ? static_cast<const char*>(text)
                             : "(Error message missing)",
                         faultText);

        writeOccurrence(context, code, output, faultText);

        found = frameText(context, file, "00000e", text);
        if (found < 0)
            return 0;
        writeErrorTextTo(output,
                         found ? static_cast<const char*>(text) : "<h3>Explanation:</h3><p>\n",
                         faultText);
        // extra is request data, so writeDataText escapes it; it follows the explanation, or
        // stands alone when there is no explanation.
        if (expressionText(context, "Error.ErrorExplanation", text)) {
            writeErrorTextTo(output, text, faultText);
            if (hasExtra) {
                writeErrorTextTo(output, ". ", faultText);
                writeDataText(output, extra, faultText);
            }
        } else if (hasExtra) {
            writeErrorTextTo(output, ". ", faultText);
            writeDataText(output, extra, faultText);
        } else {
            writeErrorTextTo(output, "None.  (Explanation message missing)", faultText);
        }

        found = frameText(context, file, "00000t", text);
        if (found < 0)
            return 0;
        writeErrorTextTo(
            output,
            found ? static_cast<const char*>(text) : "<h3>Troubleshooting Information:</h3><p>\n",
            faultText);
        writeErrorTextTo(output,
                         expressionText(context, "Error.ErrorTroubleShooting", text)
                             ? static_cast<const char*>(text)
                             : "None.  (Troubleshooting Information missing)",
                         faultText);

        if (logSettings.ShowSystemInformation && output != nullptr)
            writeSystemInformation(context, output);

        vxstring raw;
        // A footer key gets AdminEmail__ set as a local variable first, so its text can insert the
        // address. Without the key, the built-in footer links the configured AdminEmail, which may
        // be empty.
        if (readMessageKey(file, "00000footer", 2048, raw)) {
            vxstring address;
            adminAddressOrDefault(address);
            CScriptValue value;
            value.setString(address);
            context->localScope.setMember("AdminEmail__", false, value, 0);
            if (!evaluateMessageText(context, raw, text))
                return 0;
            writeErrorTextTo(output, text, faultText);
        } else {
            std::string footer = "\n</TD></TR></TABLE> Please inform the <a href=\"" +
                                 scriptSettings.AdminEmail + "\">site administrator</a> \n";
            writeErrorTextTo(output, footer.c_str(), faultText);
            writeErrorTextTo(output,
                             "that this error has occurred (be sure to include the contents of "
                             "this page in your message to the administrator). <HR>\n",
                             faultText);
        }
    }
    // Sent after the guards have ended, so the mail sees the raw field texts, with the request's
    // secrets masked by maskedEnvironment instead.
    sendNotificationMail(context, code, output, extra);
    return 1;
}

void writeErrorText(CScriptContext* context, const char* text, vxstring& faultText) {
    writeErrorTextTo(context->output, text, faultText);
}

// ---------------------------------------------------------------- template

namespace {

// The copy of the error template's page that is mailed: a new file, made
// exclusively with mode 0600, removed on every way out.
class TemplateCopy {
public:
    // Closing and unlinking on destruction means no copy outlives runErrorTemplate, whichever way
    // it returns.
    ~TemplateCopy() { discard(); }
    bool create() {
        std::string directory;
        if (!getTempDir(directory))
            directory = ".";
        int fd = -1;
        // makeTempName supplies both the path and an open descriptor; when it fails there is
        // nothing to remove.
        if (!makeTempName(path_, directory.c_str(), &fd))
            return false;
        file_ = fdopen(fd, "w");
        if (file_ == nullptr) {
            close(fd);
            unlink(path_.c_str());
            path_.clear();
            return false;
        }
        return true;
    }
    FILE* file() const { return file_; }
    // The copy written so far, opened anew for reading (the file was made
    // write-only); null when it cannot be.
    FILE* openForReading() {
        if (file_ == nullptr || std::fflush(file_) != 0)
            return nullptr;
        // O_NOFOLLOW refuses to read through a symbolic link found at the path.
        int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        FILE* reader = fdopen(fd, "r");
        if (reader == nullptr)
            close(fd);
        return reader;
    }
    void discard() {
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
        if (!path_.empty())
            unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
    FILE* file_ = nullptr;
};

// Installs a capture sink that copies the page into the file for its
// lifetime (the page still gets everything), restoring what was there.
class CopySinkInstall {
public:
    CopySinkInstall(cgiClass* output, FILE* file)
        : output_(output),
          sink_(file),
          savedSink_(output->captureSink),
          savedEcho_(output->captureEcho) {
        output_->captureSink = &sink_;
        output_->captureEcho = 1;
    }
    ~CopySinkInstall() {
        output_->captureSink = savedSink_;
        output_->captureEcho = savedEcho_;
        sink_.file = nullptr;  // the copy file is closed by its owner
    }
    CopySinkInstall(const CopySinkInstall&) = delete;
    CopySinkInstall& operator=(const CopySinkInstall&) = delete;

private:
    cgiClass* output_;
    CSavedZarvOutputToFile sink_;
    CSavedZarvOutput* savedSink_;
    int savedEcho_;
};

void mailTemplateCopy(CScriptContext* context, const char* code, const char* address,
                      TemplateCopy& copy) {
    FILE* file = copy.openForReading();
    if (file == nullptr)
        return;
    struct Closer {
        FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{file};
    QuietEvaluation quiet(context);
    cgiClass* output = context->output;
    vxstring sender;
    serverSenderAddress(sender);
    vxstring subject;
    notificationSubject(code, subject);
    if (!startMailMessage(context, output, sender, address, "", "", subject, 0, "", ""))
        return;
    char piece[1025];
    size_t count;
    // Read in chunks of at most 1024 bytes and zero-terminated, because appendMailBody takes a C
    // string.
    while ((count = std::fread(piece, 1, 1024, file)) > 0) {
        piece[count] = '\0';
        if (!appendMailBody(context, output, piece)) {
            discardMailMessage(context, output);
            return;
        }
    }
    commitMailMessage(context, output);
}

}  // namespace

// The mail goes to the context's kelError address, else the administrator's, and only when mail is
// enabled. Without an address or a request object the template simply runs. Otherwise its page is
// copied as it runs and mailed afterwards. Returns 0 only when the copy file cannot be made, and
// then the template does not run.
int runErrorTemplate(CScriptContext* context, const char* templatePath, const char* code) {
    vxstring address;
    if (logSettings.LogSendEmail) {
        if (context->errorMailAddress != nullptr && context->errorMailAddress[0] != '\0')
            address = context->errorMailAddress;
        else if (!scriptSettings.AdminEmail.empty())
            address = scriptSettings.AdminEmail.c_str();
    }
    if (address.empty() || context->output == nullptr) {
        runErrorTemplateInContext(context, templatePath);
        return 1;
    }
    TemplateCopy copy;
    if (!copy.create())
        return 0;
    {
        // The sink is removed at the end of this block, before the copy is reopened and mailed.
        CopySinkInstall install(context->output, copy.file());
        runErrorTemplateInContext(context, templatePath);
    }
    mailTemplateCopy(context, code, address, copy);
    return 1;
}

// ---------------------------------------------------------------- texts

void quoteMessageText(CScriptContext*, vxstring& text) {
    // Every double quote of the text is doubled, except inside "#" segments:
    // those are expressions whose own string literals must stay as written.
    // "##" stands for a literal "#".
    const char* source = text;
    // The whole text becomes one string literal: `say "hi" #x#` turns into `"say ""hi"" #x#"`,
    // with the "#x#" segment copied untouched.
    vxstring quoted("\"");
    for (const char* p = source; *p != '\0'; ++p) {
        if (*p == '#') {
            if (p[1] == '#') {
                // "##" is copied as it is, for the evaluator to read as one literal "#".
                quoted += "##";
                ++p;
                continue;
            }
            const char* end = std::strchr(p + 1, '#');
            // A "#" with no closing "#" copies the rest of the text unchanged, its quotes
            // included.
            if (end == nullptr) {
                quoted += p;
                break;
            }
            quoted.append(p, static_cast<int>(end - p + 1));
            p = end;
            continue;
        }
        if (*p == '"')
            quoted += "\"\"";
        else
            quoted += *p;
    }
    quoted += "\"";
    text = quoted;
}

int readProfileString(const char* section, const char* key, const char* defaultValue, vxstring& out,
                      int sizeLimit, const char* file) {
    // A byte no configured text holds tells an absent key from an empty one.
    static const char kAbsent[] = "\x01\x02";
    // One byte past sizeLimit holds the terminator, so a value of exactly sizeLimit bytes still
    // fits.
    std::vector<char> buffer(static_cast<size_t>(sizeLimit) + 1, '\0');
    getIniValue(section, key, kAbsent, buffer.data(), sizeLimit + 1, file);
    if (std::strcmp(buffer.data(), kAbsent) == 0) {
        (void)defaultValue;  // an absent key reads as an empty text
        out.clear();
        return 0;
    }
    out = buffer.data();
    return 1;
}

// Always returns 0 so that a built-in can return its result directly. The field is set before the
// raise so the page and the template can show it; noThrow 0 means this may throw.
int raiseBuiltinError(CScriptContext* context, const char* code, const char* field,
                      const char* fieldText) {
    if (!context)
        return 0;
    if (field)
        setErrorFieldText(context, field, fieldText ? fieldText : "", 0);
    raiseScriptError(context, code, context->output, nullptr, 0);
    return 0;
}

void setBuiltinErrorField(CScriptContext* context, const char* field, const char* text) {
    if (context && field)
        setErrorFieldText(context, field, text ? text : "", 0);
}

int builtinTraceId(CScriptContext* context) {
    // The request's log id serves as the trace id; without a context it is 0.
    return context ? static_cast<int>(context->logId) : 0;
}

// Compares the code with the texts of the three SOAP fault codes; a null code is no fault.
int isSoapDecodeFault(const char* code) {
    if (code == nullptr)
        return 0;
    for (ErrorCode fault : {ErrorCode::SOAP_DOCUMENT_FAILED, ErrorCode::SOAP_UNDECODABLE,
                            ErrorCode::SOAP_METHOD_MISMATCH}) {
        if (std::strcmp(code, errorCodeText(fault)) == 0)
            return 1;
    }
    return 0;
}
