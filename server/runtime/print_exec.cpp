#include "server/runtime/print_exec.h"

#include "server/compiler/instruction.h"
#include "server/compiler/opcodes.h"
#include "server/core/log.h"
#include "server/runtime/interpreter.h"

namespace {

bool slotFilled(const Instruction* instruction, int slot) {
    return instruction->slots != nullptr && slot < instruction->slotCount &&
           instruction->slots[slot] != nullptr;
}

}  // namespace

int execKelPrintOrMail(CScriptContext* context, Instruction* instruction, int printLoop,
                       PrintLoopState* loopState) {
    if (instruction->opcode != OP_PRINT || slotFilled(instruction, PrintSlot::Query) ||
        slotFilled(instruction, PrintSlot::File)) {
        add_module_log(LOG_LEVEL_ERROR, nullptr, "Error: KelPrint with a query, a file or a mail is not available");
        return 0;
    }
    if (!executeInstructions(context, instruction->body, printLoop, loopState)) return 0;
    return executeInstructions(context, instruction->elseList, printLoop, loopState);
}
