#include "server/compiler/tags/push_tags.h"

#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/push_page.h"
#include "server/compiler/tag_dispatcher.h"

namespace {

EndFinderSpec pushPageEnd() {
    EndFinderSpec spec;
    spec.names = "kelpushpage";
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_READS_VALUE;
    spec.reexamine = 0;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

constexpr auto kPushPageSlots = ZARV_DESCRIBED_SLOTS(PushPage);

// The start tag, the end and the instruction with its slots: 0 stop, 1 go
// on with the body. Apart from the body compile, whose recursion should not
// carry this frame.
__attribute__((noinline)) int preparePushPage(const TagParse& parse, LexerState& bodyStart,
                                              int& bodyEnd) {
    TagState state;
    initTagState(pushPageTagDescriptor, state);
    if (readTagAttributes(parse, pushPageTagDescriptor, state) == ATTR_LOOP_STOP) {
        return 0;
    }
    parse.lexer.hashMode = -1;
    saveLexerState(parse.lexer, bodyStart);
    vxstring endWord;
    if (!findPushPageEnd(parse, bodyEnd, endWord)) {
        restoreLexerState(parse.lexer, bodyStart);  // the message names the start tag's line
        reportTagMessage(parse, tag_message::kNotEnded);
        return 0;
    }
    if (!compilePushPageAttrs(parse, state.texts[PushPageSlot::ContentType], endWord) ||
        !addInstruction(parse.context.builder, OP_PUSHPAGE, parse.context.tagLine)) {
        return 0;
    }
    attachPendingSlots(parse.context);
    return 1;
}

}  // namespace

// The table form of the tag, for the consistency test; parsePushPageTag runs
// its steps itself because the end word comes from the end finder.
const TagDescriptor pushPageTagDescriptor = describeTag("kelpushpage", OP_PUSHPAGE, kPushPageSlots)
                                                .order(COMPILE_FIRST)
                                                .endFinder(END_FINDER_BEFORE, pushPageEnd());

int findPushPageEnd(const TagParse& parse, int& endPosition, vxstring& endWord) {
    vxstring close;
    if (!findTagEnd(parse.named("kelpushpage"), pushPageTagDescriptor.endFinder, endPosition,
                    &close)) {
        return 0;
    }
    endWord.clear();
    if (!tokenIs(close, ">")) {
        endWord = close;
        vxstring token;
        nextToken(parse.lexer, parse.source, token);  // normally the ">", not checked
    }
    return 1;
}

int compilePushPageAttrs(const TagParse& parse, const vxstring& contentType,
                         const vxstring& endWord) {
    const vxstring texts[PushPageSlot::FixedCount] = {contentType, endWord};
    if (!compileTagTexts(parse, pushPageTagDescriptor, texts)) {
        return 0;
    }
    if (!endWord.empty() && parse.context.pendingSlots[PushPageSlot::EndWord] == nullptr) {
        reportOwnMessage(parse, "Syntax error in %s");
    }
    return 1;
}

int parsePushPageTag(TagParse& parse) {
    LexerState bodyStart;
    int bodyEnd = 0;
    if (!preparePushPage(parse, bodyStart, bodyEnd)) {
        return 0;
    }
    int result = compileBodyInPlace(parse, bodyStart, bodyEnd, parse.hashMode ? 1 : 0, 1);
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}
