/*
 * Runs a custom tag. The tag name in the instruction is looked up among the configured custom tags
 * under the configuration mutex, and the matching entry is copied out. The call's attributes are
 * then bound into a fresh customTagParams map on the context, and the entry is dispatched to the
 * CFX host or to a native function. AttributeMapScope ties that map's life to execCustomTagCall,
 * so the map is deleted however the call ends.
 */
#include "server/runtime/tags/custom_tag_exec.h"

#include <strings.h>

#include <mutex>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/core/base/process_locks.h"
#include "server/objects/cfx_host.h"
#include "server/runtime/call_binders.h"
#include "server/runtime/native_library.h"
#include "server/runtime/param_map.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

namespace {

// The context's attribute map for one custom tag, deleted when the tag is
// done however it ends.
class AttributeMapScope {
public:
    explicit AttributeMapScope(CScriptContext* context) : context_(context) {
        // Any map left on the context is deleted before the new one is made, so a tag run never
        // inherits attributes from an earlier one.
        delete context_->customTagParams;
        context_->customTagParams = new ParamMap;
    }
    ~AttributeMapScope() {
        delete context_->customTagParams;
        // Also runs when the call throws; the reset to null keeps a later delete from freeing the
        // same map again.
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
    // The lock covers only the scan and the copy; since `out` is a copy, it stays usable after the
    // lock is released.
    std::lock_guard<ProcessMutex> guard(configMutex);
    for (const CustomTagEntry& entry : serverConfig.customTags) {
        if (strcasecmp(entry.tagName.c_str(), name) == 0) {
            out = entry;
            return 1;
        }
    }
    return 0;
}

int execCustomTagCall(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    // A malformed instruction (no slots, fewer than the fixed ones, or no tag name) returns 0
    // without raising an error.
    if (instruction->slots == nullptr || instruction->slotCount < UserTagSlot::FixedCount ||
        instruction->slots[UserTagSlot::TagName] == nullptr)
        return 0;
    CustomTagEntry entry;
    // An unregistered name stops the page.
    if (!findCustomTag(context, instruction->slots[UserTagSlot::TagName]->text, entry))
        return 0;
    AttributeMapScope attributes(context);
    // The attributes start at the ParamCount slot, and everything from there to the end of the
    // slots is handed to the binder.
    if (!bindCallAttributes(context, context->customTagParams,
                            instruction->slots + UserTagSlot::ParamCount,
                            instruction->slotCount - UserTagSlot::ParamCount))
        return 0;
    // A CFX entry needs both a library path and the cfx flag; with no function name, the procedure
    // falls back to ProcessTagRequest.
    if (!entry.libraryPath.empty() && entry.cfx != 0) {
        const char* procedure =
            entry.functionName.empty() ? "ProcessTagRequest" : entry.functionName.c_str();
        return runCfxCustomTag(context, procedure, entry.libraryPath.c_str(), context->output);
    }
    // Here both a library path and a function name are required, so e.g. an entry with a library,
    // no function name and cfx 0 falls through to the error below.
    if (!entry.libraryPath.empty() && !entry.functionName.empty())
        return callNativeFunction(context, entry.functionName.c_str(), entry.libraryPath.c_str(),
                                  context->output);
    raiseScriptError(context, ErrorCode::UNKNOWN_CUSTOM_TAG, context->output, nullptr, 0);
    return 0;
}
