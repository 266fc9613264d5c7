/*
 * Compiles dispatch-table tags through a TagDescriptor derived from each opcode's OpcodeInfo
 * contract instead of a hand-written one. standInDescriptor builds one StandInEntry per table
 * entry on its first call, keeps them in a static vector indexed like the table, and returns a
 * pointer to the entry's descriptor. parseStandInTag passes that descriptor to parseDescribedTag,
 * which reads the attributes, compiles the slots, finds any end tag and compiles the body with the
 * hooks set here. parseUserTagStandIn handles kel_NAME calls on its own, without a descriptor.
 */
#include "server/compiler/tags/standin_parser.h"

#include <memory>
#include <string>
#include <vector>

#include "server/compiler/attr_compile.h"
#include "server/compiler/tags/attr_loop.h"
#include "server/compiler/tags/tag_descriptors.h"

namespace {

// The opcodes of the form, socket, exception, regular
// expression and utility tags: their families keep a value that ends the tag.
int keepsEndingValue(int opcode) {
    switch (opcode) {
        case OP_NO_OUTPUT: case OP_PGP:
        case OP_BEEP: case OP_VAR_EXIST_CHECK: case OP_COUNTER: case OP_IMAGE_SIZE:
        case OP_SOCKET_OPEN: case OP_SOCKET_CLOSE:
        case OP_SOCKET_SEND: case OP_SOCKET_RECEIVE: case OP_SOCKET_SENDTEXT:
        case OP_SOCKET_RCVTEXT: case OP_TRY:
        case OP_CATCH: case OP_THROW: case OP_DELETE_VAR: case OP_CHECK: case OP_SCHEDULE:
        case OP_OBJECT: case OP_SYNCHRONIZED: case OP_PUSHPAGE: case OP_SLEEP:
        case OP_REGEX_MATCH: case OP_REGEX_REPLACE: case OP_REGEX_SPLIT:
            return 1;
        default:
            return 0;
    }
}

// The hash mode the body compiles in: print and mail force 1, sub forces 0, and every other opcode
// keeps the mode the dispatcher passed.
BodyHashMode standInBodyHash(int opcode) {
    switch (opcode) {
        case OP_PRINT:
        case OP_MAIL:
            return BODY_HASH_ALWAYS_1;  // these bodies build text with #expr# whatever the page does
        case OP_SUB:
            return BODY_HASH_ALWAYS_0;
        default:
            return BODY_HASH_PASSED;
    }
}

// Set as the last hook of every descriptor, but it acts only for OP_SUB; for any other opcode it
// does nothing.
void standInAfterBody(CompileContext& context, const TagDescriptor& tag) {
    if (tag.opcode == OP_SUB) {
        moveLastToSubList(context.builder);  // sub definitions live apart from the statements
    }
}

// One entry's descriptor with the tables it points into.
struct StandInEntry {
    // Points into the three vectors below, so an entry must never move once built; the cache holds
    // each entry through unique_ptr for that reason.
    TagDescriptor tag{};
    std::vector<AttrDescriptor> attributes;
    std::vector<SlotDescriptor> slots;
    // One message word per fixed slot; each slot descriptor keeps a c_str() pointer into these
    // strings.
    std::vector<std::string> words;
    // 1 only when the opcode has a contract; for 0 standInDescriptor returns null.
    int valid = 0;
};

void buildStandInEntry(const TagDispatchEntry& entry, StandInEntry& out) {
    const OpcodeInfo* info = findOpcodeInfo(entry.opcode);
    // An opcode with no contract leaves the entry invalid, with empty tables.
    if (info == nullptr) {
        return;
    }
    // Sized once before any word is written, so the strings do not move when the second loop takes
    // their c_str() pointers.
    out.words.resize(static_cast<std::size_t>(info->fixedSlots));
    for (int slot = 0; slot < info->fixedSlots; ++slot) {
        std::string names = info->slotAttrs[slot];
        if (!names.empty()) {
            // Slots with no name get no attribute and can only be filled by the framework; a named
            // slot takes the whole "A|B" text, so each alias is accepted.
            out.attributes.push_back({info->slotAttrs[slot], slot, READ_SIGNED_VALUE, nullptr});
        }
        // The message word of a slot: its first attribute name.
        out.words[static_cast<std::size_t>(slot)] = names.substr(0, names.find('|'));
    }
    for (int slot = 0; slot < info->fixedSlots; ++slot) {
        // With a repeated group, the last fixed slot is the count: it is compiled literally and
        // always. For example, fixedSlots 5 with groupSlots 2 makes slot 4 the count.
        int isCount = info->groupSlots > 0 && slot == info->fixedSlots - 1;
        out.slots.push_back({slot, DEFAULT_NONE, nullptr, isCount ? COMPILE_LITERAL : COMPILE_VALUE,
                             isCount ? WHEN_ALWAYS : WHEN_NOT_EMPTY,
                             out.words[static_cast<std::size_t>(slot)].c_str(), REQUIRED_NO,
                             FAIL_REPORT});
    }
    TagDescriptor& tag = out.tag;
    tag.names = entry.name;
    tag.opcode = entry.opcode;
    tag.fixedSlots = info->fixedSlots;
    tag.groupSlots = info->groupSlots;
    // One text per fixed slot; group slots get no text of their own.
    tag.textCount = info->fixedSlots;
    tag.loop = LOOP_NAMED;
    tag.endingValue = keepsEndingValue(entry.opcode) ? ENDING_VALUE_KEPT : ENDING_VALUE_DROPPED;
    tag.unknown = UNKNOWN_SKIP;
    tag.inproper = INPROPER_STOPS;
    tag.attributes = out.attributes.data();
    tag.attributeCount = static_cast<int>(out.attributes.size());
    tag.slots = out.slots.data();
    tag.requiredBeforeAlloc = 0;
    tag.order = COMPILE_FIRST;
    // Only a block finds its end tag, between slot compile and instruction; kelelseif and opcodes
    // without a body list have none.
    tag.endPlace = standInIsBlock(entry) ? END_FINDER_BETWEEN : END_FINDER_NONE;
    tag.endFinder.nesting = END_NEST_COUNT;
    tag.endFinder.trim = 1;
    tag.missingEnd = MISSING_END_NOT_ENDED;
    tag.bodyHash = standInBodyHash(entry.opcode);
    // Only the last hook is set, to standInAfterBody.
    tag.hooks = {nullptr, nullptr, nullptr, nullptr, standInAfterBody};
    out.valid = 1;
}

}  // namespace

