#include "server/compiler/tags/standin_parser.h"

#include <memory>
#include <new>
#include <vector>

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/tags/attr_loop.h"

namespace {

// What the attribute loop read for one tag.
struct StandInTag {
    std::vector<vxstring> texts;  // per fixed slot
    std::vector<char> given;      // per fixed slot: the attribute was read
};

// The hash mode a block tag's body is compiled in.
int bodyHashMode(int opcode, int hashMode) {
    switch (opcode) {
        case OP_DB_QUERY:
        case OP_PRINT:
        case OP_MAIL:
        case OP_XML_PARSE:
            return 1;  // these bodies build text with #expr# whatever the page does
        case OP_SUB:
            return 0;
        default:
            return hashMode ? 1 : 0;
    }
}

AttrLoopHandlers slotHandlers(const OpcodeInfo& info, StandInTag& tag) {
    AttrLoopHandlers handlers;
    handlers.lookup = [&info](const char* token) {
        AttrLookup lookup;
        lookup.index = slotOfAttribute(info, token);
        lookup.reader = READ_SIGNED_VALUE;
        return lookup;
    };
    handlers.store = [&tag](int index, const vxstring& value) {
        tag.texts[index] = value;
        tag.given[index] = 1;
    };
    return handlers;
}

// The message word of a slot: its first attribute name.
vxstring slotWord(const OpcodeInfo& info, int slot) {
    vxstring word = info.slotAttrs[slot];
    int bar = word.findChar('|');
    if (bar >= 0) {
        word.deleteTailStr(bar);
    }
    return word;
}

// Fills the pending slots with the values read; the count slot of a layout
// with a repeated group holds 0 (no entries).
int compileSlots(CompileContext& context, const OpcodeInfo& info, const StandInTag& tag,
                 const char* tagName, const ScriptLexer& lexer, const char* source) {
    if (!allocSlots(context, info.fixedSlots)) {
        return 0;
    }
    for (int slot = 0; slot < info.fixedSlots; ++slot) {
        const char* text = nullptr;
        if (tag.given[slot]) {
            text = tag.texts[slot];
        } else if (info.groupSlots > 0 && slot == info.fixedSlots - 1) {
            text = "0";
        }
        if (text == nullptr) {
            continue;
        }
        if (!compileValueAttr(context, text, context.pendingSlots[slot])) {
            vxstring word = slotWord(info, slot);
            reportCompileError(context, lexer, source, "Syntax error with %s expression in %s",
                               static_cast<const char*>(word), tagName);
        }
    }
    return 1;
}

int emitWithSlots(CompileContext& context, const OpcodeInfo& info) {
    if (!addInstruction(context.builder, info.number, context.tagLine)) {
        return 0;
    }
    if (context.pendingSlots != nullptr) {
        attachPendingSlots(context);
    }
    return 1;
}

}  // namespace

int standInIsBlock(const TagDispatchEntry& entry) {
    const OpcodeInfo* info = findOpcodeInfo(entry.opcode);
    if (info == nullptr || info->bodyRole == LIST_NONE) {
        return 0;
    }
    // kelelseif continues the body of its kelif; it has no end tag of its own.
    return nameIs(entry.name, "kelelseif") ? 0 : 1;
}

