#include "server/runtime/tags/sub_exec.h"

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
#include "server/objects/cfx_host.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/call_binders.h"
#include "server/runtime/control_flow.h"
#include "server/runtime/tags/try_exec.h"
#include "server/runtime/tags/include_exec.h"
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

// The slot of an instruction, or null when the instruction has fewer.
const char* clientAddressOf(const CScriptContext* context) {
    return context->output != nullptr ? static_cast<const char*>(context->output->clientAddress)
                                      : "";
}

// What a called template or subroutine hands back to its caller: the form
// counter, the stop after an error it showed, its mail box claims, the
// client script libraries it wrote first and its client-side validation code.
void handBack(CScriptContext* parent, const CScriptContext* child) {
    parent->formCounter = child->formCounter;
    // An error shown inside the call stops the whole request: the call then
    // fails in the caller as well, which must not report it a second time.
    if (child->stopRequested)
        parent->stopRequested = 1;
    if (child->holdsMailboxClaims) {
        parent->holdsMailboxClaims = 1;
        parent->mailboxClaimsRelease = child->mailboxClaimsRelease;
    }
    for (int group = 0; group < 4; ++group) {
        if (parent->scriptLibraryFlags[group] == 0)
            parent->scriptLibraryFlags[group] = child->scriptLibraryFlags[group];
    }
    parent->validationCode += child->validationCode;
}

// The subroutine set a URL call registers at the front for the call alone.
class TemporarySet {
public:
    explicit TemporarySet(CScriptContext* context) : context_(context) {}
    ~TemporarySet() { remove(); }
    TemporarySet(const TemporarySet&) = delete;
    TemporarySet& operator=(const TemporarySet&) = delete;

    void registerAtFront(CachedScript* script) {
        size_t before = context_->subroutineSets.size();
        registerSubroutines(context_, script, 1);
        if (context_->subroutineSets.size() > before)
            set_ = context_->subroutineSets.front();
    }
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
    int loaded;
    {
        SavedPlace saved(context);
        findTemplatePath(context, localPath, physical, 1);
        loaded = !physical.empty() && acquireCompiledScript(status, 0, physical, script, 0);
        if (!loaded) {
            // The error page names the script that could not be had.
            context->currentScript = physical.empty() ? vxstring(localPath) : physical;
            cgiClass* request = context->output;
            if (request != nullptr && !callerHeadersHeldOrWritten(request))
                writeDefaultHeaders(context);
            if (!status.errorFile.empty()) {
                writeSyntaxErrorPage(context, context->currentScript, status.errorFile.c_str());
                removeFile(status.errorFile.c_str());
            } else {
                raiseScriptError(context, ErrorCode::FILE_NOT_FOUND, request, nullptr, 0);
            }
        }
    }
    if (!loaded)
        return 0;
    set.registerAtFront(script.get());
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

// ---------------------------------------------------------------- async

struct AsyncRecord {
    Instruction* body;
    CScriptContext* context;
    std::function<void()> onEnd;
};

// A text copy sharing no buffer with its source: texts handed to another
// thread must not share the unlocked share count.
void copyUnshared(const vxstring& from, vxstring& to) {
    to.clear();
    to.append(from.GetBufferPtr(), from.length());
}

void copyVarMap(const CgiVarMap& from, CgiVarMap& to) {
    for (const auto& entry : from) {
        vxstring name;
        vxstring value;
        copyUnshared(entry.first, name);
        copyUnshared(entry.second, value);
        to[name] = value;
    }
}

void copyNameList(const NameList& from, NameList& to) {
    for (const vxstring& name : from) {
        to.emplace_back();
        copyUnshared(name, to.back());
    }
}

// The caller's request variables, uploads included, for the background
// request object.
void copyRequestVariableMaps(const cgiClass* from, cgiClass* to) {
    if (from == nullptr || to == nullptr)
        return;
    copyVarMap(from->cgiVars, to->cgiVars);
    copyVarMap(from->urlVars, to->urlVars);
    copyVarMap(from->formVars, to->formVars);
    copyVarMap(from->cookies, to->cookies);
    copyNameList(from->formOrder, to->formOrder);
    copyNameList(from->uploadOrder, to->uploadOrder);
    for (const auto& entry : from->uploads) {
        vxstring name;
        UploadEntry upload;
        copyUnshared(entry.first, name);
        copyUnshared(entry.second.clientName, upload.clientName);
        copyUnshared(entry.second.serverPath, upload.serverPath);
        to->uploads[name] = upload;
    }
    // The background run may read the uploads after the caller's request has
    // ended: the files stay until both have let go of them.
    to->tempFiles = from->tempFiles;
    copyUnshared(from->clientAddress, to->clientAddress);
}

// Writes a pending header block into the discarded output, so that the run
// ends as a page would.
void flushHeadersIfPending(CScriptContext* context) {
    cgiClass* request = context->output;
    if (request != nullptr && request->captureDepth != 0) {
        request->captureDepth = 0;
        flushPendingHeaders(context, nullptr);
    }
}

void runAsyncBody(AsyncRecord* record) {
    CScriptContext* context = record->context;
    unsigned long thread = static_cast<unsigned long>(currentThreadId());
    context->output->threadId = thread;
    context->threadId = thread;
    context->logId = static_cast<uint32_t>(thread);
    vxstring path(static_cast<const char*>(context->currentScript));
    try {
        runSubroutine(context, record->body, path);
    } catch (ZarvThrowedException& thrown) {
        flushHeadersIfPending(context);
        ZarvThrowed::showAsError(context, thrown);
    } catch (KelAbortException* abort) {
        delete abort;
        flushHeadersIfPending(context);
    } catch (KelForException* exit) {
        delete exit;
    } catch (KelWhileException* exit) {
        delete exit;
    }
}

}  // namespace

