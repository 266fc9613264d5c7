/*
 * Compiles kelstruct and kelglobalize, two single tags that each need a non-empty Name. The parser
 * scans the attributes into texts through scanNamedTag, then adds the instruction, compiles its
 * slots into the pending array and attaches them. An empty Name is reported and skips the
 * instruction, but the compile goes on. kelstruct compiles Name as a name and From as a value,
 * while kelglobalize compiles Name as a value.
 */
#include "server/compiler/tags/struct_tags.h"

#include <vector>

#include "server/compiler/attr_compile.h"
#include "server/compiler/opcodes/globalize.h"
#include "server/compiler/opcodes/struct.h"
#include "server/compiler/tags/print_tags.h"

namespace {

// Entries are in slot order, one per slot; Name comes first, which is why scanNamedTag tests
// texts[0].
const TagAttribute kStructAttributes[StructSlot::FixedCount] = {
    {"Name", READ_VALUE, nullptr, nullptr},
    {"From", READ_SIGNED_VALUE, nullptr, nullptr},
};

const TagAttribute kGlobalizeAttributes[GlobalizeSlot::FixedCount] = {
    {"Name", READ_VALUE, nullptr, nullptr},
};

// The scan and the required Name. 0 stops the compile; `emit` says whether
// the instruction is to be compiled.
int scanNamedTag(const TagParse& parse, const TagAttribute* table, int count,
                 std::vector<vxstring>& texts, int& emit) {
    // Cleared before anything else, so a scan that stops leaves the caller with nothing to emit.
    emit = 0;
    if (scanTagAttributes(parse, table, count, texts) == ATTR_LOOP_STOP) {
        return 0;
    }
    // An empty Name is reported and 1 is returned, so the dispatcher goes on; emit stays 0, so no
    // instruction is added for this tag.
    if (texts[0].empty()) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Name parameter can not be empty in %s", parse.tagName);
        return 1;
    }
    emit = 1;
    return 1;
}

}  // namespace

// Returns 0 only when the slots cannot be allocated. An empty text leaves its slot unwritten, and
// a syntax error is reported but still returns 1.
int compileStructAttrs(const TagParse& parse, const char* name, const char* from) {
    if (!allocSlots(parse.context, StructSlot::FixedCount)) {
        return 0;
    }
    // Coming from parseStructTag, Name is never empty here, since scanNamedTag drops such tags
    // before this point.
    if (name[0] != '\0' &&
        !compileNameAttr(parse.context, name, parse.context.pendingSlots[StructSlot::Name])) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with Name expression in %s", parse.tagName);
    }
    // The message calls From "CopyValueFrom"; From is optional and compiles as a value, not as a
    // name.
    if (from[0] != '\0' &&
        !compileValueAttr(parse.context, from, parse.context.pendingSlots[StructSlot::From])) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with CopyValueFrom expression in %s", parse.tagName);
    }
    return 1;
}

int compileGlobalizeAttrs(const TagParse& parse, const char* name) {
    if (!allocSlots(parse.context, GlobalizeSlot::FixedCount)) {
        return 0;
    }
    // Unlike kelstruct's Name, this Name compiles as a value, so a bare or quoted word becomes a
    // string.
    if (name[0] != '\0' &&
        !compileValueAttr(parse.context, name, parse.context.pendingSlots[GlobalizeSlot::Name])) {
        reportCompileError(parse.context, parse.lexer, parse.source,
                           "Syntax error with Name expression in %s", parse.tagName);
    }
    return 1;
}

int parseStructTag(TagParse& parse) {
    std::vector<vxstring> texts;
    int emit = 0;
    if (!scanNamedTag(parse, kStructAttributes, StructSlot::FixedCount, texts, emit)) {
        return 0;
    }
    // Name was empty and already reported: nothing is emitted, and the dispatcher continues.
    if (!emit) {
        return 1;
    }
    // Instruction first, then its slots; attachPendingSlots then ties the pending array to this
    // instruction.
    if (!addInstruction(parse.context.builder, OP_STRUCT, parse.context.tagLine)) {
        return 0;
    }
    if (!compileStructAttrs(parse, texts[StructSlot::Name], texts[StructSlot::From])) {
        return 0;
    }
    return attachPendingSlots(parse.context);
}

int parseGlobalizeTag(TagParse& parse) {
    std::vector<vxstring> texts;
    int emit = 0;
    if (!scanNamedTag(parse, kGlobalizeAttributes, GlobalizeSlot::FixedCount, texts, emit)) {
        return 0;
    }
    if (!emit) {
        return 1;
    }
    // Same order as kelstruct: the instruction is added, then Globalize's single slot is compiled,
    // then attached.
    if (!addInstruction(parse.context.builder, OP_GLOBALIZE, parse.context.tagLine)) {
        return 0;
    }
    if (!compileGlobalizeAttrs(parse, texts[GlobalizeSlot::Name])) {
        return 0;
    }
    return attachPendingSlots(parse.context);
}
