// The compiled form of a script: a tree of Instruction records.
//
// A list is linked through `next`; a block statement holds its nested lists
// in `body` and `elseList` (opcodes.h says what each opcode keeps there).
// Every instruction owns its nested lists, its SlotArray with the expression
// chains in it, its literal text and, through `next`, the rest of its list.
// Once a compile has finished, a tree is shared read-only by every request
// that runs the script: nothing in it may change afterwards.
#pragma once

#include "server/compiler/expr_node.h"

// The compiled attributes of one tag: `slotCount` expression chains in the
// slot order of the opcode; a null entry is an attribute not given.
using SlotArray = ExprNode**;

struct Instruction {
    int opcode = 0;                   // an OP_ constant (opcodes.h)
    int line = 0;                     // display line of the statement in the script file
    Instruction* next = nullptr;      // next statement of the same list
    Instruction* body = nullptr;      // first nested list
    Instruction* elseList = nullptr;  // second nested list
    int slotCount = 0;
    SlotArray slots = nullptr;
    char* text = nullptr;  // NUL-terminated literal text (OP_TEXT only)
};

// The expression chain in slot `slot` (a slot constant of opcodes.h): null
// for an empty slot, a slot the instruction does not have, or no instruction.
// Executors read their operands through this.
inline ExprNode* instructionSlot(const Instruction* instruction, int slot) {
    if (instruction == nullptr || instruction->slots == nullptr || slot < 0 ||
        slot >= instruction->slotCount) {
        return nullptr;
    }
    return instruction->slots[slot];
}

// A new instruction, every field zero but `opcode` and `line`; null when
// memory runs out.
Instruction* newInstruction(int opcode, int line);

// `count` null slots; null when memory runs out (or count < 1).
SlotArray newSlotArray(int count);
// Frees each chain of the array and the array. A null array is a no-op.
void freeSlotArray(SlotArray slots, int count);

// Frees a list and everything it owns. The list itself is walked in a loop
// (a page of 200,000 statements is one list), so recursion only follows the
// nesting of bodies and else lists, which the builder bounds. Null is a no-op.
void freeInstructionList(Instruction* list);

// Number of instructions of a list (not counting nested lists).
int instructionListLength(const Instruction* list);
