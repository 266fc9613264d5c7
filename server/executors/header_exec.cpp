/*
 * Runs the header tags: each one evaluates its attributes and then either writes a piece straight
 * onto the request object (context->output) or leaves a pending text on the root context for the
 * header writer. Redirect, content type and realm wait as heap strings, managed through setPending
 * and dropPending. kelHeader lines and the status go straight into the request's headerText and
 * statusText. A content type of ServerPush checks the configured password and switches the root
 * context to push mode. A tag returns 0 only when an attribute fails to evaluate or the push
 * password is refused, and 1 otherwise.
 */
#include "server/executors/header_exec.h"

#include <strings.h>

#include <mutex>
#include <string>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/authenticate.h"
#include "server/compiler/opcodes/content.h"
#include "server/compiler/opcodes/header.h"
#include "server/compiler/opcodes/location.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/core/base/secret_compare.h"
#include "server/core/settings/script_settings.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/session_params.h"

// The header block is the request's: what these tags leave for it waits on
// the root context, as the cookies do, so that a tag run in a subroutine or a
// called script still reaches the block when the page writes it after the
// call.

namespace {

// Replaces a pending text (created when absent).
void setPending(vxstring*& pending, const vxstring& text) {
    // The string is allocated on first use and then reused, so a later tag overwrites the earlier
    // text instead of adding to it.
    if (pending == nullptr)
        pending = new vxstring;
    *pending = text;
}

// Deleting and nulling the string lets the next setPending allocate a fresh one, and leaves the
// header writer with nothing pending.
void dropPending(vxstring*& pending) {
    delete pending;
    pending = nullptr;
}

// The setting is copied out under configMutex, so the password comparison runs after the lock is
// released.
std::string serverPushPassword() {
    std::lock_guard<ProcessMutex> guard(configMutex);
    return scriptSettings.ServerPushPassword;
}

// A wrong server-push password: traced without the password itself.
int refuseServerPush(CScriptContext* context) {
    add_log_file(static_cast<int>(context->logId), 3,
                 "Error: Wrong password, you provide the wrong Password to invoke Server Push "
                 "function\n");
    // Returning 0 stops the page at this tag, and push mode is never switched on.
    raiseScriptError(context, ErrorCode::PUSH_PASSWORD, context->output, nullptr, 0);
    return 0;
}

}  // namespace

vxstring headerSafeText(const char* text) {
    vxstring safe;
    if (text == nullptr)
        return safe;
    // Copies every byte except CR and LF. For example, "a\r\nb" becomes "ab", and a null text
    // gives an empty string.
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\r' && *p != '\n')
            safe += *p;
    }
    return safe;
}

int execKelLocation(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                    PrintLoopState* /*loopState*/) {
    CScriptValue value;
    if (!evaluateExpression(context, instructionSlot(instruction, LocationSlot::Url), value))
        return 0;
    vxstring url;
    // Spaces are also dropped here, which headerSafeText keeps. For example, "/a b\r\n" becomes
    // "/ab".
    for (const char* p = value.asCString(); *p != '\0'; ++p) {
        if (*p != ' ' && *p != '\r' && *p != '\n')
            url += *p;
    }
    // The session id is registered first, so that the next call appends it to the URL together
    // with the other session parameters.
    addSessionIdParam(context, 0);
    appendSessionParamsToUrl(context, 0, url);
    // Of several redirects before the header block is written, the first wins.
    vxstring*& pending = context->rootContext()->pendingLocation;
    if (pending == nullptr || pending->empty()) {
        // No space is written after the colon, so the line reads "Location:/ab" followed by CRLF.
        vxstring line = "Location:";
        line += url;
        line += "\r\n";
        setPending(pending, line);
    }
    return 1;
}

int execKelContent(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                   PrintLoopState* /*loopState*/) {
    CScriptValue value;
    if (!evaluateExpression(context, instructionSlot(instruction, ContentSlot::Type), value))
        return 0;
    vxstring type = headerSafeText(value.asCString());
    // The match ignores case. In push mode nothing about the content type is recorded, and no
    // charset is set.
    if (strcasecmp(type, "ServerPush") == 0) {
        CScriptValue password;
        if (!evaluateExpression(context, instructionSlot(instruction, ContentSlot::Password),
                                password))
            return 0;
        std::string expected = serverPushPassword();
        // An empty configured password turns the check off. Otherwise the given password must
        // match, compared through sameSecretText.
        if (!expected.empty() && !sameSecretText(password.asCString(), expected.c_str()))
            return refuseServerPush(context);
        context->rootContext()->pushState = 1;
        return 1;
    }
    cgiClass* request = context->output;
    // The charset follows every kelcontent, including an empty type.
    if (request != nullptr)
        request->textCharset = htmlCharsetOfContentType(type);
    if (request != nullptr && request->ownHeaders) {
        // The script writes its own header block: the type joins it at once.
        request->headerText += "Content-Type: ";
        request->headerText += type;
        request->headerText += "\r\n";
    } else if (!type.empty()) {
        setPending(context->rootContext()->pendingContentType, type);
    } else {
        dropPending(context->rootContext()->pendingContentType);
    }
    return 1;
}

int execKelHeader(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                  PrintLoopState* /*loopState*/) {
    CScriptValue name, value;
    if (!evaluateExpression(context, instructionSlot(instruction, HeaderSlot::Name), name) ||
        !evaluateExpression(context, instructionSlot(instruction, HeaderSlot::Value), value)) {
        return 0;
    }
    cgiClass* request = context->output;
    vxstring nameText = headerSafeText(name.asCString());
    vxstring valueText = headerSafeText(value.asCString());
    // A name that is empty after stripping writes no line, but CustomHeader below is still
    // applied.
    if (request != nullptr && !nameText.empty()) {
        // Status replaces any earlier status, so the last one wins. Other names are appended, so
        // repeated names give repeated lines.
        if (strcasecmp(nameText, "Status") == 0) {
            request->statusText = valueText;
            request->statusText += "\r\n";
        } else {
            if (strcasecmp(nameText, "Content-Type") == 0)
                request->textCharset = htmlCharsetOfContentType(valueText);
            request->headerText += nameText;
            request->headerText += ": ";
            request->headerText += valueText;
            request->headerText += "\r\n";
        }
    }
    // CustomHeader is optional. When it is present, it switches the mode that execKelContent
    // checks through ownHeaders.
    ExprNode* custom = instructionSlot(instruction, HeaderSlot::CustomHeader);
    if (custom != nullptr) {
        CScriptValue flag;
        if (!evaluateExpression(context, custom, flag))
            return 0;
        // Only the low byte counts: 1 and 257 turn the mode on, while 256 turns it off.
        unsigned char own = static_cast<unsigned char>(flag.asInt() & 0xFF);
        if (request != nullptr) {
            request->ownHeaders = own;
            request->headerModeText = own != 0 ? "1" : "0";
        }
    }
    return 1;
}

int execKelAuthenticate(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                        PrintLoopState* /*loopState*/) {
    CScriptValue realm;
    if (!evaluateExpression(context, instructionSlot(instruction, AuthenticateSlot::Realm), realm))
        return 0;
    if (context->output != nullptr)
        context->output->statusText = "401 Unauthorized to access the document\r\n";
    // Line breaks and quotes of the realm are dealt with where the header
    // line is written.
    vxstring text = realm.asCString();
    // An empty realm falls back to a fixed text. Each tag replaces the pending realm, so the last
    // realm wins, unlike Location, where the first wins.
    if (text.empty())
        text = "Zarvel Reply";
    setPending(context->rootContext()->pendingAuthenticate, text);
    return 1;
}
