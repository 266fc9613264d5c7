/*
 * Built-ins for session ids, the current client's stored variables, indirect evaluation and
 * numbered access to the submitted request variables. Each takes the context, the argument nodes
 * and their count, returns 1 on success or 0 on failure, and evaluates its arguments into result
 * or a scratch value. Client-variable built-ins key clientStateStore by the context's client ucid
 * and name. For the delete built-ins a missing store only makes the result 0, while for the
 * variable list it fails the call. FlagRestore and ProbingLookups change context state only for
 * the span of one argument's evaluation.
 */
#include "server/builtins/client_builtins.h"

#include <sys/random.h>

#include <cstdio>
#include <ctime>

#include "server/builtins/builtin_args.h"
#include "server/core/base/local_time.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/data/client_state.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// Restores an unsigned char flag on every way out.
class FlagRestore {
public:
    // Saves the old value before writing the new one, so the destructor puts back what was there
    // even when evaluation leaves early.
    FlagRestore(unsigned char& flag, unsigned char value) : flag_(flag), saved_(flag) {
        flag_ = value;
    }
    ~FlagRestore() { flag_ = saved_; }
    FlagRestore(const FlagRestore&) = delete;
    FlagRestore& operator=(const FlagRestore&) = delete;

private:
    unsigned char& flag_;
    unsigned char saved_;
};

}  // namespace

void makeSessionId(CScriptContext* context, vxstring& out) {
    struct tm now {};
    getLocalTimeNow(&now);
    unsigned char random[8] = {};
    size_t got = 0;
    // Repeats until all 8 bytes are filled: a short read adds what it got, and a call returning 0
    // or -1 is tried again.
    while (got < sizeof random) {
        const ssize_t n = getrandom(random + got, sizeof random - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    char text[128];
    // "%8s" right-aligns an identity shorter than eight characters and does not cut a longer one.
    // Year and the other time fields go out as hexadecimal, so month 12 is "0c".
    int length = std::snprintf(text, sizeof text, "%8s%04x%02x%02x%02x%02x%02x%x",
                               loadBalanceSettings.ServerIdentity.c_str(), now.tm_year + 1900,
                               now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec,
                               static_cast<unsigned>(context->logId));
    // Appends two hex digits per random byte, 16 in all. Each snprintf returns the characters it
    // wrote, which moves length to the new end of the text.
    for (unsigned char byte : random)
        length +=
            std::snprintf(text + length, sizeof text - static_cast<size_t>(length), "%02x", byte);
    out = text;
}

int builtinMkSessionId(CScriptContext* context, ExprNode**, int, CScriptValue& result) {
    vxstring id;
    makeSessionId(context, id);
    result.setString(id);
    return 1;
}

int builtinClientDeleteVar(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result) {
    // Fails when no argument was written or it fails to evaluate. The name is then upper-cased, so
    // the store always sees upper-case names.
    if (writtenArgumentCount(args, count) < 1 || !evaluateExpression(context, args[0], result))
        return 0;
    vxstring name = result.asCString();
    name.toUpperCase();
    // A missing store counts as nothing deleted; the call still succeeds, with 1 or 0 as a double.
    const int deleted = clientStateStore != nullptr &&
                        clientStateStore->deleteVar(context->clientUcid, context->clientName, name);
    result.setDouble(deleted ? 1 : 0);
    return 1;
}

int builtinClientDeleteAllVars(CScriptContext* context, ExprNode**, int, CScriptValue& result) {
    const int deleted = clientStateStore != nullptr &&
                        clientStateStore->deleteAllVars(context->clientUcid, context->clientName);
    // The next client write registers the client (or session) again.
    context->clientTouchPending = 1;
    result.setDouble(deleted ? 1 : 0);
    return 1;
}

int builtinClientVarList(CScriptContext* context, ExprNode**, int, CScriptValue& result) {
    vxstring names;
    // Unlike the delete built-ins, a missing store or a failed listing fails the call. The level-3
    // log line is skipped when the root context has quietLookups set.
    if (clientStateStore == nullptr ||
        !clientStateStore->listVarNames(context->clientUcid, context->clientName, names)) {
        if (!context->rootContext()->quietLookups)
            add_log_file(static_cast<int>(context->logId), 3, "Error: GetClientVarList failed\n");
        return 0;
    }
    result.setString(names);
    return 1;
}

int builtinParameterExists(CScriptContext* context, ExprNode** args, int count,
                           CScriptValue& result) {
    if (writtenArgumentCount(args, count) < 1)
        return 0;
    // ProbingLookups is in force only inside the braces, and the value goes to a scratch object.
    // So result receives just 1 or 0, telling whether the argument could be evaluated, and the
    // probe has ended before result is set.
    int exists = 0;
    {
        ProbingLookups probe(context);
        CScriptValue scratch;
        exists = evaluateExpression(context, args[0], scratch);
    }
    result.setDouble(exists ? 1 : 0);
    return 1;
}

int builtinTreatedAsVar(CScriptContext* context, ExprNode** args, int count, CScriptValue& result) {
    // There are two stages: the argument's value is taken as text, then that text is evaluated as
    // an expression into result. An argument whose value is the text "a.b" yields the value of
    // a.b.
    if (writtenArgumentCount(args, count) < 1 || !evaluateExpression(context, args[0], result))
        return 0;
    vxstring text = result.asCString();
    return evaluateExpressionString(context, text, result);
}

int builtinPreserveSingleQuotes(CScriptContext* context, ExprNode** args, int count,
                                CScriptValue& result) {
    if (writtenArgumentCount(args, count) < 1)
        return 0;
    // quoteDoubling is 0 only while the argument is evaluated; the saved value comes back when
    // plain goes out of scope, on either return path.
    FlagRestore plain(context->quoteDoubling, 0);
    return evaluateExpression(context, args[0], result);
}

namespace {

// wantName 1 the name, 0 the value.
int submittedAt(CScriptContext* context, int wantName, ExprNode** args, int count,
                CScriptValue& result) {
    // Numbers run from 1 across URL variables, then form fields in formOrder order, then uploads.
    // With 2 URL variables and 3 form fields, 2 is the second URL variable, 4 becomes index 1 of
    // the form fields, and 6 becomes upload index 0.
    if (writtenArgumentCount(args, count) < 1 || !evaluateExpression(context, args[0], result))
        return 0;
    int index = result.asInt();
    cgiClass* request = context->output;
    // Zero, a negative number or a missing request object fails. A number past the last form field
    // is passed on to getUploadAt as it stands.
    if (index < 1 || request == nullptr)
        return 0;
    --index;
    const int urlCount = static_cast<int>(request->urlVars.size());
    if (index < urlCount)
        return request->getUrlVarAt(index, wantName, result);
    index -= urlCount;
    const int formCount = static_cast<int>(request->formOrder.size());
    if (index < formCount)
        return request->getFormVarAt(index, wantName, result);
    return request->getUploadAt(index - formCount, wantName, result);
}

}  // namespace

int builtinSubmittedName(CScriptContext* context, ExprNode** args, int count,
                         CScriptValue& result) {
    // 1 asks submittedAt for the variable's name.
    return submittedAt(context, 1, args, count, result);
}

int builtinSubmittedValue(CScriptContext* context, ExprNode** args, int count,
                          CScriptValue& result) {
    // 0 asks submittedAt for the value; for an upload that is the client file name.
    return submittedAt(context, 0, args, count, result);
}
