/*
 * Runs table-driven tags: a TagDescriptor says how to read a tag's attributes, which texts go into
 * which slots, and whether a body follows. parseDescribedTag calls prepareDescribedTag, which
 * resets a TagState, runs the attribute reader picked by the descriptor's loop kind, then orders
 * end search, emit and slot compile as the descriptor asks. compileTagSlots turns the state's
 * texts, extra pairs and pass-through text into the pending slot array. When the tag has a body,
 * it is compiled in place afterwards, with the hash mode the descriptor chooses.
 */
#include "server/compiler/tags/tag_descriptors.h"

#include <memory>
#include <new>
#include <string>

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes.h"
#include "server/compiler/tag_dispatcher.h"

// The opcode table is expanded so that only rows whose parser kind is OWN_ON, DESCRIBED or NESTED
// contribute a descriptor pointer; OWN and NONE rows add nothing. The vector is built once, on
// first call.
const std::vector<const TagDescriptor*>& allTagDescriptors() {
#define ZARV_DESCRIPTOR_OWN(fn)
#define ZARV_DESCRIPTOR_OWN_ON(fn, descriptor) &descriptor,
#define ZARV_DESCRIPTOR_DESCRIBED(descriptor) &descriptor,
#define ZARV_DESCRIPTOR_NESTED(descriptor) &descriptor,
#define ZARV_DESCRIPTOR_NONE
// clang-format off
#define ZARV_DESCRIPTOR(number, constant, tags, display, list, group, body, otherwise, parser, \
                        modes, header, executor, countdown)                                   \
    ZARV_DESCRIPTOR_##parser
    // clang-format on
    static const std::vector<const TagDescriptor*> all = {ZARV_OPCODE_TABLE(ZARV_DESCRIPTOR)};
#undef ZARV_DESCRIPTOR
    return all;
}

void initTagState(const TagDescriptor& tag, TagState& state) {
    // texts and given are sized to textCount and cleared; then only fixed slots with a bare or
    // quoted default get an initial text, and every other text stays empty.
    state.texts.assign(static_cast<std::size_t>(tag.textCount), vxstring());
    state.given.assign(static_cast<std::size_t>(tag.textCount), 0);
    state.extras.clear();
    state.passThrough.clear();
    for (int i = 0; i < tag.fixedSlots; ++i) {
        const SlotDescriptor& slot = tag.slots[i];
        vxstring& text = state.texts[static_cast<std::size_t>(slot.slot)];
        if (slot.defaultKind == DEFAULT_BARE) {
            text = slot.defaultText;
        } else if (slot.defaultKind == DEFAULT_QUOTED) {
            text.setQuoted(slot.defaultText);
        }
    }
}

