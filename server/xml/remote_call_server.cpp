/*
 * Serves a remote subroutine call on the receiving server. serveRemoteCall holds output back,
 * checks the peer against RemoteCallPeers, registers the script's subroutines and calls
 * runRemoteCall. runRemoteCall parses the body, looks the subroutine up and binds the received
 * records to its parameters through bindRemoteParams. It then runs the subroutine, either
 * synchronously with output held and disabled, or on another thread within the ThreadPoolNumber
 * cap kept in asyncCallCount. writeRemoteReply sends the reply head and, for a synchronous call,
 * the reference segments whose values changed, and then throws CRemoteCallDone.
 */
#include "server/xml/remote_call_server.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/groups.h"
#include "server/compiler/opcodes/sub.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/scoped_flag.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/front_end_settings.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/call_binders.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/param_map.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/subroutines.h"
#include "server/runtime/variables.h"
#include "server/runtime/web_service_hooks.h"
#include "server/xml/remote_call_body.h"
#include "server/xml/remote_call_peers.h"

namespace {

// Counts the asynchronous calls running in this process across all requests; takeAsyncPlace raises
// it and releaseAsyncPlace lowers it.
std::mutex asyncCallCountMutex;  // guards asyncCallCount
int asyncCallCount = 0;

const char* moduleOf(const CScriptContext* context) {
    return context->output != nullptr ? static_cast<const char*>(context->output->clientAddress)
                                      : "";
}

// Whether the request's peer may call: checked before anything of the body
// is read, so a refused peer runs nothing.
bool admitPeer(CScriptContext* context) {
    std::string peers;
    {
        std::lock_guard<ProcessMutex> guard(configMutex);
        peers = frontEndSettings.RemoteCallPeers;
    }
    // A missing REMOTE_ADDR reaches remoteCallPeerAllowed as null, which only a list containing
    // "*" admits.
    const char* address = context->output->getCgiVar("REMOTE_ADDR");
    if (remoteCallPeerAllowed(peers, address))
        return true;
    std::string line = std::string("Warning: remote call from ") +
                       (address != nullptr ? address : "(no address)") + " refused";
    add_module_log(LOG_LEVEL_ERROR, moduleOf(context), line.c_str());
    return false;
}

// A place among the asynchronous calls; false when [Admin] ThreadPoolNumber
// (at least 1) of them run already.
bool takeAsyncPlace() {
    int cap;
    {
        std::lock_guard<ProcessMutex> guard(configMutex);
        cap = frontEndSettings.ThreadPoolNumber;
    }
    // Example: a ThreadPoolNumber of 0 still allows one asynchronous call at a time.
    if (cap < 1)
        cap = 1;
    std::lock_guard<std::mutex> guard(asyncCallCountMutex);
    if (asyncCallCount >= cap)
        return false;
    ++asyncCallCount;
    return true;
}

void releaseAsyncPlace() {
    std::lock_guard<std::mutex> guard(asyncCallCountMutex);
    if (asyncCallCount > 0)
        --asyncCallCount;
}

// Whether an error has been raised for this request: errors raised in the
// subroutine's own context leave their code in the request's ERROR.
bool errorRaised(CScriptContext* context) {
    if (context->stopRequested)
        return true;
    CScriptValue code;
    SuppressedErrors quiet(context);
    // An ERRORCODE field that is empty or cannot be read counts as no error.
    return getErrorField(context, PredefinedName::ERRORCODE, 0, 0, code) != 0 &&
           !code.isEmptyString();
}

// One more level of held-back output for the synchronous run, given back
// however the run ends.
class HeldOutput {
public:
    explicit HeldOutput(cgiClass* request) : request_(request) { request_->captureDepth += 1; }
    ~HeldOutput() {
        if (request_->captureDepth > 0)
            request_->captureDepth -= 1;
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

private:
    cgiClass* request_;
};

int runAsync(CScriptContext* context, Instruction* body, const char* scriptPath) {
    if (!takeAsyncPlace()) {
        add_module_log(LOG_LEVEL_ERROR, moduleOf(context),
                       "Warning: asynchronous remote call refused: too many running");
        return 0;
    }
    // releaseAsyncPlace is handed on together with the run; when the start fails, the place is
    // given back here, or the count would stay raised.
    if (!startAsyncSubroutine(context, body, scriptPath, releaseAsyncPlace)) {
        releaseAsyncPlace();
        return 0;
    }
    return 1;
}

int runSync(CScriptContext* context, Instruction* body, const char* scriptPath) {
    cgiClass* request = context->output;
    HeldOutput held(request);
    // Both the extra capture level and the disabled output are undone when the run returns,
    // because the guards restore them on scope exit.
    CScopedFlag silent(&request->outputEnabled, 0);
    return runSubroutine(context, body, scriptPath);
}

}  // namespace

int runningAsyncRemoteCalls() {
    std::lock_guard<std::mutex> guard(asyncCallCountMutex);
    return asyncCallCount;
}

int serveRemoteCall(CScriptContext* context, CachedScriptRef& script) {
    cgiClass* request = context->output;
    if (request == nullptr)
        return 0;
    // Nothing the subroutine writes may reach the client before the reply
    // head.
    request->captureDepth += 1;
    if (!admitPeer(context)) {
        raiseScriptError(context, ErrorCode::SCRIPT_FAILED, request, nullptr, 0);
        return 0;
    }
    // Subroutines are registered before runRemoteCall looks the requested one up by name.
    registerSubroutines(context, script.get(), 1);
    if (runRemoteCall(context))
        return 1;
    // SCRIPT_FAILED is raised only when nothing more specific was reported, so one failure gives
    // one error.
    if (!errorRaised(context))
        raiseScriptError(context, ErrorCode::SCRIPT_FAILED, request, nullptr, 0);
    return 0;
}

int runRemoteCall(CScriptContext* context) {
    const char* content = context->output->getCgiVar("CONTENT");
    // No CONTENT gives 0 with nothing raised here; serveRemoteCall then raises SCRIPT_FAILED.
    if (content == nullptr)
        return 0;
    RemoteCallReader reader;
    try {
        if (!reader.parse(content))
            return 0;
    } catch (const CDeserializeException&) {
        raiseScriptError(context, ErrorCode::REMOTE_CALL_DATA, context->output,
                         "Failed to unpack the data from remote procedure call", 0);
        return 0;
    }
    const vxstring name = reader.subroutineName();
    Instruction* definition = nullptr;
    vxstring scriptPath;
    if (!findSubroutine(context, name, definition, scriptPath)) {
        reportCallFailure(context, ErrorCode::SUBROUTINE_NOT_FOUND,
                          "Error: Can not find Subroutine ", name, "!");
        return 0;
    }
    // A nonzero process flag asks for an asynchronous run; it also makes bindRemoteParams copy
    // values and writeRemoteReply send no segments.
    const bool async = reader.processFlag() != 0;
    int ran;
    {
        // The outgoing parameter map lives only through binding and the run, and its scope ends
        // before the reply is written.
        OutgoingParams params(context);
        if (params.get() == nullptr)
            return 0;
        if (!bindRemoteParams(context, name, params.get(), reader,
                              definition->slots + SubSlot::ParamCount,
                              definition->slotCount - SubSlot::ParamCount, async))
            return 0;
        ran = async ? runAsync(context, definition->body, scriptPath)
                    : runSync(context, definition->body, scriptPath);
    }
    if (!ran)
        return 0;
    return writeRemoteReply(context, reader) ? 1 : 0;
}

bool bindRemoteParams(CScriptContext* context, const char* name, ParamMap* params,
                      RemoteCallReader& reader, ExprNode** definitionSlots, int definitionSlotCount,
                      bool copyValues) {
    if (params == nullptr || definitionSlots == nullptr || definitionSlotCount < 1)
        return false;
    const int parameterSlots = readSlotCount(definitionSlots[0]);
    if (parameterSlots < 0 || parameterSlots > definitionSlotCount - 1)
        return false;
    const int count = reader.paramCount();
    // Each definition parameter takes a name slot and a by-reference flag slot, so three received
    // records need six parameter slots; any other count is an argument mismatch.
    if (parameterSlots != 2 * count) {
        reportCallFailure(context, ErrorCode::ARGUMENTS_MISMATCH,
                          "Error: The parameters used to call ", name,
                          " do not match the definition!");
        return false;
    }
    for (int i = 1; i <= count; ++i) {
        ExprNode** pair = definitionSlots + 1 + SubParamGroup::Size * (i - 1);
        ExprNode* parameter = pair[SubParamGroup::Name];
        if (parameter == nullptr)
            return false;
        CScriptValue flag;
        flag.setInt(0);
        if (!evaluateExpression(context, pair[SubParamGroup::ByRef], flag))
            return false;
        RemoteParamRecord* record = nullptr;
        if (!reader.record(i, record))
            return false;
        // A by-value parameter accepts either segment kind but needs a value; its variable node is
        // freed because nothing is written back to it.
        if (flag.asInt() == 0) {
            if (record->valueMissing)
                return false;
            record->discardNode();
        } else if (record->kind != 0) {
            return false;
        } else if (!copyValues) {
            // In a synchronous run, the variable the received name denotes is first set to the
            // received value when one came, and the parameter is then bound to it, so the
            // subroutine's changes land there for writeRemoteReply to read.
            if (!record->valueMissing && !assignVariable(context, record->variable, record->value))
                return false;
            if (!bindReferenceParam(context, params, parameter->text, record->variable))
                return false;
            continue;
        }
        // A run on another thread outlives this request and its reader: it
        // gets copies that share nothing, also of a by-reference parameter.
        CScriptValue value;
        if (copyValues)
            record->value.cloneTo(value, 0);
        else
            value = record->value;
        if (!bindValueParam(context, params, parameter->text, value, 0))
            return false;
    }
    return true;
}

bool writeRemoteReply(CScriptContext* context, RemoteCallReader& reader) {
    cgiClass* request = context->output;
    std::string body;
    // An asynchronous call replies with an empty body, so the caller assigns nothing back.
    if (reader.processFlag() == 0) {
        for (int i = 1; i <= reader.paramCount(); ++i) {
            RemoteParamRecord* record = nullptr;
            if (!reader.record(i, record))
                return false;
            // A record with no variable node, such as a by-value one, is not sent back.
            if (record->variable == nullptr)
                continue;
            CScriptValue value;
            bool found;
            {
                SuppressedErrors quiet(context);
                // A variable that cannot be evaluated is re-encoded without a value, and no error
                // is raised for it.
                found = evaluateExpression(context, record->variable, value) != 0;
            }
            RemoteCallMessage segment;
            if (!segment.writeRefParam(i, record->variable, found ? &value : nullptr))
                return false;
            // Only what changed goes back.
            std::string text = segment.body();
            // Re-encoding with the same index and the received node (name and type code)
            // reproduces the received bytes for an unchanged value, so the text comparison leaves
            // that segment out.
            if (text != reader.receivedSegment(*record))
                body += text;
        }
    }

    request->headerModeText = "1";
    request->statusText = " 200 OK \r\n";
    vxstring*& contentType = context->rootContext()->pendingContentType;
    if (contentType == nullptr)
        contentType = new vxstring;
    *contentType = "text/zarvrpc";
    char length[48];
    // Content-Length is the byte size of the joined segments, and 0 for an empty reply.
    std::snprintf(length, sizeof length, "Content-Length: %d\r\n", static_cast<int>(body.size()));
    request->headerText = length;
    {
        // Output is forced on only while the body is written, then goes back to its earlier state.
        CScopedFlag on(&request->outputEnabled, 1);
        request->writeText(body.c_str());
    }
    // Resetting the depth to 0 undoes every capture level taken for this request, and then the
    // held headers are sent.
    if (request->captureDepth != 0) {
        request->captureDepth = 0;
        flushPendingHeaders(context, nullptr);
    }
    // On success this method never returns: the throw ends processing, so a false result only
    // means a reference segment could not be written.
    throw CRemoteCallDone();
}