void reportCallFailure(CScriptContext* context, ErrorCode code, const char* before,
                       const char* name, const char* after) {
    // The name may come from outside (a remote caller's body, a form
    // field), so it is logged in its safe form.
    vxstring message(before);
    message += "\"";
    message += logSafeText(name).c_str();
    message += "\"";
    message += after;
    add_module_log(LOG_LEVEL_ERROR, clientAddressOf(context), message);
    raiseScriptError(context, code, context->output, message, 0);
}

OutgoingParams::OutgoingParams(CScriptContext* context) : context_(context) {
    delete context_->outgoingParams;
    context_->outgoingParams = new (std::nothrow) ParamMap;
}

OutgoingParams::~OutgoingParams() {
    delete context_->outgoingParams;
    context_->outgoingParams = nullptr;
}

ParamMap* OutgoingParams::get() const {
    return context_->outgoingParams;
}

// ---------------------------------------------------------------- lookup

int findSubroutineInContext(CScriptContext* context, const char* name, Instruction*& definition,
                            vxstring& scriptPath) {
    if (context == nullptr || name == nullptr)
        return 0;
    for (CachedScriptRef* set : context->subroutineSets) {
        if (set == nullptr || set->get() == nullptr)
            continue;
        for (Instruction* sub = (*set)->subs; sub != nullptr; sub = sub->next) {
            ExprNode* subName = instructionSlot(sub, SubSlot::Name);
            if (sub->opcode != OP_SUB || subName == nullptr)
                continue;
            if (strcasecmp(subName->text, name) == 0) {
                definition = sub;
                scriptPath = (*set)->path.c_str();
                return 1;
            }
        }
    }
    return 0;
}

int findSubroutine(CScriptContext* context, const char* name, Instruction*& definition,
                   vxstring& scriptPath) {
    for (CScriptContext* where = context; where != nullptr; where = where->caller) {
        if (findSubroutineInContext(where, name, definition, scriptPath))
            return 1;
        if (where == where->root)
            break;
    }
    return 0;
}

// ---------------------------------------------------------------- binding