namespace {

// The named loop, with "@" pairs or pass-through as the variant says.
AttrLoopEnd readNamedAttributes(const TagParse& parse, const TagDescriptor& tag, TagState& state) {
    AttrLoopHandlers handlers;
    handlers.endingValue = tag.endingValue;
    handlers.unknown = tag.unknown;
    // An attribute matches when the token appears in its names list. The first match in descriptor
    // order wins, and the returned lookup carries the reader and the bare-flag text.
    handlers.lookup = [&tag](const char* token) {
        AttrLookup lookup;
        for (int i = 0; i < tag.attributeCount; ++i) {
            if (nameInList(token, tag.attributes[i].names)) {
                lookup.index = i;
                lookup.reader = tag.attributes[i].reader;
                lookup.flagValue = tag.attributes[i].bareText;
                break;
            }
        }
        return lookup;
    };
    // Storing a value overwrites the text and sets given, so a repeated attribute keeps its last
    // value.
    handlers.store = [&tag, &state](int index, const vxstring& value) {
        std::size_t text = static_cast<std::size_t>(tag.attributes[index].text);
        state.texts[text] = value;
        state.given[text] = 1;
    };
    if (tag.hooks.valueAccepted != nullptr) {
        handlers.accepted = [&tag, &state](int index) { tag.hooks.valueAccepted(state, index); };
    }
    // Only LOOP_EXTRAS collects unknown name/value pairs, and only LOOP_PASS_THROUGH appends raw
    // text; other loops install neither handler.
    if (tag.loop == LOOP_EXTRAS) {
        handlers.extra = [&state](const vxstring& name, const vxstring& value) {
            state.extras.emplace_back(name, value);
        };
    }
    if (tag.loop == LOOP_PASS_THROUGH) {
        handlers.passThrough = [&state](const vxstring& text) { state.passThrough += text; };
    }
    return runAttributeLoop(parse, handlers);
}

// The token after "Inproper ending of": a LOOP_NONE or LOOP_POSITIONAL tag.
AttrLoopEnd inproperEnding(const TagParse& parse, const TagDescriptor& tag, const vxstring& token) {
    reportTagMessage(parse, tag_message::kInproperEnding);
    // INPROPER_GOES_ON continues whatever the token is. Otherwise the token decides: a tag end
    // cuts the loop short, and anything else stops the compile.
    if (tag.inproper == INPROPER_GOES_ON) {
        return ATTR_LOOP_CUT_SHORT;
    }
    return checkTagEnd(parse.context, parse.lexer, parse.source, token) != 0 ? ATTR_LOOP_CUT_SHORT
                                                                             : ATTR_LOOP_STOP;
}

// A tag without attributes: one token, which should be ">".
AttrLoopEnd readNoAttributes(const TagParse& parse, const TagDescriptor& tag) {
    vxstring token;
    if (nextToken(parse.lexer, parse.source, token) == TOK_END) {
        reportTagMessage(parse, tag_message::kMissingGreater);
        return ATTR_LOOP_STOP;
    }
    if (tokenIs(token, ">")) {
        skipRestOfLine(parse.lexer, parse.source);
        return ATTR_LOOP_CLOSED;
    }
    return inproperEnding(parse, tag, token);
}

// One value straight after the tag name, then ">".
AttrLoopEnd readPositional(const TagParse& parse, const TagDescriptor& tag, TagState& state) {
    ScriptLexer& lexer = parse.lexer;
    const char* source = parse.source;
    vxstring value;
    if (readValue(lexer, source, 1, value) == TOK_END) {
        reportTagMessage(parse, tag_message::kMissingGreater);
        return ATTR_LOOP_STOP;
    }
    // The single value goes into the first attribute's text, or into text 0 when the descriptor
    // lists no attributes.
    std::size_t text =
        tag.attributeCount > 0 ? static_cast<std::size_t>(tag.attributes[0].text) : 0;
    state.texts[text] = value;
    state.given[text] = 1;
    vxstring after;
    if (readValue(lexer, source, 1, after) == TOK_END) {
        reportTagMessage(parse, tag_message::kMissingGreater);
        return ATTR_LOOP_STOP;
    }
    if (tokenIs(after, ">")) {
        skipRestOfLine(lexer, source);
        return ATTR_LOOP_CLOSED;
    }
    return inproperEnding(parse, tag, after);
}

// COMPILE_SINGLE and COMPILE_LITERAL fall through to value compilation here; COMPILE_SINGLE is
// normally handled by compileSingleSlot before this point.
int compileSlotText(CompileContext& context, CompileKind kind, const char* text, ExprNode*& out) {
    switch (kind) {
        case COMPILE_NAME:
            return compileNameAttr(context, text, out);
        case COMPILE_TEXT:
            return compileLiteralText(context, text, out);
        case COMPILE_VALUE:
        case COMPILE_SINGLE:
        case COMPILE_LITERAL:
        default:
            return compileValueAttr(context, text, out);
    }
}

void reportRequiredSlots(const TagParse& parse, const TagDescriptor& tag, const TagState& state) {
    for (int i = 0; i < tag.fixedSlots; ++i) {
        const SlotDescriptor& slot = tag.slots[i];
        if (slot.required != REQUIRED_NO &&
            state.texts[static_cast<std::size_t>(slot.slot)].empty()) {
            // requiredWord, when set, replaces messageWord in the report for an empty required
            // slot.
            reportRequiredEmpty(
                parse, slot.required,
                slot.requiredWord != nullptr ? slot.requiredWord : slot.messageWord);
        }
    }
}

// A tag whose only slot compiles through compileSingleExpr.
int compileSingleSlot(const TagParse& parse, const TagDescriptor& tag, const TagState& state) {
    CompileContext& context = parse.context;
    const SlotDescriptor& slot = tag.slots[0];
    if (compileSingleExpr(context, state.texts[static_cast<std::size_t>(slot.slot)])) {
        return 1;
    }
    // A failed compile with no pending array is treated as out of memory and stops the compile.
    // Otherwise, the error is reported and 1 lets the compile go on.
    if (context.pendingSlots == nullptr) {
        return 0;  // out of memory
    }
    if (slot.failure == FAIL_SILENT_STOP) {
        return 0;
    }
    if (slot.messageWord != nullptr) {
        reportSingleExprSyntaxError(parse, slot.messageWord);
    }
    return 1;
}

}  // namespace

