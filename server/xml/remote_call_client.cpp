/*
 * Performs a remote subroutine call from the calling server. callRemoteSubroutine builds a
 * RemoteCallMessage from the header, the process flag, the evaluated time-out and one segment per
 * argument, then hands it to postRemoteCall. postRemoteCall picks a plain or SSL client by the
 * URL, posts the body and checks the reply's content type. applyRemoteReply parses the reply with
 * RemoteCallReader and assigns each record back to the argument in the same 1-based position, but
 * only where that argument is one variable operand. A failure while building the body ends in one
 * REMOTE_CALL_DATA error, unless an argument already raised its own.
 */
#include "server/xml/remote_call_client.h"

#include <strings.h>

#include <memory>
#include <mutex>
#include <string>

#include "server/compiler/expr_node.h"
#include "server/compiler/opcodes/sub_call.h"
#include "server/core/cgi_class.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/ssl_settings.h"
#include "server/net/http_client.h"
#include "server/runtime/call_binders.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/variables.h"
#include "server/xml/remote_call_body.h"

namespace {

constexpr const char kRemoteCallType[] = "text/zarvrpc";

// Lets the handle give the client back through destroyHttpClient instead of plain delete.
struct ClientDeleter {
    void operator()(httpClient* client) const { destroyHttpClient(client); }
};
using ClientHandle = std::unique_ptr<httpClient, ClientDeleter>;

// An "https://" URL (any case) goes through the SSL module, checking the
// server as [SSL] VerifyServer says; any other through the plain client.
ClientHandle clientFor(const std::string& url) {
    if (!isHttpsUrl(url.c_str()))
        return ClientHandle(new httpClient);
    int verify;
    {
        // VerifyServer is copied under configMutex, so the lock is held only for the read and not
        // while the client is built.
        std::lock_guard<ProcessMutex> guard(configMutex);
        verify = sslSettings.VerifyServer;
    }
    ClientHandle client(new httpsClient);
    client->setVerifyServer(verify);
    return client;
}

// Raises REMOTE_CALL_DATA with `extra` as its detail; returning 0 lets callers turn the failure
// into a false or 0 result in one expression.
int raiseRemoteFailure(CScriptContext* context, const char* extra) {
    raiseScriptError(context, ErrorCode::REMOTE_CALL_DATA, context->output, extra, 0);
    return 0;
}

// The argument count a call's count slot gives; -1 when it is absent or
// more than the slots hold.
int argumentCount(ExprNode** argumentSlots, int argumentSlotCount) {
    if (argumentSlots == nullptr || argumentSlotCount < 1)
        return -1;
    // Example: with four slots (the count slot and three arguments) a count of 3 is returned as
    // is, while a count of 5 would index past the array and gives -1.
    int count = readSlotCount(argumentSlots[0]);
    return count > argumentSlotCount - 1 ? -1 : count;
}

}  // namespace

bool writeCallArguments(CScriptContext* context, ExprNode** argumentSlots, int argumentSlotCount,
                        RemoteCallMessage& message) {
    const int count = argumentCount(argumentSlots, argumentSlotCount);
    if (count < 0)
        return false;
    // Indexes start at 1 so each segment's index matches the argument's position, which is how
    // applyRemoteReply and bindRemoteParams pair them up.
    for (int i = 1; i <= count; ++i) {
        ExprNode* argument = argumentSlots[i];
        CScriptValue value;
        if (isSingleVariableOperand(argument)) {
            // A variable that does not exist yet goes without a value: the
            // other server may create it.
            bool found;
            {
                // Errors are suppressed so a missing variable is not reported; `found` alone
                // decides whether the segment carries a value.
                SuppressedErrors quiet(context);
                found = evaluateExpression(context, argument, value) != 0;
            }
            if (!message.writeRefParam(i, argument, found ? &value : nullptr))
                return false;
            continue;
        }
        if (!evaluateExpression(context, argument, value))
            return false;
        if (!message.writeValueParam(i, &value))
            return false;
    }
    return true;
}

