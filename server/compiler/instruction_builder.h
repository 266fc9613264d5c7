// InstructionBuilder: the instruction list under construction, one per
// compile (a member of the CompileContext). Tag parsers append statements to
// the current list and open and close nested blocks through it.
#pragma once

#include "server/compiler/instruction.h"

// Most blocks that can be open at once. pushBlock refuses one more, and its
// callers report "Too many nested blocks" instead of overrunning the stacks.
constexpr int MAX_OPEN_BLOCKS = 512;

struct InstructionBuilder {
    InstructionBuilder() = default;
    // Frees every list still held: the current one, the enclosing ones of
    // blocks left open by a compile that stopped, and the sub definitions.
    ~InstructionBuilder();
    InstructionBuilder(const InstructionBuilder&) = delete;
    InstructionBuilder& operator=(const InstructionBuilder&) = delete;

    Instruction* head = nullptr;  // first instruction of the list being built
    Instruction* tail = nullptr;  // last one: the "current" instruction
    Instruction* subs = nullptr;  // every OP_SUB of the script, in source order
    int depth = 0;                // open blocks
    int lineTracing = 0;          // set: OP_LINE markers precede statements
    Instruction* savedHeads[MAX_OPEN_BLOCKS] = {};
    Instruction* savedTails[MAX_OPEN_BLOCKS] = {};  // entry depth-1 opened the innermost block
};

// Appends a new instruction to the current list (after its OP_LINE marker
// while tracing). 1, or 0 when memory runs out.
int addInstruction(InstructionBuilder& builder, int opcode, int line);
// While tracing, appends OP_LINE with `line` unless `opcode` is OP_TRACE,
// OP_TEXT or OP_OUTPUT_EXPR. 1, or 0 when memory runs out.
int addLineMarker(InstructionBuilder& builder, int opcode, int line);
void setLineTracing(InstructionBuilder& builder, int on);
// The current instruction takes the array (freeing one it already had).
// 0 when the list is empty; the caller then still owns the array.
int attachSlots(InstructionBuilder& builder, SlotArray slots, int count);
// Copies `length` bytes and a NUL into the current instruction's text.
// 0 when the list is empty or memory runs out.
int setInstructionText(InstructionBuilder& builder, const char* text, int length);
// Saves the current list and starts an empty one. 0 (nothing changed) when
// MAX_OPEN_BLOCKS blocks are already open.
int pushBlock(InstructionBuilder& builder);
// The list being built becomes the body (which = 1) or the else list (any
// other value) of the instruction that opened the block. 0 when no block is
// open or nothing opened it.
int attachBlockList(InstructionBuilder& builder, int which);
// Back to the enclosing list. No effect when no block is open.
void popBlock(InstructionBuilder& builder);
// Moves the current instruction to the end of the sub-definition list.
void moveLastToSubList(InstructionBuilder& builder);
// Cuts the current instruction's body before its first OP_PRINT or OP_MAIL;
// the cut-off part becomes the else list.
void splitBodyAtPrint(InstructionBuilder& builder);
// Hands the main list and the sub definitions to the caller, who then owns
// them; the builder is left empty.
void takeLists(InstructionBuilder& builder, Instruction*& main, Instruction*& subs);