AttrLoopEnd readTagAttributes(const TagParse& parse, const TagDescriptor& tag, TagState& state) {
    switch (tag.loop) {
        case LOOP_NONE:
            return readNoAttributes(parse, tag);
        case LOOP_POSITIONAL:
            return readPositional(parse, tag, state);
        case LOOP_NAMED:
        case LOOP_EXTRAS:
        case LOOP_PASS_THROUGH:
        default:
            return readNamedAttributes(parse, tag, state);
    }
}

int compileTagSlots(const TagParse& parse, const TagDescriptor& tag, const TagState& state) {
    CompileContext& context = parse.context;
    // requiredBeforeAlloc only chooses when empty required slots are reported relative to the
    // allocation; the reports themselves are the same.
    if (tag.requiredBeforeAlloc) {
        reportRequiredSlots(parse, tag, state);
    }
    if (tag.fixedSlots == 1 && tag.groupSlots == 0 && tag.slots[0].kind == COMPILE_SINGLE) {
        int result = compileSingleSlot(parse, tag, state);
        if (!tag.requiredBeforeAlloc) {
            reportRequiredSlots(parse, tag, state);
        }
        return result;
    }
    int pairs = static_cast<int>(state.extras.size());
    // Each extra pair takes groupSlots slots after the fixed ones. With 2 fixed slots, groupSlots
    // 2 and 3 pairs, 8 slots are made, and pair 1 uses slots 4 and 5.
    if (!allocSlots(context, tag.fixedSlots + tag.groupSlots * pairs)) {
        return 0;
    }
    if (!tag.requiredBeforeAlloc) {
        reportRequiredSlots(parse, tag, state);
    }
    for (int i = 0; i < tag.fixedSlots; ++i) {
        const SlotDescriptor& slot = tag.slots[i];
        vxstring text = state.texts[static_cast<std::size_t>(slot.slot)];
        // When a tag has groups, its literal slot receives the pair count rather than its text; in
        // a pass-through tag the last fixed slot receives the collected pass-through text.
        if (tag.groupSlots > 0 && slot.kind == COMPILE_LITERAL) {
            text = std::to_string(pairs).c_str();  // the count of the pairs behind
        } else if (tag.loop == LOOP_PASS_THROUGH && i == tag.fixedSlots - 1) {
            text = state.passThrough;
        }
        // An empty text is skipped unless the slot is WHEN_ALWAYS, so its pending slot stays as
        // allocated.
        if (text.empty() && slot.when != WHEN_ALWAYS) {
            continue;
        }
        if (compileSlotText(context, slot.kind, text, context.pendingSlots[slot.slot])) {
            continue;
        }
        if (slot.failure == FAIL_SILENT_STOP) {
            return 0;
        }
        if (slot.messageWord != nullptr) {
            reportSlotSyntaxError(parse, slot.messageWord);
        }
    }
    for (int pair = 0; pair < pairs; ++pair) {
        int first = tag.fixedSlots + tag.groupSlots * pair;
        const auto& extra = state.extras[static_cast<std::size_t>(pair)];
        // Pair name and value both compile as values; a failure in either is reported and the
        // other slots still compile.
        if (!compileValueAttr(context, extra.first, context.pendingSlots[first])) {
            reportOwnMessage(parse, "Syntax error in %s");
        }
        if (!compileValueAttr(context, extra.second, context.pendingSlots[first + 1])) {
            reportOwnMessage(parse, "Syntax error in %s");
        }
    }
    return 1;
}

int describedBodyHashMode(const TagDescriptor& tag, int hashMode) {
    switch (tag.bodyHash) {
        case BODY_HASH_ALWAYS_1:
            return 1;
        case BODY_HASH_ALWAYS_0:
            return 0;
        case BODY_HASH_PASSED:
        default:
            return hashMode ? 1 : 0;
    }
}

