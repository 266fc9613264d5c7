// One request of a front-end connection, from its first packet to the end
// of its reply: the request object read, the refusal page, or the page run.
#include "server/runtime/request_handler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/busy_count.h"
#include "server/core/cgi_class.h"
#include "server/core/comm_class.h"
#include "server/core/error_codes.h"
#include "server/core/fe_protocol.h"
#include "server/core/heap_release.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/runtime_services.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// Logs two lines under "Exception": a marker, then the thread and script. A null context, as when
// the CScriptContext allocation itself threw in serveRequest, logs thread 0 and no script path.
void logException(CScriptContext* context) {
    std::string text = "!!!!!!!!";
    add_module_log(LOG_LEVEL_ERROR, "Exception", text.c_str());
    char tid[32];
    std::snprintf(tid, sizeof tid, "%lu", context ? context->threadId : 0UL);
    text = "Unknow exception has been detected from thread ";
    text += tid;
    text += " running script ";
    if (context != nullptr && context->scriptPath != nullptr)
        text += context->scriptPath;
    add_module_log(LOG_LEVEL_ERROR, "Exception", text.c_str());
}

}  // namespace

// Maps handleRequest's result onto the pool's outcome. Below 1 ends the connection; otherwise the
// result is Last when the front end's version closes after the reply, else Next. Any exception
// gives Failed, after the busy count and the context have been undone.
RequestOutcome serveRequest(int socket, PacketReadAhead& reader, char* first) {
    CScriptContext* context = nullptr;
    bool busy = false;
    bool last = false;
    int rc = 1;
    try {
        context = new CScriptContext;
        cgiClass* request = new (std::nothrow) cgiClass;
        if (request == nullptr) {
            std::free(first);
            delete context;
            return RequestOutcome::End;
        }
        context->output = request;  // the root context owns it
        incBusyCount();
        // busy tells the catch block whether the busy count was raised, so it is lowered only once
        // and only when it was raised.
        busy = true;
        request->socket = socket;
        request->readAhead = &reader;
        char* packet = first;  // handleRequest frees it
        // Nulling first after the hand-over keeps the catch block from freeing a packet that
        // handleRequest now owns.
        first = nullptr;
        rc = handleRequest(context, packet);
        last = closesAfterReply(request->frontEndVersion);
        decBusyCount();
        busy = false;
        // This and the front-end version above are read before the delete, because the root
        // context owns and deletes the request object.
        size_t variableBytes = request->variableBytes;
        delete context;
        context = nullptr;
        releaseHeapAfterRequest(variableBytes);
    } catch (...) {
        logException(context);
        std::free(first);
        if (busy)
            decBusyCount();
        delete context;
        return RequestOutcome::Failed;
    }
    if (rc < 1)
        return RequestOutcome::End;
    return last ? RequestOutcome::Last : RequestOutcome::Next;
}

// Stamps the thread id on the request and the context, logs the peer when logging is on, then
// reads the front-end request. On a failed read, a monitor connection returns at once and any
// other request gets the refusal page and an ended reply. A good read runs the page unless the
// request is a monitor one.
int handleRequest(CScriptContext* context, char* first) {
    cgiClass* request = context->output;
    request->connected = 1;
    unsigned long tid = static_cast<unsigned long>(currentThreadId());
    request->threadId = tid;
    context->threadId = tid;
    // The request's trace lines are stamped with it (a trace line of thread
    // 0 carries neither thread nor time).
    context->logId = static_cast<uint32_t>(tid);

    if (currentLogLevel() != 0) {
        // Only an IPv4 peer yields an address; another family or a failed getpeername logs the
        // start with a null address.
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        char address[INET_ADDRSTRLEN] = "";
        bool isInet =
            getpeername(request->socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
            peer.ss_family == AF_INET;
        if (isInet)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, address,
                      sizeof address);
        logConnectionStart(tid, isInet ? address : nullptr, 1);
    }

    bool isMonitor = false;
    int rc = readFeRequest(request, tid, &isMonitor, first);
    if (rc < 1) {
        if (isMonitor)
            return rc;
        request->writeHeaders(1);
        // rc 0 is a refused request; any negative rc is an outdated front end.
        ErrorCode code = rc == 0 ? ErrorCode::REQUEST_REFUSED : ErrorCode::FRONT_END_TOO_OLD;
        // noThrow 1 keeps raiseScriptError from turning the refusal into an exception, so this
        // path always reaches its own end of reply.
        if (!raiseScriptError(context, code, request, nullptr, 1)) {
            // No message file: the code alone still tells the client why.
            request->writeText("<H2>Zarvel Error ");
            request->writeText(errorCodeText(code));
            request->writeText("</H2>\n");
        }
        request->writeHtmlEnd();
        // No page runs on this path, so the end of the reply must be sent here.
        sendEndOfReply(context);
        return rc;
    }
    if (!isMonitor) {
        const char* remote = request->getCgiVar("REMOTE_ADDR");
        if (currentLogLevel() != 0 && remote != nullptr)
            logRemoteHost(remote, request);
        runScriptRequest(context);
    }
    return rc;
}
