// What the opcode contract (opcodes.h) says about each opcode, looked up by
// number: its constant, tag names, display name, slot layout and what its
// lists hold. The table itself is made from the rows in opcodes.h and read
// in opcode_info.cpp, so a file that only looks an opcode up does not
// recompile when a row is added.
#pragma once

// What an instruction's `body` and `elseList` hold.
enum ListRole : int {
    LIST_NONE = 0,        // never set
    LIST_STATEMENTS = 1,  // nested statements, run in order
    LIST_ELSE_PART = 2,   // statements run when the condition failed
    LIST_CASES = 3,       // OP_CASE / OP_CASE_ELSE entries (and OP_LINE markers while tracing)
    // OP_CATCH entries in source order, each with its body. While line tracing
    // is on an OP_LINE marker stands before each of them: the runtime's catch
    // walk skips every entry that is not OP_CATCH (a marker has no slots).
    LIST_CATCHES = 4,
    LIST_PRINT_REST = 5,  // the body from its first directly nested OP_PRINT / OP_MAIL on
};

// Everything the contract says about one opcode.
struct OpcodeInfo {
    int number;
    const char* constant;     // "OP_SET"
    const char* tagNames;     // "kelif kelelseif"; empty when no tag name produces it
    const char* displayName;  // empty when the failure trace prints nothing
    int hasExecutor;          // 0: read by the enclosing statement's executor (or a sub definition)
    int fixedSlots;           // slots before any repeated group
    int groupSlots;           // slots per repeated entry; 0 when the layout is fixed
    ListRole bodyRole;
    ListRole elseRole;
    const char* const* slotNames;  // fixedSlots identifiers, then null
    const char* const* slotAttrs;  // fixedSlots attribute names ("a|b"; "" none), then null
};

// The entry of an opcode number; null for a number that is no opcode.
const OpcodeInfo* findOpcodeInfo(int opcode);

// The constant's text ("OP_SET"), or null for a number that is no opcode.
const char* opcodeConstantName(int opcode);

// The slot count of an instruction with `repeats` repeated entries.
inline int opcodeSlotCount(const OpcodeInfo& info, int repeats = 0) {
    return info.fixedSlots + info.groupSlots * repeats;
}

// The fixed slot an attribute name fills (compared without regard to case,
// synonyms included), or -1 when the opcode has no slot for it.
int slotOfAttribute(const OpcodeInfo& info, const char* name);