int standInIsBlock(const TagDispatchEntry& entry) {
    const OpcodeInfo* info = findOpcodeInfo(entry.opcode);
    // Block when the contract gives the opcode a body list other than LIST_NONE.
    if (info == nullptr || info->bodyRole == LIST_NONE) {
        return 0;
    }
    // kelelseif continues the body of its kelif; it has no end tag of its own.
    return nameIs(entry.name, "kelelseif") ? 0 : 1;
}

const TagDescriptor* standInDescriptor(const TagDispatchEntry& entry) {
    // Built once, on first use, for every entry of the table.
    static const std::vector<std::unique_ptr<StandInEntry>> entries = [] {
        int count = 0;
        const TagDispatchEntry* table = tagDispatchTable(count);
        std::vector<std::unique_ptr<StandInEntry>> built;
        for (int i = 0; i < count; ++i) {
            built.emplace_back(new StandInEntry);
            buildStandInEntry(table[i], *built.back());
        }
        return built;
    }();
    int count = 0;
    const TagDispatchEntry* table = tagDispatchTable(count);
    // The entry's index comes from its address within the table. An entry from anywhere else lands
    // out of range and yields null.
    long index = &entry - table;
    if (index < 0 || index >= count) {
        return nullptr;
    }
    const StandInEntry& built = *entries[static_cast<std::size_t>(index)];
    return built.valid ? &built.tag : nullptr;
}

int parseStandInTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                    ScriptLexer& lexer, char* source, int hashMode, int* outFlag) {
    const TagDescriptor* tag = standInDescriptor(entry);
    // No descriptor means 0 is returned without a report, which stops the compile.
    if (tag == nullptr) {
        return 0;
    }
    return parseDescribedTag(context, *tag, tagName, lexer, source, hashMode, outFlag);
}

int parseUserTagStandIn(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                        char* source) {
    AttrLoopHandlers handlers;
    // Every name gets a default AttrLookup and every value is thrown away. The loop only moves the
    // lexer past the attributes.
    handlers.lookup = [](const char*) { return AttrLookup(); };
    handlers.store = [](int, const vxstring&) {};
    if (runAttributeLoop(context, tagName, lexer, source, handlers) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!allocSlots(context, UserTagSlot::FixedCount)) {
        return 0;
    }
    // For "kel_Foo" this gives "Foo", which compiles as a value into the name slot.
    const char* customName = tagName + 4;  // after "kel_"
    if (!compileValueAttr(context, customName, context.pendingSlots[UserTagSlot::TagName])) {
        // A bad name is reported and the call is still emitted, so the compile can list further
        // errors.
        reportCompileError(context, lexer, source, "Syntax error in %s", tagName);
    }
    // The parameter count is always 0 and its result is not checked.
    compileValueAttr(context, "0", context.pendingSlots[UserTagSlot::ParamCount]);
    if (!addInstruction(context.builder, OP_USER_TAG_CALL, context.tagLine)) {
        return 0;
    }
    // Slots are compiled before the instruction is added, then attached to it here.
    attachPendingSlots(context);
    return 1;
}
