// The executors of keldeletevar, kelvarexistcheck and kelbeep; the parsers
// are in compiler/tags/util_tags.cpp.
#include <strings.h>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/core/base/script_value.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"
#include "server/runtime/tags/struct_exec.h"

// A missing Name slot is not an error: nothing is deleted and 1 is returned. Otherwise
// deleteNamedVariable's result is passed through unchanged.
int execKelDeleteVar(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* slot = instructionSlot(instruction, DeleteVarSlot::Name);
    if (slot == nullptr) {
        return 1;
    }
    return deleteNamedVariable(context, slot);
}

int execKelVarExistCheck(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* slot = instructionSlot(instruction, VarExistCheckSlot::Value);
    if (slot == nullptr) {
        return 1;
    }
    CScriptValue value;
    // A failed evaluation stops with 0, while a missing Value slot returned 1 above.
    if (!evaluateExpression(context, slot, value)) {
        return 0;
    }
    // The switch holds for the whole request: it lives on the root.
    CScriptContext* root = context->rootContext();
    const char* text = value.asCString();
    // Example: "on" or "ON" clears quietLookups and "off" sets it. Any other text leaves the
    // setting as it was.
    if (strcasecmp(text, "On") == 0) {
        root->quietLookups = 0;
    } else if (strcasecmp(text, "Off") == 0) {
        root->quietLookups = 1;
    }
    return 1;
}

// Does nothing and returns 1, the value the other executors give when they finish normally.
int execKelBeep(CScriptContext*, Instruction*, int, PrintLoopState*) {
    return 1;
}
