/*
 * Runs other script code inside the caller's own context: templates, included files and compiled
 * text. Each run first takes a ScriptRunGuard against the request cap; includes also hold an
 * IncludeCount for the resolved file. RunPlaceRestore snapshots the current script, document root,
 * print-loop depth, current instruction and, with EnableRelativePath, the logical directory, then
 * writes them back in its destructor. After a run, a guard that reports overflow turns the result
 * into 0, so the whole nest fails together.
 */
#include "server/runtime/script_runs.h"

#include <string>

#include "server/compiler/compile_text.h"
#include "server/compiler/instruction.h"
#include "server/core/cgi_class.h"
#include "server/core/base/file_utils.h"
#include "server/core/settings/script_settings.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/runtime/script_nesting.h"
#include "server/runtime/syntax_page.h"
#include "server/runtime/variables.h"

namespace {

// The texts a run of another script changes on the context, put back on
// every way out (a script exception or a control-flow jump included).
class RunPlaceRestore {
public:
    // The setting is read once, so the destructor restores the logical directory only when it was
    // saved.
    explicit RunPlaceRestore(CScriptContext* context)
        : context_(context),
          withLogicalDir_(scriptSettings.EnableRelativePath != 0),
          currentScript_(context->currentScript),
          documentRoot_(context->documentRoot),
          printLoopDepth_(context->printLoopDepth),
          instruction_(context->currentInstruction) {
        if (withLogicalDir_)
            logicalDir_ = context->logicalDir;
    }
    ~RunPlaceRestore() {
        context_->currentScript = currentScript_;
        context_->documentRoot = documentRoot_;
        context_->printLoopDepth = printLoopDepth_;
        context_->currentInstruction = instruction_;
        if (withLogicalDir_)
            context_->logicalDir = logicalDir_;
    }
    RunPlaceRestore(const RunPlaceRestore&) = delete;
    RunPlaceRestore& operator=(const RunPlaceRestore&) = delete;

    // includeScript puts currentScript back from here before recording PARENTSCRIPT.
    const vxstring& savedScript() const { return currentScript_; }

private:
    CScriptContext* context_;
    bool withLogicalDir_;
    vxstring currentScript_;
    vxstring documentRoot_;
    vxstring logicalDir_;
    int printLoopDepth_;
    // The tag that started the run: an error its executor raises afterwards
    // reports that tag, and never reads code the run has since released.
    Instruction* instruction_;
};

// Runs the script a name was resolved to. A name that resolved to nothing
// is a script that is not there, named as written; an empty one names no
// script at all (10000).
int runResolvedScript(CScriptContext* context, const char* name, const vxstring& physical,
                      int printLoop, PrintLoopState* loopState) {
    // An empty resolved path with a non-empty name is reported as unresolved; an empty name still
    // goes to loadAndRunScript.
    if (physical.length() == 0 && name != nullptr && name[0] != '\0')
        return reportUnresolvedScript(context, name);
    return loadAndRunScript(context, 0, physical, 0, printLoop, loopState);
}

int runTemplate(CScriptContext* context, const char* templateName, int printLoopDepth,
                int printLoop, PrintLoopState* loopState, int reserve) {
    // The guard is built before the restore, so the place is restored before the run count is
    // left.
    ScriptRunGuard nesting(context, reserve);
    if (!nesting.admitted())
        return 0;
    RunPlaceRestore restore(context);
    vxstring physical;
    findTemplatePath(context, templateName != nullptr ? templateName : "", physical, 1);
    context->currentScript = physical;
    context->printLoopDepth = printLoopDepth;
    int result = runResolvedScript(context, templateName, physical, printLoop, loopState);
    // Even a successful run fails when a run nested inside it hit the cap.
    if (nesting.overflowed())
        return 0;
    return result;
}

// One inclusion counted in recursionCounts for as long as it lives.
class IncludeCount {
public:
    IncludeCount(CScriptContext* context, const vxstring& path)
        : context_(context), path_(path), allowed_(enterInclude(context, path) != 0) {}
    // Leaves on every way out, also after a refusal, since enterInclude counted that one too.
    ~IncludeCount() { leaveInclude(context_, path_); }
    IncludeCount(const IncludeCount&) = delete;
    IncludeCount& operator=(const IncludeCount&) = delete;
    bool allowed() const { return allowed_; }

private:
    CScriptContext* context_;
    vxstring path_;
    bool allowed_;
};

void markParentScript(CScriptContext* context, const vxstring& includingScript) {
    // Only a field without a value is set, so while failures unwind the innermost including script
    // stays recorded.
    setErrorFieldIfAbsent(context, PredefinedName::PARENTSCRIPT, includingScript, 0);
}

}  // namespace

