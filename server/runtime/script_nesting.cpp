/*
 * Keeps two nesting counts on a script context. The first is a per-file include count in the
 * context's recursionCounts map, bounded by MaxScriptRecursion. The second is a per-request run
 * count kept on the root context, bounded by kMaxScriptNesting plus a reserve. Enter calls count
 * before a run and leave calls undo them; ScriptRunGuard pairs the run calls over its lifetime and
 * leaves only when it was admitted. A refusal by the cap sets an overflow mark on the root that
 * stays until the outermost admitted run leaves, so every run still open can see it.
 */
#include "server/runtime/script_nesting.h"

#include <string>

#include "server/core/settings/script_settings.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"

int enterInclude(CScriptContext* context, const char* resolvedPath) {
    const int limit = scriptSettings.MaxScriptRecursion;
    if (limit < 0 || context == nullptr)
        return 1;
    // A null path counts under the empty key. The count rises even past the limit, so leaveInclude
    // must follow a refusal too. Example: with limit 2, the third nested include of one file makes
    // the count 3 and gives 0.
    int& count = context->recursionCounts[resolvedPath != nullptr ? resolvedPath : ""];
    ++count;
    return count <= limit ? 1 : 0;
}

void leaveInclude(CScriptContext* context, const char* resolvedPath) {
    if (scriptSettings.MaxScriptRecursion < 0 || context == nullptr)
        return;
    auto entry = context->recursionCounts.find(resolvedPath != nullptr ? resolvedPath : "");
    if (entry == context->recursionCounts.end())
        return;
    // Erasing at zero keeps only files with open includes in the map.
    if (--entry->second <= 0)
        context->recursionCounts.erase(entry);
}

int enterScriptRun(CScriptContext* context, int reserve) {
    if (context == nullptr)
        return 0;
    CScriptContext* root = context->rootContext();
    if (reserve < 0)
        reserve = 0;
    // Example: with reserve 1, counts 0 to 100 admit a run, so 101 nested runs fit; at 101 the
    // next one is refused.
    if (root->nestedScriptRuns >= kMaxScriptNesting + reserve) {
        // The mark is set before the raise, which may throw.
        root->scriptNestingOverflow = 1;
        raiseScriptError(context, ErrorCode::NESTING_TOO_DEEP, nullptr, nullptr, 0);
        return 0;
    }
    // A refused run adds nothing, so no leaveScriptRun may follow it.
    ++root->nestedScriptRuns;
    return 1;
}

void leaveScriptRun(CScriptContext* context) {
    if (context == nullptr)
        return;
    CScriptContext* root = context->rootContext();
    if (root->nestedScriptRuns > 0)
        --root->nestedScriptRuns;
    // Clearing only at zero keeps the mark set while the nest unwinds.
    if (root->nestedScriptRuns == 0)
        root->scriptNestingOverflow = 0;
}

int scriptRunDepth(const CScriptContext* context) {
    return context != nullptr ? context->rootContext()->nestedScriptRuns : 0;
}

int scriptNestingOverflowed(const CScriptContext* context) {
    return context != nullptr && context->rootContext()->scriptNestingOverflow ? 1 : 0;
}

ScriptRunGuard::ScriptRunGuard(CScriptContext* context, int reserve)
    : context_(context), admitted_(enterScriptRun(context, reserve) != 0) {}

ScriptRunGuard::~ScriptRunGuard() {
    if (admitted_)
        leaveScriptRun(context_);
}
