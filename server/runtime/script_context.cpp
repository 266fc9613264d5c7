#include "server/runtime/script_context.h"

#include <cstdlib>
#include <cstring>

#include "server/compiler/expr_chain.h"
#include "server/core/cgi_class.h"
#include "server/core/debug_session.h"
#include "server/data/query_exec.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/context_services.h"
#include "server/runtime/print_loop.h"
#include "server/runtime/native_library.h"
#include "server/runtime/diagnostics.h"

// ---------------------------------------------------------------- ParamMap

ParamReference::~ParamReference() {
    if (ownsNode)
        freeExprChain(node);
}

ParamMap::~ParamMap() {
    for (auto& entry : byReference)
        delete entry.second;
}

void ParamMap::bindReference(const char* name, ExprNode* node, bool ownsNode) {
    auto* record = new ParamReference(node, ownsNode);
    auto found = byReference.find(vxstring(name));
    if (found != byReference.end()) {
        delete found->second;
        found->second = record;
        return;
    }
    byReference.emplace(vxstring(name), record);
}

ParamReference* ParamMap::findReference(const char* name) const {
    auto found = byReference.find(vxstring(name));
    return found == byReference.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------- context

namespace {

char* copyText(const char* text) {
    return text != nullptr ? strdup(text) : nullptr;
}

template <typename T>
void deleteOwned(T*& pointer) {
    delete pointer;
    pointer = nullptr;
}

}  // namespace

CScriptContext::CScriptContext() : root(this) {
    // The layers below reach the runtime through what it installs; the first
    // context made does it, once, whichever thread makes it.
    static const bool servicesInstalled = (installContextServices(), true);
    (void)servicesInstalled;
    // The scopes are embedded: one reference each from the context, so that
    // no holder's release can ever delete them.
    localScope.addRef();
    systemScope.addRef();
}

CScriptContext::~CScriptContext() {
    // 1. A transaction this context still holds was left by something other
    // than its block's end: nothing of it is committed.
    if (transactionOwner == this)
        endTransaction(this, 1, nullptr);
    if (pageDataSources != nullptr)
        freePageDataSources(this);

    // 2. The debugger hears of the end; a root owns the request object.
    if (isChild) {
        if (root != nullptr && root != this && root->debugSession != nullptr)
            root->debugSession->sendEndTrace(currentScript);
    } else {
        deleteOwned(output);
        if (debugSession != nullptr) {
            debugSession->sendEndTrace(currentScript);
            deleteOwned(debugSession);
        }
    }

    // 3. The script path and the pending header texts.
    std::free(scriptPath);
    scriptPath = nullptr;
    deleteOwned(pendingAuthenticate);
    deleteOwned(pendingLocation);
    deleteOwned(pendingCookies);
    deleteOwned(pendingContentType);

    // 4. Attachment names, session parameters, the mail tags' records.
    deleteOwned(attachmentNames);
    boundaryStack.clear();
    deleteOwned(sessionParams);
    pendingMailRecords.clear();
    deleteAllLoopStates(this);

    // 5. The HTTP client of a kelhttp block and the query debug list.
    if (httpClient != nullptr && httpClientRelease != nullptr)
        httpClientRelease(httpClient);
    httpClient = nullptr;
    deleteOwned(queryDebugList);

    // 6. Parameter maps and the kelError settings.
    deleteOwned(outgoingParams);
    deleteOwned(customTagParams);
    std::free(errorTemplate);
    errorTemplate = nullptr;
    std::free(errorMailAddress);
    errorMailAddress = nullptr;

    // 7. Both scopes, with every member.
    localScope.clear();
    systemScope.clear();

    // 8. A root's mailbox claims, whatever ended the request: after the
    // scopes, so the sessions of its mailbox objects have ended (QUIT,
    // LOGOUT) before a request waiting for the mail box logs in.
    if (!isChild && holdsMailboxClaims && mailboxClaimsRelease != nullptr)
        mailboxClaimsRelease(threadId);

    // 9. The compiled scripts whose subroutines were in reach.
    for (CachedScriptRef* ref : subroutineSets)
        delete ref;
    subroutineSets.clear();

    // 10. A native library that still holds the native-call lock.
    if (nativeLibraryActive)
        nativeUnlock(this);

    // 11. The remaining maps and texts go with the members.
}

void initChildContext(CScriptContext* parent, CScriptContext* child, const char* scriptPath) {
    child->output = parent->output;
    child->transactionOwner = parent->transactionOwner;
    child->root = parent->root;
    child->logId = parent->logId;
    child->threadId = parent->threadId;
    child->caller = parent;
    child->currentScript = scriptPath != nullptr ? scriptPath : "";
    child->logicalDir = parent->logicalDir;
    child->documentRoot = parent->documentRoot;
    std::free(child->errorTemplate);
    child->errorTemplate = copyText(parent->errorTemplate);
    std::free(child->errorMailAddress);
    child->errorMailAddress = copyText(parent->errorMailAddress);
    child->isChild = 1;
    child->clientStateOn = parent->clientStateOn;
    child->clientName = parent->clientName;
    child->clientUcid = parent->clientUcid;
    child->clientTouchValue = parent->clientTouchValue;
    child->clientTouchPending = parent->clientTouchPending;
    child->formCounter = parent->formCounter;
}
