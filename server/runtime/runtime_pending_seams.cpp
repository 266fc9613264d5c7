#include "server/runtime/runtime_pending_seams.h"

#include <cstring>
#include <mutex>

#include "server/core/cgi_class.h"
#include "server/data/data_seams.h"
#include "server/runtime/script_context.h"

namespace {

std::mutex& callsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& calls() {
    static auto* list = new std::vector<std::string>;
    return *list;
}

void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(callsMutex());
    calls().push_back(call);
}

}  // namespace

std::vector<std::string> pendingSeamCalls() {
    std::lock_guard<std::mutex> lock(callsMutex());
    return calls();
}

void clearPendingSeamCalls() {
    std::lock_guard<std::mutex> lock(callsMutex());
    calls().clear();
}

int isSoapDecodeFault(const char* code) {
    return code != nullptr && (std::strcmp(code, "20001") == 0 || std::strcmp(code, "20002") == 0 ||
                               std::strcmp(code, "20004") == 0);
}

int executeQuery(CScriptContext*, CZarvObject*) {
    record("executeQuery");
    return 0;
}

void nativeUnlock(CScriptContext* context) {
    if (context != nullptr)
        context->nativeLibraryActive = 0;
}
