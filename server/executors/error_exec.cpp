/*
 * Evaluates the Script and MailTo slots of a kelError tag, then stores their texts as the
 * context's owned error template and error mail address. Both slots are evaluated before either
 * field changes, so a failed evaluation leaves both fields untouched.
 */
#include "server/executors/error_exec.h"

#include <cstdlib>
#include <cstring>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/error.h"
#include "server/core/base/script_value.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"

namespace {

// Replaces an owned C text with a copy; false when memory runs out.
bool replaceText(char*& field, const char* text) {
    // The copy is made before the old text is freed, so running out of memory leaves the field
    // holding its previous text.
    char* copy = strdup(text != nullptr ? text : "");
    if (copy == nullptr)
        return false;
    std::free(field);
    field = copy;
    return true;
}

}  // namespace

int execKelError(CScriptContext* context, Instruction* instruction, int /*printLoop*/,
                 PrintLoopState* /*loopState*/) {
    CScriptValue script, mailTo;
    if (!evaluateExpression(context, instructionSlot(instruction, ErrorSlot::Script), script) ||
        !evaluateExpression(context, instructionSlot(instruction, ErrorSlot::MailTo), mailTo)) {
        return 0;
    }
    if (!replaceText(context->errorTemplate, script.asCString()) ||
        !replaceText(context->errorMailAddress, mailTo.asCString())) {
        return 0;
    }
    return 1;
}