int runTemplateInContext(CScriptContext* context, const char* templateName, int printLoopDepth,
                         int printLoop, PrintLoopState* loopState) {
    return runTemplate(context, templateName, printLoopDepth, printLoop, loopState, 0);
}

int runErrorTemplateInContext(CScriptContext* context, const char* templateName) {
    // The error template runs at the context's own print-loop depth, outside any print loop.
    return runTemplate(context, templateName, context->printLoopDepth, 0, nullptr,
                       kErrorTemplateNestingReserve);
}

int includeScript(CScriptContext* context, const char* name, int printLoopDepth, int printLoop,
                  PrintLoopState* loopState) {
    // Declared first, so it is destroyed last, after both counters.
    RunPlaceRestore restore(context);
    vxstring physical;
    findTemplatePath(context, name != nullptr ? name : "", physical, 1);

    // The per-file limit is checked before the request cap; a refusal here raises 12141 against
    // the request output.
    IncludeCount inclusion(context, physical);
    if (!inclusion.allowed()) {
        raiseScriptError(context, ErrorCode::NESTING_TOO_DEEP, context->output, nullptr, 0);
        return 0;
    }
    ScriptRunGuard nesting(context);
    if (!nesting.admitted())
        return 0;

    context->currentScript = physical;
    context->printLoopDepth = printLoopDepth;
    int result = 0;
    try {
        result = runResolvedScript(context, name, physical, printLoop, loopState);
    } catch (const ZarvThrowedException&) {
        context->currentScript = restore.savedScript();
        markParentScript(context, restore.savedScript());
        throw;
    }
    if (nesting.overflowed())
        result = 0;
    context->currentScript = restore.savedScript();
    // Only a failed include marks PARENTSCRIPT.
    if (result == 0)
        markParentScript(context, restore.savedScript());
    return result;
}

int runScriptText(CScriptContext* context, const char* text, int printLoop,
                  PrintLoopState* loopState) {
    ScriptRunGuard nesting(context);
    if (!nesting.admitted())
        return 0;
    CompiledText compiled;
    // A null text compiles as empty. The compiled header statements raise captureDepth only when
    // there is an output.
    if (compileScriptText(text != nullptr ? text : "", compiled, htmlCharsetOf(context->output))) {
        if (context->output != nullptr)
            context->output->captureDepth += compiled.headerStatementCount;
        // The text's code is freed on return: the context must point at the
        // calling tag again before anything can raise an error on it.
        struct InstructionRestore {
            CScriptContext* context;
            Instruction* saved;
            ~InstructionRestore() { context->currentInstruction = saved; }
        } restore{context, context->currentInstruction};
        int result = executeInstructions(context, compiled.code, printLoop, loopState);
        return nesting.overflowed() ? 0 : result;
    }
    // Without an error file, a failed compile just gives 0; otherwise the page is shown and the
    // file removed.
    if (!compiled.errorFile.empty()) {
        writeSyntaxErrorPage(context, nullptr, compiled.errorFile.c_str());
        removeFile(compiled.errorFile.c_str());
    }
    return 0;
}
