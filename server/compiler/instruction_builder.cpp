/*
 * Builds the compiled instruction tree as a singly linked list appended through `tail`, with
 * `head` as its first entry. Opening a block saves the enclosing `head` and `tail` on two stacks
 * indexed by `depth`, so the saved tail is the instruction that opened the block. Callers add the
 * opener, call pushBlock, add the nested statements, call attachBlockList, then popBlock. Sub
 * definitions are moved onto the separate `subs` list, and takeLists hands both lists to the
 * caller.
 */
#include "server/compiler/instruction_builder.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/output_expr.h"
#include "server/compiler/opcodes/print.h"
#include "server/compiler/opcodes/trace.h"

#include <cstring>
#include <new>

namespace {

// The instruction that opened the innermost block, or null.
Instruction* blockOpener(const InstructionBuilder& builder) {
    // The enclosing list's tail saved by pushBlock, which is the last instruction added before the
    // block opened.
    return builder.depth > 0 ? builder.savedTails[builder.depth - 1] : nullptr;
}

}  // namespace

InstructionBuilder::~InstructionBuilder() {
    // A compile that stopped inside blocks leaves their lists open. A list
    // already attached to its opener is freed with the enclosing list; one
    // not yet attached belongs to nobody else and is freed here.
    while (depth > 0) {
        Instruction* opener = blockOpener(*this);
        // A list already linked as the opener's body or else list is freed with the enclosing
        // list, so freeing it here as well would free it twice.
        if (head != nullptr &&
            (opener == nullptr || (opener->body != head && opener->elseList != head))) {
            freeInstructionList(head);
        }
        popBlock(*this);
    }
    freeInstructionList(head);
    freeInstructionList(subs);
    head = tail = subs = nullptr;
}

int addLineMarker(InstructionBuilder& builder, int opcode, int line) {
    // Returns success without adding a marker when tracing is off or the opcode is one of the
    // three that take no marker.
    if (builder.lineTracing == 0 || opcode == OP_TRACE || opcode == OP_TEXT ||
        opcode == OP_OUTPUT_EXPR) {
        return 1;
    }
    Instruction* marker = newInstruction(OP_LINE, line);
    if (marker == nullptr) {
        return 0;
    }
    if (builder.tail != nullptr) {
        builder.tail->next = marker;
    } else {
        builder.head = marker;
    }
    builder.tail = marker;
    return 1;
}

int addInstruction(InstructionBuilder& builder, int opcode, int line) {
    // The marker goes in first so that it stands directly before its statement.
    if (!addLineMarker(builder, opcode, line)) {
        return 0;
    }
    Instruction* instruction = newInstruction(opcode, line);
    if (instruction == nullptr) {
        return 0;
    }
    if (builder.tail != nullptr) {
        builder.tail->next = instruction;
    } else {
        builder.head = instruction;
    }
    builder.tail = instruction;
    return 1;
}

void setLineTracing(InstructionBuilder& builder, int on) {
    builder.lineTracing = on;
}

int attachSlots(InstructionBuilder& builder, SlotArray slots, int count) {
    if (builder.tail == nullptr) {
        return 0;
    }
    Instruction* current = builder.tail;
    // Re-attaching the same array must not free it, or `slots` would point at freed chains.
    if (current->slots != nullptr && current->slots != slots) {
        freeSlotArray(current->slots, current->slotCount);
    }
    current->slots = slots;
    // A null array sets the count to 0, so instructionSlot returns null for every slot.
    current->slotCount = slots != nullptr ? count : 0;
    return 1;
}

int setInstructionText(InstructionBuilder& builder, const char* text, int length) {
    if (builder.tail == nullptr || length < 0) {
        return 0;
    }
    // The size is computed in size_t so that length + 1 cannot overflow int.
    char* copy = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
    if (copy == nullptr) {
        return 0;
    }
    if (length > 0) {
        std::memcpy(copy, text, static_cast<std::size_t>(length));
    }
    copy[length] = '\0';
    // Replaces any text already set and frees the old copy.
    delete[] builder.tail->text;
    builder.tail->text = copy;
    return 1;
}

int pushBlock(InstructionBuilder& builder) {
    if (builder.depth >= MAX_OPEN_BLOCKS) {
        return 0;
    }
    // Example: at depth 0 the enclosing list goes into entry 0 and depth becomes 1, so blockOpener
    // reads savedTails[0].
    builder.savedHeads[builder.depth] = builder.head;
    builder.savedTails[builder.depth] = builder.tail;
    ++builder.depth;
    builder.head = builder.tail = nullptr;
    return 1;
}

int attachBlockList(InstructionBuilder& builder, int which) {
    Instruction* opener = blockOpener(builder);
    if (opener == nullptr) {
        return 0;
    }
    // Must run before popBlock, while `head` is still the nested list; a second call replaces the
    // pointer without freeing the earlier list.
    if (which == 1) {
        opener->body = builder.head;
    } else {
        opener->elseList = builder.head;
    }
    return 1;
}

void popBlock(InstructionBuilder& builder) {
    if (builder.depth <= 0) {
        return;
    }
    --builder.depth;
    builder.head = builder.savedHeads[builder.depth];
    builder.tail = builder.savedTails[builder.depth];
    builder.savedHeads[builder.depth] = nullptr;
    builder.savedTails[builder.depth] = nullptr;
}

void moveLastToSubList(InstructionBuilder& builder) {
    Instruction* last = builder.tail;
    if (last == nullptr) {
        return;
    }
    Instruction* previous = nullptr;
    // The list has no back links, so the entry before the tail is found by walking from the head.
    if (builder.head != last) {
        previous = builder.head;
        while (previous->next != last) {
            previous = previous->next;
        }
    }
    if (previous != nullptr) {
        previous->next = nullptr;
        builder.tail = previous;
    } else {
        builder.head = builder.tail = nullptr;
    }
    last->next = nullptr;
    // Appending at the end keeps the sub definitions in source order.
    if (builder.subs == nullptr) {
        builder.subs = last;
    } else {
        Instruction* end = builder.subs;
        while (end->next != nullptr) {
            end = end->next;
        }
        end->next = last;
    }
}

void splitBodyAtPrint(InstructionBuilder& builder) {
    Instruction* current = builder.tail;
    if (current == nullptr) {
        return;
    }
    Instruction* previous = nullptr;
    // Only directly nested entries are checked. For a body A, B, PRINT, C, the body becomes A, B
    // and the else list becomes PRINT, C. A PRINT in first place moves the whole body.
    for (Instruction* item = current->body; item != nullptr; item = item->next) {
        if (item->opcode == OP_PRINT || item->opcode == OP_MAIL) {
            if (previous == nullptr) {
                current->elseList = current->body;
                current->body = nullptr;
            } else {
                previous->next = nullptr;
                current->elseList = item;
            }
            return;
        }
        previous = item;
    }
}

void takeLists(InstructionBuilder& builder, Instruction*& main, Instruction*& subs) {
    main = builder.head;
    subs = builder.subs;
    // The caller now owns both lists, so the destructor frees neither of them.
    builder.head = builder.tail = builder.subs = nullptr;
}
