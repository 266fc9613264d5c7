#include "server/executors/try_exec.h"

#include <strings.h>

#include <cstring>

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes/catch.h"
#include "server/compiler/opcodes/throw.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/script_settings.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/script_context.h"

namespace {

enum class CatchOutcome { Handled, NotCaught, TypeFailed };

// Walks the kelCatch list for the exception; the first catching entry runs
// its handler and gives `result`. Line markers between the entries are not
// catches (a marker would otherwise catch everything).
CatchOutcome runMatchingCatch(CScriptContext* context, Instruction* catches,
                              const ZarvThrowedException& thrown, int printLoop, int& result) {
    for (Instruction* entry = catches; entry != nullptr; entry = entry->next) {
        if (entry->opcode != OP_CATCH)
            continue;
        ExprNode* typeChain = entry->slots != nullptr && entry->slotCount > CatchSlot::Type
                                  ? entry->slots[CatchSlot::Type]
                                  : nullptr;
        if (typeChain != nullptr) {
            CScriptValue type;
            if (!evaluateExpression(context, typeChain, type)) {
                result = 0;
                return CatchOutcome::TypeFailed;
            }
            if (!ZarvThrowed::matches(thrown, type.asCString()))
                continue;
        }
        result = executeInstructions(context, entry->body, printLoop, nullptr);
        return CatchOutcome::Handled;
    }
    return CatchOutcome::NotCaught;
}

}  // namespace

int execKelTry(CScriptContext* context, Instruction* instruction, int printLoop,
               PrintLoopState* loopState) {
    try {
        int result = executeInstructions(context, instruction->body, printLoop, loopState);
        // A body that failed without an exception becomes one that a
        // "System" catch can handle, as every runtime error is in this mode.
        if (result == 0 && scriptSettings.ThrowExceptionForZarvError != 0)
            throw ZarvThrowedException(errorCodeText(ErrorCode::SCRIPT_FAILED), nullptr, 1);
        return result;
    } catch (ZarvThrowedException& thrown) {
        int result = 0;
        if (runMatchingCatch(context, instruction->elseList, thrown, printLoop, result) ==
            CatchOutcome::NotCaught)
            throw;
        return result;
    }
}

int execKelThrow(CScriptContext* context, Instruction* instruction, int, PrintLoopState*) {
    ExprNode* typeChain = instruction->slots != nullptr && instruction->slotCount > ThrowSlot::Type
                              ? instruction->slots[ThrowSlot::Type]
                              : nullptr;
    CScriptValue type;
    if (!evaluateExpression(context, typeChain, type))
        return 0;
    throw ZarvThrowedException(type.asCString(), nullptr, 0);
}
