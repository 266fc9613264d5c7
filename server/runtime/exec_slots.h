// Reading an instruction's slots in the executors of the file, profile and
// directory tags: a slot that was not written is null, and evaluates to
// nothing.
#pragma once

#include "common/vxstring.h"
#include "server/compiler/instruction.h"
#include "server/core/base/script_value.h"
#include "server/runtime/eval_expr.h"
#include "server/runtime/script_context.h"

namespace exec_slots {

inline ExprNode* slotOf(const Instruction* instruction, int slot) {
    if (instruction == nullptr || instruction->slots == nullptr || slot >= instruction->slotCount)
        return nullptr;
    return instruction->slots[slot];
}

// The slot's value as a text; an empty slot gives "" (and `present` false).
inline bool slotText(CScriptContext* context, const Instruction* instruction, int slot,
                     vxstring& text, bool* present = nullptr) {
    ExprNode* chain = slotOf(instruction, slot);
    if (present != nullptr)
        *present = chain != nullptr;
    text.clear();
    if (chain == nullptr)
        return true;
    CScriptValue value;
    if (!evaluateExpression(context, chain, value))
        return false;
    value.updateText();
    text = value.asString();
    return true;
}

// The slot's value as an integer; an empty slot gives `fallback`.
inline bool slotInt(CScriptContext* context, const Instruction* instruction, int slot, int fallback,
                    int& number) {
    ExprNode* chain = slotOf(instruction, slot);
    number = fallback;
    if (chain == nullptr)
        return true;
    CScriptValue value;
    if (!evaluateExpression(context, chain, value))
        return false;
    number = value.asInt();
    return true;
}

// A password text as the path resolution takes it: null when empty.
inline const char* passwordOrNull(const vxstring& text) {
    return text.length() > 0 ? static_cast<const char*>(text) : nullptr;
}

}  // namespace exec_slots