int callRemoteSubroutine(CScriptContext* context, ExprNode** slots, int slotCount, int newProcess,
                         const char* url) {
    if (context == nullptr || slots == nullptr || slotCount < SubCallSlot::FixedCount)
        return 0;
    ExprNode* nameSlot = slots[SubCallSlot::Name];
    std::string name = nameSlot != nullptr ? static_cast<const char*>(nameSlot->text) : "";
    RemoteCallMessage message(url);
    const uint32_t raisedBefore = raisedErrorCount(context);
    try {
        if (!message.writeHeader(name.c_str()) || !message.writeProcessFlag(newProcess))
            throw CSerializeException();
        // The time-out starts at -1, the value for which postRemoteCall leaves the client's
        // default in place.
        CScriptValue timeout;
        timeout.setInt(-1);
        if (!evaluateExpression(context, slots[SubCallSlot::Timeout], timeout))
            throw CSerializeException();
        message.timeout = timeout.asInt();
        // The arguments begin at the count slot, so this offset and the reduced slot count are
        // passed to the encoding and later to the reply step.
        if (!writeCallArguments(context, slots + SubCallSlot::ParamCount,
                                slotCount - SubCallSlot::ParamCount, message))
            throw CSerializeException();
    } catch (const CSerializeException&) {
        // An argument that failed has shown its own error already; an
        // earlier error of the page does not count.
        if (failureUnreported(context, raisedBefore)) {
            std::string extra = "Failed to prepare data to remote procedure call: " + name;
            raiseRemoteFailure(context, extra.c_str());
        }
        return 0;
    }
    return postRemoteCall(message, context, slots + SubCallSlot::ParamCount,
                          slotCount - SubCallSlot::ParamCount)
               ? 1
               : 0;
}

bool postRemoteCall(RemoteCallMessage& message, CScriptContext* context, ExprNode** argumentSlots,
                    int argumentSlotCount) {
    ClientHandle client = clientFor(message.url);
    client->setUrl(message.url.c_str());
    client->setMethod("POST");
    client->setContentType(kRemoteCallType);
    client->setCharset("utf-8");
    client->setThreadId(static_cast<int>(context->logId));
    if (message.timeout != -1)
        client->timeout = message.timeout;
    client->setBody(message.body());

    std::string request;
    // A transport failure reports the client's own error text; both failure branches raise the
    // error and then return false.
    if (!client->sendRequest(request) || !client->readResponse())
        return raiseRemoteFailure(context, client->errorText.c_str()) != 0;
    // Anything but a remote-call reply is the other server's error page.
    if (strcasecmp(client->responseContentType().c_str(), kRemoteCallType) != 0)
        return raiseRemoteFailure(context, client->responseBody().c_str()) != 0;
    // An empty reply is success with nothing to assign back, as when the call ran asynchronously
    // or no reference argument changed on the other side.
    if (client->responseBody().empty())
        return true;
    return applyRemoteReply(context, client->responseBody(), argumentSlots, argumentSlotCount);
}

bool applyRemoteReply(CScriptContext* context, const std::string& body, ExprNode** argumentSlots,
                      int argumentSlotCount) {
    RemoteCallReader reader;
    try {
        // A malformed body gives false with no script error raised, whether the reader returns
        // false or throws.
        if (!reader.parse(body.c_str()))
            return false;
    } catch (const CDeserializeException&) {
        return false;
    }
    const int count = argumentCount(argumentSlots, argumentSlotCount);
    // An invalid count gives -1, so no argument is touched; a record for an index beyond the count
    // is ignored.
    for (int i = 1; i <= count; ++i) {
        ExprNode* argument = argumentSlots[i];
        RemoteParamRecord* record = nullptr;
        // A by-value argument is never assigned back, even when the reply carries a record for its
        // index.
        if (!isSingleVariableOperand(argument) || !reader.record(i, record))
            continue;
        // A record without a value leaves the variable empty.
        if (!assignVariable(context, argument, record->value))
            return false;
    }
    return true;
}