namespace {

// Everything one stand-in tag holds between reading its start tag and
// compiling its body.
struct StandInBlock {
    StandInTag tag;
    LexerState bodyStart;
    int bodyEnd = 0;
};

// Reads the start tag, compiles its slots, finds the end of a block and
// emits the instruction. 0: stop the compile; 1: done (no body); 2: the body
// is to be compiled. Kept out of parseStandInTag so that its frame is gone
// before the body recursion starts.
__attribute__((noinline)) int readStandInTag(CompileContext& context, const TagDispatchEntry& entry,
                                             const OpcodeInfo& info, const char* tagName,
                                             ScriptLexer& lexer, char* source, int* outFlag,
                                             StandInBlock& block) {
    StandInTag& tag = block.tag;
    tag.texts.resize(static_cast<std::size_t>(info.fixedSlots));
    tag.given.assign(static_cast<std::size_t>(info.fixedSlots), 0);
    if (runAttributeLoop(context, tagName, lexer, source, slotHandlers(info, tag)) ==
        ATTR_LOOP_STOP) {
        return 0;
    }

    // What the compile needs from these tags before their own parsers land.
    if (entry.opcode == OP_SOAP_RESPONSE || entry.opcode == OP_SOAP_DECODE) {
        context.isSoapService = 1;
    }
    if (entry.opcode == OP_CLIENT && outFlag != nullptr) {
        *outFlag = tag.given[ClientSlot::Action] ? 1 : 0;
    }

    if (!compileSlots(context, info, tag, tagName, lexer, source)) {
        return 0;
    }
    int sqlGiven = entry.opcode == OP_DB_QUERY && tag.given[DbQuerySlot::Sql];
    if (!standInIsBlock(entry) || sqlGiven) {
        if (!emitWithSlots(context, info)) {
            return 0;
        }
        if (entry.opcode == OP_TRACE) {
            setLineTracing(context.builder, 1);
        }
        return 1;
    }

    // A block: find the end tag before anything is emitted.
    lexer.hashMode = -1;
    saveLexerState(lexer, block.bodyStart);
    int isQuery = entry.opcode == OP_DB_QUERY;
    if (!findEndTag(context, tagName, lexer, source, isQuery ? END_TAG_FIRST : END_TAG_COUNT,
                    isQuery ? 0 : 1, block.bodyEnd)) {
        restoreLexerState(lexer, block.bodyStart);
        if (isQuery) {
            reportCompileError(context, lexer, source, "Inproper ending of %s", tagName);
        } else {
            reportCompileError(context, lexer, source, "%s is not endded correctly", tagName);
        }
        return 0;
    }
    if (!emitWithSlots(context, info)) {
        return 0;
    }
    return 2;
}

}  // namespace

int parseStandInTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                    ScriptLexer& lexer, char* source, int hashMode, int* outFlag) {
    const OpcodeInfo* info = findOpcodeInfo(entry.opcode);
    if (info == nullptr) {
        return 0;
    }
    // Off the stack: block tags nest, and every level passes through here.
    std::unique_ptr<StandInBlock> block(new (std::nothrow) StandInBlock);
    if (!block) {
        return 0;
    }
    int read = readStandInTag(context, entry, *info, tagName, lexer, source, outFlag, *block);
    if (read != 2) {
        return read;
    }
    int result = compileBodyInPlace(context, tagName, lexer, source, block->bodyStart,
                                    block->bodyEnd, bodyHashMode(entry.opcode, hashMode), 1);
    if (entry.opcode == OP_SUB) {
        moveLastToSubList(context.builder);  // sub definitions live apart from the statements
    }
    skipRestOfLine(lexer, source);
    return blockParserResult(context, result);
}

int parseUserTagStandIn(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                        char* source) {
    AttrLoopHandlers handlers;
    handlers.lookup = [](const char*) { return AttrLookup(); };
    handlers.store = [](int, const vxstring&) {};
    if (runAttributeLoop(context, tagName, lexer, source, handlers) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!allocSlots(context, UserTagSlot::FixedCount)) {
        return 0;
    }
    const char* customName = tagName + 4;  // after "kel_"
    if (!compileValueAttr(context, customName, context.pendingSlots[UserTagSlot::TagName])) {
        reportCompileError(context, lexer, source, "Syntax error in %s", tagName);
    }
    compileValueAttr(context, "0", context.pendingSlots[UserTagSlot::ParamCount]);
    if (!addInstruction(context.builder, OP_USER_TAG_CALL, context.tagLine)) {
        return 0;
    }
    attachPendingSlots(context);
    return 1;
}
