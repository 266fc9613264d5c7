/*
 * Runs script calls of other templates and subroutines, the return statement and custom tags. A
 * subroutine call first evaluates its new-process and URL slots: a URL with a host other than
 * localhost goes to the remote caller, while a local URL has its script loaded and its subroutines
 * registered at the front for this call only. Then the subroutine is looked up, its arguments are
 * bound, and it either starts as an asynchronous process or runs here with the header block held
 * back. A custom tag is looked up in the settings under the configuration mutex, its attributes
 * are bound into a fresh per-tag map, and it is dispatched to a CFX library or a native function.
 */
#include "server/executors/sub_exec.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>

#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/call.h"
#include "server/compiler/opcodes/groups.h"
#include "server/compiler/opcodes/sub.h"
#include "server/compiler/opcodes/sub_call.h"
#include "server/compiler/opcodes/user_tag.h"
#include "server/core/cgi_class.h"
#include "server/core/cgi_class_bk.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/base/log_safe_text.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/custom_tag_settings.h"
#include "server/runtime/cfx_host.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/call_binders.h"
#include "server/runtime/control_flow.h"
#include "server/executors/try_exec.h"
#include "server/executors/include_exec.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/native_library.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/param_map.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/script_nesting.h"
#include "server/runtime/syntax_page.h"
#include "server/xml/remote_call_client.h"

namespace {

// The subroutine set a URL call registers at the front for the call alone.
class TemporarySet {
public:
    explicit TemporarySet(CScriptContext* context) : context_(context) {}
    ~TemporarySet() { remove(); }
    TemporarySet(const TemporarySet&) = delete;
    TemporarySet& operator=(const TemporarySet&) = delete;

    // registerSubroutines may add no set. Comparing the list's size before and after tells whether
    // the front entry is the new one, so an older set is never taken, and later deleted, by
    // mistake.
    void registerAtFront(CachedScript* script) {
        size_t before = context_->subroutineSets.size();
        registerSubroutines(context_, script, 1);
        if (context_->subroutineSets.size() > before)
            set_ = context_->subroutineSets.front();
    }
    // Only the set this object registered is erased from the list and deleted. Calling remove
    // again, or with nothing registered, does nothing, so the destructor can always call it.
    void remove() {
        if (set_ == nullptr)
            return;
        auto& sets = context_->subroutineSets;
        for (auto it = sets.begin(); it != sets.end(); ++it) {
            if (*it == set_) {
                sets.erase(it);
                break;
            }
        }
        delete set_;
        set_ = nullptr;
    }

private:
    CScriptContext* context_;
    CachedScriptRef* set_ = nullptr;
};

// Texts restored when a URL call's path resolution is over.
class SavedPlace {
public:
    explicit SavedPlace(CScriptContext* context)
        : context_(context),
          script_(context->currentScript),
          logicalDir_(context->logicalDir),
          documentRoot_(context->documentRoot) {}
    ~SavedPlace() {
        context_->currentScript = script_;
        context_->logicalDir = logicalDir_;
        context_->documentRoot = documentRoot_;
    }
    SavedPlace(const SavedPlace&) = delete;
    SavedPlace& operator=(const SavedPlace&) = delete;

private:
    CScriptContext* context_;
    vxstring script_;
    vxstring logicalDir_;
    vxstring documentRoot_;
};

// True when header output is being held back (a capture depth above zero) or the header block has
// already gone out. In either case default headers must not be written again before an error page.
bool callerHeadersHeldOrWritten(const cgiClass* request) {
    return request->captureDepth > 0 || request->headersWritten;
}

// Loads the script a local URL names and registers its subroutines at the
// front for this call. 0 when it cannot be had (reported: 10220, or the
// syntax-error page).
int loadUrlScript(CScriptContext* context, const char* localPath, CachedScriptRef& script,
                  TemporarySet& set) {
    vxstring physical;
    CompileStatus status;
    status.listingCharset = htmlCharsetOf(context->output);
    int loaded;
    {
        // findTemplatePath may rewrite the context's current script, logical directory and
        // document root. This block ends before the set is registered, so those texts, including
        // the one set for the error page, are back to the caller's by then.
        SavedPlace saved(context);
        findTemplatePath(context, localPath, physical, 1);
        // The compiled script is asked for only when a physical path was found; an empty path
        // counts as not loaded.
        loaded = !physical.empty() && acquireCompiledScript(status, 0, physical, script, 0);
        if (!loaded) {
            // The error page names the script that could not be had.
            context->currentScript = physical.empty() ? vxstring(localPath) : physical;
            cgiClass* request = context->output;
            if (request != nullptr && !callerHeadersHeldOrWritten(request))
                writeDefaultHeaders(context);
            if (!status.errorFile.empty()) {
                writeSyntaxErrorPage(context, context->currentScript, status.errorFile.c_str());
                // The compiler's error file is only needed to build the syntax-error page, so it
                // is removed once that page is written.
                removeFile(status.errorFile.c_str());
            } else if (status.openError != 0) {
                reportUnopenedFile(context, context->currentScript, status.openError);
            } else {
                raiseScriptError(context, ErrorCode::FILE_NOT_FOUND, request, nullptr, 0);
            }
        }
    }
    if (!loaded)
        return 0;
    set.registerAtFront(script.get());
    // The capture depth rises by the number of header statements the loaded script holds.
    if (context->output != nullptr)
        context->output->captureDepth += script->headerStatementCount;
    return 1;
}

// A synchronous call holds the header block back while it runs, so header
// statements inside it cannot send the block before the call is over.
int runSubroutineHoldingHeaders(CScriptContext* context, Instruction* body, const char* path) {
    cgiClass* request = context->output;
    if (request == nullptr)
        return runSubroutine(context, body, path);
    const int before = request->captureDepth;
    struct Hold {
        cgiClass* request;
        int before;
        // Runs however runSubroutine ends, including a thrown return, so the depth raised on entry
        // is always lowered again. It is lowered only while above zero, so it never goes negative.
        ~Hold() {
            if (request->captureDepth > 0)
                request->captureDepth -= 1;
            // Raised from 0 after the block went out: what the call wrote
            // was held back and goes out now, in order.
            if (before == 0 && request->captureDepth == 0 && request->headersWritten) {
                request->flushOutputChunks();
                request->freeOutputChunks();
            }
        }
    } hold{request, before};
    request->captureDepth += 1;
    return runSubroutine(context, body, path);
}

}  // namespace

