#include "server/compiler/tags/push_tags.h"

#include "server/compiler/block_compile.h"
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
__attribute__((noinline)) int preparePushPage(CompileContext& context, const char* tagName,
                                              ScriptLexer& lexer, const char* source,
                                              LexerState& bodyStart, int& bodyEnd) {
    TagState state;
    initTagState(pushPageTagDescriptor, state);
    if (readTagAttributes(context, pushPageTagDescriptor, tagName, lexer, source, state) ==
        ATTR_LOOP_STOP) {
        return 0;
    }
    lexer.hashMode = -1;
    saveLexerState(lexer, bodyStart);
    vxstring endWord;
    if (!findPushPageEnd(context, lexer, source, bodyEnd, endWord)) {
        restoreLexerState(lexer, bodyStart);  // the message names the start tag's line
        reportTagMessage(context, lexer, source, tag_message::kNotEnded, tagName);
        return 0;
    }
    if (!compilePushPageAttrs(context, lexer, tagName, source,
                              state.texts[PushPageSlot::ContentType], endWord) ||
        !addInstruction(context.builder, OP_PUSHPAGE, context.tagLine)) {
        return 0;
    }
    attachPendingSlots(context);
    return 1;
}

}  // namespace

// The table form of the tag, for the consistency test; parsePushPageTag runs
// its steps itself because the end word comes from the end finder.
const TagDescriptor pushPageTagDescriptor = describeTag("kelpushpage", OP_PUSHPAGE, kPushPageSlots)
                                                .order(COMPILE_FIRST)
                                                .endFinder(END_FINDER_BEFORE, pushPageEnd());

int findPushPageEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                    int& endPosition, vxstring& endWord) {
    vxstring close;
    if (!findTagEnd(context, pushPageTagDescriptor.endFinder, "kelpushpage", lexer, source,
                    endPosition, &close)) {
        return 0;
    }
    endWord.clear();
    if (!tokenIs(close, ">")) {
        endWord = close;
        vxstring token;
        nextToken(lexer, source, token);  // normally the ">", not checked
    }
    return 1;
}

int compilePushPageAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                         const char* source, const vxstring& contentType, const vxstring& endWord) {
    const vxstring texts[PushPageSlot::FixedCount] = {contentType, endWord};
    if (!compileTagTexts(context, lexer, pushPageTagDescriptor, tagName, source, texts)) {
        return 0;
    }
    if (!endWord.empty() && context.pendingSlots[PushPageSlot::EndWord] == nullptr) {
        reportOwnMessage(context, lexer, source, "Syntax error in %s", tagName);
    }
    return 1;
}

int parsePushPageTag(TagParse& parse) {
    LexerState bodyStart;
    int bodyEnd = 0;
    if (!preparePushPage(parse.context, parse.tagName, parse.lexer, parse.source, bodyStart,
                         bodyEnd)) {
        return 0;
    }
    int result = compileBodyInPlace(parse.context, parse.tagName, parse.lexer, parse.source,
                                    bodyStart, bodyEnd, parse.hashMode ? 1 : 0, 1);
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}