namespace {

// Everything one described tag holds between its start tag and its body.
struct DescribedBlock {
    TagState state;
    LexerState tagEnd;  // behind the start tag's ">", still on its line
    LexerState bodyStart;
    int bodyEnd = 0;
};

enum EmissionStep { STEP_EMIT, STEP_PARTNER, STEP_END };

int runEndFinder(const TagParse& parse, const TagDescriptor& tag, DescribedBlock& block) {
    ScriptLexer& lexer = parse.lexer;
    // Hash mode is -1 for the search. On failure, the lexer is rewound to the end of the start tag
    // or to the start of the body, depending on missingEnd, so that the "not ended" report points
    // there; MISSING_END_INPROPER reports from where the search stopped.
    lexer.hashMode = -1;
    saveLexerState(lexer, block.bodyStart);
    if (findTagEnd(parse, tag.endFinder, block.bodyEnd)) {
        return 1;
    }
    if (tag.missingEnd == MISSING_END_INPROPER) {
        reportTagMessage(parse, tag_message::kInproperEnding);
    } else {
        restoreLexerState(
            lexer, tag.missingEnd == MISSING_END_AT_START_TAG ? block.tagEnd : block.bodyStart);
        reportTagMessage(parse, tag_message::kNotEnded);
    }
    return 0;
}

// The start tag up to the body: 0 stop, 1 done (no body), 2 compile the body.
// Kept out of parseDescribedTag so that its frame is gone before the body
// recursion starts.
__attribute__((noinline)) int prepareDescribedTag(TagParse& parse, const TagDescriptor& tag,
                                                  DescribedBlock& block) {
    CompileContext& context = parse.context;
    ScriptLexer& lexer = parse.lexer;
    TagState& state = block.state;
    initTagState(tag, state);
    // The loop leaves the line end after ">" to this function, which notes
    // where the start tag ended before skipping it.
    int keepLineEnd = lexer.keepLineEnd;
    // keepLineEnd is forced on while the attributes are read, then restored, so that tagEnd is
    // saved before the rest of the start tag's line is skipped.
    lexer.keepLineEnd = 1;
    AttrLoopEnd loopEnd = readTagAttributes(parse, tag, state);
    lexer.keepLineEnd = keepLineEnd;
    if (loopEnd == ATTR_LOOP_STOP) {
        return 0;
    }
    saveLexerState(lexer, block.tagEnd);
    if (loopEnd == ATTR_LOOP_CLOSED) {
        skipRestOfLine(lexer, parse.source);
    }
    if (tag.hooks.afterLoop != nullptr) {
        tag.hooks.afterLoop(context, tag, state, &parse.outFlag);
    }
    int isBlock = tag.endPlace != END_FINDER_NONE &&
                  (tag.hooks.hasBody == nullptr || tag.hooks.hasBody(tag, state));

    // At most three steps are planned, since endPlace selects one place. For example, a
    // compile-first tag with END_FINDER_BETWEEN runs partner, end, emit; a tag without a body gets
    // only the two others.
    EmissionStep steps[3];
    int count = 0;
    if (isBlock && tag.endPlace == END_FINDER_BEFORE) {
        steps[count++] = STEP_END;
    }
    steps[count++] = tag.order == EMIT_FIRST ? STEP_EMIT : STEP_PARTNER;
    if (isBlock && tag.endPlace == END_FINDER_BETWEEN) {
        steps[count++] = STEP_END;
    }
    steps[count++] = tag.order == EMIT_FIRST ? STEP_PARTNER : STEP_EMIT;
    if (isBlock && tag.endPlace == END_FINDER_AFTER) {
        steps[count++] = STEP_END;
    }

    int emitted = 0;
    int compiled = 0;
    for (int i = 0; i < count; ++i) {
        switch (steps[i]) {
            case STEP_END:
                if (!runEndFinder(parse, tag, block)) {
                    return 0;
                }
                // END steps continue past the attach check, so slots are attached exactly once,
                // right after whichever of emit and compile comes second. The null test covers
                // single-slot tags that never allocate.
                continue;
            case STEP_EMIT:
                if (!addInstruction(context.builder, tag.opcode, context.tagLine)) {
                    return 0;
                }
                emitted = 1;
                break;
            case STEP_PARTNER:
                if (!compileTagSlots(parse, tag, state)) {
                    return 0;
                }
                compiled = 1;
                break;
        }
        if (emitted && compiled && context.pendingSlots != nullptr) {
            attachPendingSlots(context);
        }
    }
    if (tag.hooks.afterEmit != nullptr) {
        tag.hooks.afterEmit(context, tag);
    }
    return isBlock ? 2 : 1;
}

}  // namespace

int parseDescribedTag(TagParse& parse, const TagDescriptor& tag) {
    CompileContext& context = parse.context;
    ScriptLexer& lexer = parse.lexer;
    char* source = parse.source;
    // Off the stack: block tags nest, and every level passes through here.
    std::unique_ptr<DescribedBlock> block(new (std::nothrow) DescribedBlock);
    if (!block) {
        return 0;
    }
    int read = prepareDescribedTag(parse, tag, *block);
    if (read != 2) {
        return read;
    }
    // The body compiles between bodyStart and bodyEnd with the hash mode the descriptor picks;
    // afterwards afterBody runs and the end tag's line is skipped.
    int result = compileBodyInPlace(parse, block->bodyStart, block->bodyEnd,
                                    describedBodyHashMode(tag, parse.hashMode), 1);
    if (tag.hooks.afterBody != nullptr) {
        tag.hooks.afterBody(context, tag);
    }
    skipRestOfLine(lexer, source);
    return blockParserResult(context, result);
}
