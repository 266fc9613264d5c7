#include "server/compiler/instruction.h"

#include <new>

#include "server/compiler/expr_chain.h"

Instruction* newInstruction(int opcode, int line) {
    Instruction* instruction = new (std::nothrow) Instruction;
    if (instruction == nullptr) {
        return nullptr;
    }
    instruction->opcode = opcode;
    instruction->line = line;
    return instruction;
}

SlotArray newSlotArray(int count) {
    if (count < 1) {
        return nullptr;
    }
    return new (std::nothrow) ExprNode*[count]();
}

void freeSlotArray(SlotArray slots, int count) {
    if (slots == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        freeExprChain(slots[i]);
    }
    delete[] slots;
}

void freeInstructionList(Instruction* list) {
    while (list != nullptr) {
        Instruction* next = list->next;
        // Nesting depth is bounded by the builder's block limit; the length
        // of a list is not, so lists are walked here and never recursed along.
        freeInstructionList(list->body);
        freeInstructionList(list->elseList);
        freeSlotArray(list->slots, list->slotCount);
        delete[] list->text;
        delete list;
        list = next;
    }
}

int instructionListLength(const Instruction* list) {
    int count = 0;
    for (; list != nullptr; list = list->next) {
        ++count;
    }
    return count;
}
