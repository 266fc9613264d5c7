// The executors of keleval, kelrunscript and kelinirefresh; the parsers are
// in compiler/tags/eval_tags.cpp.
#include "server/builtins/admin_builtins.h"
#include "server/compiler/instruction.h"
#include "server/core/base/log.h"
#include "server/compiler/opcodes/eval.h"
#include "server/compiler/opcodes/ini_refresh.h"
#include "server/compiler/opcodes/run_script.h"
#include "server/core/base/script_value.h"
#include "server/core/reload.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/exec_slots.h"
#include "server/runtime/paths.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "server/executors/include_exec.h"
#include "server/runtime/variables.h"

using exec_slots::slotText;

// ScriptVar is used over ScriptFile, and with neither the tag fails. An empty script text or file
// name runs nothing and still sets Ret to 1. Otherwise Ret is 1 when the run returned nonzero and
// 0 if it did not. A failed evaluation returns 0 before Ret is touched.
int execKelRunScript(CScriptContext* context, Instruction* instruction, int printLoop,
                     PrintLoopState* loopState) {
    ExprNode* scriptVar = instructionSlot(instruction, RunScriptSlot::ScriptVar);
    ExprNode* scriptFile = instructionSlot(instruction, RunScriptSlot::ScriptFile);
    int outcome = 1;
    if (scriptVar != nullptr) {
        CScriptValue source;
        if (!evaluateExpression(context, scriptVar, source))
            return 0;
        vxstring text(source.asCString());
        if (!text.empty())
            outcome = runScriptText(context, text, printLoop, loopState) != 0 ? 1 : 0;
    } else if (scriptFile != nullptr) {
        CScriptValue file;
        if (!evaluateExpression(context, scriptFile, file))
            return 0;
        vxstring name(file.asCString());
        // The named file runs as a template in this same context, at the context's current
        // print-loop depth.
        if (!name.empty())
            outcome = runTemplateInContext(context, name, context->printLoopDepth, printLoop,
                                           loopState) != 0
                          ? 1
                          : 0;
    } else {
        return 0;
    }
    assignVariableInt(context, instructionSlot(instruction, RunScriptSlot::Ret), outcome);
    return 1;
}

// CodeVar is used over CodeFile. The code is either that value's text or the whole contents of the
// named file. It is then evaluated as one expression, and its value goes to Ret. Any evaluation,
// resolution or read failure returns 0 and leaves Ret unset.
int execKelEval(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                PrintLoopState* /*loopState*/) {
    ExprNode* codeVar = instructionSlot(instruction, EvalSlot::CodeVar);
    ExprNode* codeFile = instructionSlot(instruction, EvalSlot::CodeFile);
    vxstring code;
    if (codeVar != nullptr) {
        CScriptValue value;
        if (!evaluateExpression(context, codeVar, value))
            return 0;
        code = value.asCString();
    } else if (codeFile != nullptr) {
        CScriptValue value;
        if (!evaluateExpression(context, codeFile, value))
            return 0;
        vxstring name(value.asCString());
        // FILENAME is set so that errors from resolving or reading carry the name. It is removed
        // only after the read succeeds.
        setErrorFieldText(context, PredefinedName::FILENAME, name, 0);
        vxstring physical;
        // The file needs read ("r") access on its resolved path, and the request's output is
        // passed along for reporting.
        if (!resolveFilePath(context, name, physical, "r", nullptr, context->output))
            return 0;
        if (!readWholeFile(context, physical, code))
            return 0;
        removeErrorField(context, PredefinedName::FILENAME);
    } else {
        return 0;
    }
    quoteMessageText(context, code);
    CScriptValue result;
    if (!evaluateExpressionText(context, code, result))
        return 0;
    assignVariable(context, instructionSlot(instruction, EvalSlot::Ret), result);
    return 1;
}

// A wrong administrator password is logged without the given text and
// raises 10710; the page goes on either way. Otherwise the configuration is
// reloaded once this request is the only busy one.
int execKelIniRefresh(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                      PrintLoopState* /*loopState*/) {
    vxstring password;
    // A failed evaluation of the password stops the page (0). A wrong password does not.
    if (!slotText(context, instruction, IniRefreshSlot::Password, password))
        return 0;
    if (adminPasswordRefused(context, password)) {
        // The attempt is logged, never the text that was tried.
        add_log_file(static_cast<int>(context->logId), LOG_LEVEL_ERROR,
                     "Error: Wrong Admin Password, KelTag KelRefresh failed\n");
        raiseScriptError(context, ErrorCode::RELOAD_PASSWORD, context->output, nullptr, 0);
        return 1;
    }
    reloadWhenIdle(1);
    return 1;
}