int bindSubroutineArgs(CScriptContext* context, const char* name, ParamMap* params,
                       ExprNode** callSlots, int callSlotCount, ExprNode** definitionSlots,
                       int definitionSlotCount, int copyValues) {
    if (params == nullptr || callSlots == nullptr || definitionSlots == nullptr ||
        callSlotCount < 1 || definitionSlotCount < 1)
        return 0;
    const int arguments = readSlotCount(callSlots[0]);
    const int parameterSlots = readSlotCount(definitionSlots[0]);
    // Counts the slot arrays cannot hold would read past them.
    if (arguments < 0 || parameterSlots < 0 || arguments > callSlotCount - 1 ||
        parameterSlots > definitionSlotCount - 1)
        return 0;
    if (parameterSlots != 2 * arguments) {
        reportCallFailure(context, ErrorCode::ARGUMENTS_MISMATCH,
                          "Error: The parameters used to call ", name,
                          " do not match the definition!");
        return 0;
    }
    for (int i = 0; i < arguments; ++i) {
        ExprNode* parameter = definitionSlots[1 + SubParamGroup::Size * i + SubParamGroup::Name];
        ExprNode* byRef = definitionSlots[1 + SubParamGroup::Size * i + SubParamGroup::ByRef];
        ExprNode* argument = callSlots[1 + i];
        if (parameter == nullptr)
            return 0;
        CScriptValue flag;
        flag.setInt(0);
        if (!evaluateExpression(context, byRef, flag))
            return 0;
        if (flag.asInt() != 0 && !copyValues) {
            if (!bindReferenceParam(context, params, parameter->text, argument))
                return 0;
            continue;
        }
        // A call on another thread may outlive the request and the compiled
        // script whose variable node a reference would name: it gets a copy
        // of the variable's value instead.
        if (flag.asInt() != 0 && !checkReferenceArgument(context, argument))
            return 0;
        CScriptValue value;
        if (!evaluateExpression(context, argument, value))
            return 0;
        // The subroutine works on its own copy of an object or an array, and a
        // call on another thread on copies that share nothing at all.
        if (copyValues || value.type() == VT_OBJECT || value.type() == VT_ARRAY) {
            CScriptValue copy;
            value.cloneTo(copy, 0);
            if (!bindValueParam(context, params, parameter->text, copy, 0))
                return 0;
            continue;
        }
        if (!bindValueParam(context, params, parameter->text, value, 0))
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- running

int runTemplateInChildContext(CScriptContext* parent, const char* templateName) {
    CScriptContext child;
    initChildContext(parent, &child, templateName);
    int result = runTemplateInContext(&child, templateName, child.printLoopDepth, 0, nullptr);
    handBack(parent, &child);
    return result;
}

int runSubroutine(CScriptContext* parent, Instruction* body, const char* scriptPath) {
    // Every nested run costs stack: a subroutine that calls itself without
    // end stops at the request's cap with 12141 instead of ending the server.
    ScriptRunGuard nesting(parent);
    if (!nesting.admitted())
        return 0;
    CScriptContext child;
    initChildContext(parent, &child, scriptPath);
    int result;
    try {
        result = executeInstructions(&child, body, 0, nullptr);
    } catch (KelReturnException&) {
        result = 1;
    } catch (KelReturnException* done) {
        delete done;
        result = 1;
    }
    handBack(parent, &child);
    // A run nested inside hit the cap: the whole nest unwinds as failed.
    if (nesting.overflowed())
        result = 0;
    return result;
}

void copySubroutineSets(CScriptContext* from, CScriptContext* to) {
    for (CScriptContext* where = from; where != nullptr; where = where->caller) {
        for (CachedScriptRef* set : where->subroutineSets) {
            if (set != nullptr && set->get() != nullptr)
                to->subroutineSets.push_back(new CachedScriptRef(set->get()));
        }
        if (where == where->root)
            break;
    }
}

int startAsyncSubroutine(CScriptContext* caller, Instruction* body, const char* scriptPath,
                         std::function<void()> onEnd) {
    std::unique_ptr<CScriptContext> context(new (std::nothrow) CScriptContext);
    if (!context)
        return 0;
    cgiClassBk* output = new (std::nothrow) cgiClassBk;
    if (output == nullptr)
        return 0;
    // Nothing the subroutine writes reaches any page.
    output->outputClosed = 1;
    context->output = output;
    context->currentScript.append(scriptPath, static_cast<int>(std::strlen(scriptPath)));
    copyUnshared(caller->logicalDir, context->logicalDir);
    copyUnshared(caller->documentRoot, context->documentRoot);
    // The background run may do no more than the script that started it.
    context->allowFileRead = caller->root->allowFileRead & caller->allowFileRead;
    context->allowFileWrite = caller->root->allowFileWrite & caller->allowFileWrite;
    context->allowRunProgram = caller->root->allowRunProgram & caller->allowRunProgram;
    context->allowReserved1 = caller->root->allowReserved1 & caller->allowReserved1;
    context->allowReserved2 = caller->root->allowReserved2 & caller->allowReserved2;

    context->outgoingParams = caller->outgoingParams;
    caller->outgoingParams = nullptr;
    copySubroutineSets(caller, context.get());
    copyRequestVariableMaps(caller->output, output);

    auto* record = new (std::nothrow) AsyncRecord{body, context.get(), std::move(onEnd)};
    if (record == nullptr)
        return 0;
    if (startDetachedThread(asyncSubroutineThread, record) == 0) {
        delete record;
        return 0;
    }
    context.release();  // the thread owns it now
    return 1;
}

void* asyncSubroutineThread(void* argument) {
    auto* record = static_cast<AsyncRecord*>(argument);
    // Nothing that happens in a background run may end the server.
    try {
        runAsyncBody(record);
    } catch (...) {
    }
    try {
        delete record->context;
    } catch (...) {
    }
    if (record->onEnd)
        record->onEnd();
    delete record;
    return nullptr;
}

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
    if (instruction->slots == nullptr || instruction->slotCount < CallSlot::FixedCount)
        return 0;
    CScriptValue script;
    if (!evaluateExpression(context, instruction->slots[CallSlot::Script], script))
        return 0;
    vxstring name(script.asCString());
    OutgoingParams params(context);
    if (params.get() == nullptr)
        return 0;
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
    newProcessValue.setInt(0);
    if (!evaluateExpression(context, slots[SubCallSlot::NewProcess], newProcessValue))
        return 0;
    CScriptValue url;
    if (!evaluateExpression(context, slots[SubCallSlot::Url], url))
        return 0;
    const int newProcess = newProcessValue.asInt();

    CachedScriptRef urlScript;
    TemporarySet temporary(context);
    if (slots[SubCallSlot::Url] != nullptr && !url.asString().empty()) {
        vxstring urlText(url.asCString());
        vxstring localPath;
        if (isRemoteUrl(context, urlText, localPath))
            return callRemoteSubroutine(context, slots, instruction->slotCount, newProcess,
                                        urlText);
        if (!localPath.empty() && !loadUrlScript(context, localPath, urlScript, temporary))
            return 0;
    }

    ExprNode* nameSlot = slots[SubCallSlot::Name];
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
    if (!bindSubroutineArgs(context, name, params.get(), slots + SubCallSlot::ParamCount,
                            instruction->slotCount - SubCallSlot::ParamCount,
                            definition->slots + SubSlot::ParamCount,
                            definition->slotCount - SubSlot::ParamCount, newProcess != 0))
        return 0;
    if (newProcess != 0)
        return startAsyncSubroutine(context, definition->body, scriptPath);
    return runSubroutineHoldingHeaders(context, definition->body, scriptPath);
}

int execKelReturn(CScriptContext*, Instruction*, int, PrintLoopState*) {
    throw KelReturnException();
}

// -------------------------------------------------------------- custom tags

namespace {

// The context's attribute map for one custom tag, deleted when the tag is
// done however it ends.
class AttributeMapScope {
public:
    explicit AttributeMapScope(CScriptContext* context) : context_(context) {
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
    std::lock_guard<ProcessMutex> guard(configMutex);
    for (const CustomTagEntry& entry : customTagSettings.customTags) {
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
    AttributeMapScope attributes(context);
    if (!bindCallAttributes(context, context->customTagParams,
                            instruction->slots + UserTagSlot::ParamCount,
                            instruction->slotCount - UserTagSlot::ParamCount))
        return 0;
    if (!entry.libraryPath.empty() && entry.cfx != 0) {
        const char* procedure =
            entry.functionName.empty() ? "ProcessTagRequest" : entry.functionName.c_str();
        return runCfxCustomTag(context, procedure, entry.libraryPath.c_str(), context->output);
    }
    if (!entry.libraryPath.empty() && !entry.functionName.empty())
        return callNativeFunction(context, entry.functionName.c_str(), entry.libraryPath.c_str(),
                                  context->output);
    raiseScriptError(context, ErrorCode::UNKNOWN_CUSTOM_TAG, context->output, nullptr, 0);
    return 0;
}
