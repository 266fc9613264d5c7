#include "server/runtime/subroutines.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "server/compiler/expr_node.h"
#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/groups.h"
#include "server/compiler/opcodes/sub.h"
#include "server/core/cgi_class.h"
#include "server/core/cgi_class_bk.h"
#include "server/core/base/log.h"
#include "server/core/base/log_safe_text.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/runtime/cached_script_ref.h"
#include "server/runtime/call_binders.h"
#include "server/runtime/control_flow.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/param_map.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/script_nesting.h"
#include "server/runtime/script_runs.h"
#include "server/runtime/thrown_exceptions.h"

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
