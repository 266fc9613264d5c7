/*
 * Runs three administrative tags. Each evaluates its attribute slots through evaluateExpression
 * and returns 0 at the first slot that fails. execKelCheck discards the values it evaluates and
 * stores 1 in its Ret slot. execKelSessionParam passes the name and pass-by texts to
 * addSessionParam. execKelError swaps the context's owned error template and error mail address
 * for fresh copies through replaceText.
 */
#include "server/runtime/admin_exec.h"

#include <cstdlib>
#include <cstring>

#include "server/compiler/instruction.h"
#include "server/core/script_value.h"
#include "server/runtime/script_context.h"
#include "server/runtime/session_params.h"
#include "server/runtime/variables.h"

namespace {

// Replaces an owned C text with a copy; false when memory runs out.
bool replaceText(char*& field, const char* text) {
    // A null text is copied as the empty text. The copy is made before the old text is freed, so
    // when strdup fails the field keeps its old value.
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr) return false;
    std::free(field);
    field = copy;
    return true;
}

}  // namespace

int execKelCheck(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                 PrintLoopState* /*loopState*/) {
    // Every slot from CodeSource through WritePassword is evaluated in enum order. Any failure
    // returns 0 before Ret is assigned.
    for (int slot = CheckSlot::CodeSource; slot <= CheckSlot::WritePassword; ++slot) {
        CScriptValue value;
        if (!evaluateExpression(context, instructionSlot(instruction, slot), value)) return 0;
    }
    assignVariableInt(context, instructionSlot(instruction, CheckSlot::Ret), 1);
    return 1;
}

int execKelSessionParam(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                        PrintLoopState* /*loopState*/) {
    CScriptValue name, passBy;
    if (!evaluateExpression(context, instructionSlot(instruction, SessionParamSlot::Name), name) ||
        !evaluateExpression(context, instructionSlot(instruction, SessionParamSlot::PassBy), passBy)) {
        return 0;
    }
    // The tag's result is whatever addSessionParam returns.
    return addSessionParam(context, context->sessionParams, name.asCString(), passBy.asCString());
}

int execKelError(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                 PrintLoopState* /*loopState*/) {
    CScriptValue script, mailTo;
    if (!evaluateExpression(context, instructionSlot(instruction, ErrorSlot::Script), script) ||
        !evaluateExpression(context, instructionSlot(instruction, ErrorSlot::MailTo), mailTo)) {
        return 0;
    }
    // The conditions are checked left to right. A failed template copy leaves the mail address
    // untouched, but a failed mail copy leaves the new template already in place.
    if (!replaceText(context->errorTemplate, script.asCString()) ||
        !replaceText(context->errorMailAddress, mailTo.asCString())) {
        return 0;
    }
    return 1;
}
