/*
 * Records each remote call it is given, under a mutex, and fails it with 0 instead of contacting
 * another server. The recorded list can be read back as a copy or cleared. No script error is
 * raised; a trace line is logged only when a context is present.
 */
#include "server/xml/remote_call_seams.h"

#include <mutex>

#include "server/core/log.h"
#include "server/runtime/script_context.h"

namespace {

std::mutex recordedCallsMutex;  // guards recordedCalls
std::vector<RecordedRemoteCall> recordedCalls;

}  // namespace

int callRemoteSubroutine(CScriptContext* context, ExprNode** slots, int slotCount, int newProcess,
                         const char* url) {
    RecordedRemoteCall call;
    call.url = url != nullptr ? url : "";
    call.newProcess = newProcess;
    call.slotCount = slotCount;
    // Only the pointer is kept; the slots stay the caller's.
    call.slots = slots;
    {
        std::lock_guard<std::mutex> guard(recordedCallsMutex);
        recordedCalls.push_back(call);
    }
    // The page stops at this call; the trace says why.
    if (context != nullptr)
        add_log_file(static_cast<int>(context->logId), 3, "Error: remote subroutine calls are not available\n");
    return 0;
}

std::vector<RecordedRemoteCall> recordedRemoteCalls() {
    std::lock_guard<std::mutex> guard(recordedCallsMutex);
    return recordedCalls;
}

void clearRecordedRemoteCalls() {
    std::lock_guard<std::mutex> guard(recordedCallsMutex);
    recordedCalls.clear();
}