int isRemoteUrl(CScriptContext*, const char* url, vxstring& localPath) {
    localPath.clear();
    if (url == nullptr)
        return 0;
    const char* scheme = std::strstr(url, "://");
    if (scheme == nullptr) {
        localPath = url;
        return 0;
    }
    const char* host = scheme + 3;
    if (strncasecmp(host, "localhost", 9) != 0)
        return 1;
    if (const char* equals = std::strchr(scheme, '=')) {
        localPath = equals + 1;
    } else if (const char* slash = std::strchr(host, '/')) {
        localPath = slash;
    }
    return 0;
}

// ---------------------------------------------------------------- executors

int execKelCall(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    // A malformed instruction without its fixed slots fails the tag before anything is evaluated.
    if (instruction->slots == nullptr || instruction->slotCount < CallSlot::FixedCount)
        return 0;
    CScriptValue script;
    if (!evaluateExpression(context, instruction->slots[CallSlot::Script], script))
        return 0;
    vxstring name(script.asCString());
    OutgoingParams params(context);
    if (params.get() == nullptr)
        return 0;
    // Every slot after the fixed ones is a name=value attribute passed to the called template.
    if (!bindCallAttributes(context, params.get(), instruction->slots + CallSlot::ParamCount,
                            instruction->slotCount - CallSlot::ParamCount))
        return 0;
    return runTemplateInChildContext(context, name);
}

int execKelSubCall(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    if (instruction->slots == nullptr || instruction->slotCount < SubCallSlot::FixedCount)
        return 0;
    ExprNode** slots = instruction->slots;
    CScriptValue newProcessValue;
    // Starts at 0, so the call runs synchronously unless the new-process slot evaluates to
    // non-zero.
    newProcessValue.setInt(0);
    if (!evaluateExpression(context, slots[SubCallSlot::NewProcess], newProcessValue))
        return 0;
    CScriptValue url;
    if (!evaluateExpression(context, slots[SubCallSlot::Url], url))
        return 0;
    const int newProcess = newProcessValue.asInt();

    CachedScriptRef urlScript;
    TemporarySet temporary(context);
    // A missing or empty URL skips loading, and the subroutine is looked up only among the sets
    // already registered.
    if (slots[SubCallSlot::Url] != nullptr && !url.asString().empty()) {
        vxstring urlText(url.asCString());
        vxstring localPath;
        if (isRemoteUrl(context, urlText, localPath))
            return callRemoteSubroutine(context, slots, instruction->slotCount, newProcess,
                                        urlText);
        // A local URL that yields an empty path loads nothing and falls through to the ordinary
        // lookup.
        if (!localPath.empty() && !loadUrlScript(context, localPath, urlScript, temporary))
            return 0;
    }

    ExprNode* nameSlot = slots[SubCallSlot::Name];
    // The subroutine name is the slot's literal text, not an evaluated expression. A missing slot
    // looks up the empty name.
    vxstring name(nameSlot != nullptr ? static_cast<const char*>(nameSlot->text) : "");
    Instruction* definition = nullptr;
    vxstring scriptPath;
    if (!findSubroutine(context, name, definition, scriptPath)) {
        reportCallFailure(context, ErrorCode::SUBROUTINE_NOT_FOUND,
                          "Error: Can not find Subroutine ", name, "!");
        return 0;
    }

    OutgoingParams params(context);
    if (params.get() == nullptr)
        return 0;
    // Call arguments are matched against the parameter slots of the found definition. The
    // new-process flag is passed along so the binder knows the values go to a separate process.
    if (!bindSubroutineArgs(context, name, params.get(), slots + SubCallSlot::ParamCount,
                            instruction->slotCount - SubCallSlot::ParamCount,
                            definition->slots + SubSlot::ParamCount,
                            definition->slotCount - SubSlot::ParamCount, newProcess != 0))
        return 0;
    // Returns once the subroutine is started. The temporary set from a URL is still removed when
    // this function returns.
    if (newProcess != 0)
        return startAsyncSubroutine(context, definition->body, scriptPath);
    return runSubroutineHoldingHeaders(context, definition->body, scriptPath);
}

int execKelReturn(CScriptContext*, Instruction*, int, PrintLoopState*) {
    // Ends the running subroutine by unwinding. Guards such as the header hold above run their
    // destructors on the way out.
    throw KelReturnException();
}

// -------------------------------------------------------------- custom tags

namespace {

// The context's attribute map for one custom tag, deleted when the tag is
// done however it ends.
class AttributeMapScope {
public:
    explicit AttributeMapScope(CScriptContext* context) : context_(context) {
        // Any map left from an earlier tag is deleted first, so each tag starts with an empty
        // attribute map.
        delete context_->customTagParams;
        context_->customTagParams = new ParamMap;
    }
    ~AttributeMapScope() {
        delete context_->customTagParams;
        context_->customTagParams = nullptr;
    }
    AttributeMapScope(const AttributeMapScope&) = delete;
    AttributeMapScope& operator=(const AttributeMapScope&) = delete;

private:
    CScriptContext* context_;
};

}  // namespace

int findCustomTag(CScriptContext*, const char* name, CustomTagEntry& out) {
    if (name == nullptr)
        return 0;
    // The configuration mutex is held while the tag list is scanned. The matching entry is copied
    // out so it can be used after the lock is released.
    std::lock_guard<ProcessMutex> guard(configMutex);
    for (const CustomTagEntry& entry : customTagSettings.customTags) {
        // Tag names are matched regardless of letter case, and the first match in the list wins.
        if (strcasecmp(entry.tagName.c_str(), name) == 0) {
            out = entry;
            return 1;
        }
    }
    return 0;
}

int execCustomTagCall(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    if (instruction->slots == nullptr || instruction->slotCount < UserTagSlot::FixedCount ||
        instruction->slots[UserTagSlot::TagName] == nullptr)
        return 0;
    CustomTagEntry entry;
    // An unregistered name stops the page.
    if (!findCustomTag(context, instruction->slots[UserTagSlot::TagName]->text, entry))
        return 0;
    // The map is deleted when this function returns, whether the tag succeeds, fails or throws.
    AttributeMapScope attributes(context);
    if (!bindCallAttributes(context, context->customTagParams,
                            instruction->slots + UserTagSlot::ParamCount,
                            instruction->slotCount - UserTagSlot::ParamCount))
        return 0;
    // A CFX tag needs both a library path and the cfx flag. With no function name it calls the
    // procedure "ProcessTagRequest".
    if (!entry.libraryPath.empty() && entry.cfx != 0) {
        const char* procedure =
            entry.functionName.empty() ? "ProcessTagRequest" : entry.functionName.c_str();
        return runCfxCustomTag(context, procedure, entry.libraryPath.c_str(), context->output);
    }
    if (!entry.libraryPath.empty() && !entry.functionName.empty())
        return callNativeFunction(context, entry.functionName.c_str(), entry.libraryPath.c_str(),
                                  context->output);
    // An entry with no library path, or a non-CFX entry without a function name, is reported as an
    // unknown custom tag.
    raiseScriptError(context, ErrorCode::UNKNOWN_CUSTOM_TAG, context->output, nullptr, 0);
    return 0;
}
