#include "server/compiler/tags/try_tags.h"

#include <cstring>
#include <memory>
#include <new>

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"
#include "server/compiler/opcodes/catch.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/throw.h"

namespace {

constexpr auto kCatchSlots = ZARV_DESCRIBED_SLOTS(Catch);
constexpr auto kThrowSlots = ZARV_DESCRIBED_SLOTS(Throw);

// Both end finders count their own nesting and want the end tag's name
// followed directly by ">".
EndFinderSpec ownEnd(const char* name) {
    EndFinderSpec spec;
    spec.names = name;
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_NEEDS_GT;
    spec.reexamine = 1;
    spec.trim = 1;
    return spec;
}

// The page text's way of reading "#" in the catch list.
int catchListHashMode(int hashMode) {
    return hashMode ? 1 : -1;
}

// What parseTryTag holds across the compile of its content. The content is
// cut at its end tag for as long as it compiles; the byte goes back when the
// block is freed, on every way out.
struct TryBlock {
    TagState state;
    LexerState contentStart;
    int contentEnd = 0;
    // The first kelCatch at the content's own level: its "<" moved back over
    // its indentation, or -1.
    int firstCatch = -1;
    EndBranch catchTag;
    ScriptLexer contentLexer;
    char* cutPlace = nullptr;
    char cutSaved = 0;

    TryBlock() = default;
    TryBlock(const TryBlock&) = delete;
    TryBlock& operator=(const TryBlock&) = delete;
    ~TryBlock() { uncut(); }
    void cut(char* source) {
        cutPlace = source + contentEnd;
        cutSaved = *cutPlace;
        *cutPlace = '\0';
    }
    void uncut() {
        if (cutPlace != nullptr) {
            *cutPlace = cutSaved;
            cutPlace = nullptr;
        }
    }
};

// The start tag, OP_TRY and the end tag. 0 stops the compile.
__attribute__((noinline)) int prepareTry(const TagParse& parse, TryBlock& block) {
    if (readTagAttributes(parse, tryTagDescriptor, block.state) == ATTR_LOOP_STOP) {
        return 0;
    }
    if (!addInstruction(parse.context.builder, OP_TRY, parse.context.tagLine)) {
        return 0;
    }
    parse.lexer.hashMode = -1;
    saveLexerState(parse.lexer, block.contentStart);
    if (!findTryEnd(parse, block.contentEnd, &block.catchTag)) {
        restoreLexerState(parse.lexer, block.contentStart);
        reportTagMessage(parse, tag_message::kNotEnded);
        return 0;
    }
    if (block.catchTag.found) {
        block.firstCatch = block.catchTag.tagStart;
        trimBeforeEndTag(parse.context, parse.source, block.firstCatch);
    }
    restoreLexerState(block.contentLexer, block.contentStart);
    return 1;
}

// The lexer state at `position`, counting the line feeds from `start`. Each
// level of nested kelTry blocks counts over the levels inside it, so the
// count goes by memchr, not byte by byte.
LexerState stateAt(const char* source, const LexerState& start, int position) {
    LexerState state = start;
    const char* at = source + start.position;
    const char* end = source + position;
    while (at < end) {
        const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
        if (feed == nullptr) {
            break;
        }
        ++state.line;
        at = static_cast<const char*>(feed) + 1;
    }
    state.position = position;
    state.tokenStart = position;
    state.tokenLine = state.line;
    return state;
}

// The catch blocks from `lexer`'s position on, each appended to the current
// list. 0 when a kelCatch stopped the scan.
int scanCatchBlocks(const TagParse& parse) {
    int hashMode = parse.hashMode;
    parse.lexer.hashMode = catchListHashMode(hashMode);
    vxstring token;
    int code = nextToken(parse.lexer, parse.source, token);
    while (code != TOK_END) {
        if (!tokenIs(token, "<")) {
            code = nextToken(parse.lexer, parse.source, token);  // text between the blocks: nothing
            continue;
        }
        code = nextToken(parse.lexer, parse.source, token);
        if (code == TOK_END) {
            break;
        }
        if (!nameIs(token, "kelCatch")) {
            continue;  // looked at again: it may be the next "<"
        }
        // The catch carries the line of its own tag, as parseBlock stamps a tag.
        parse.context.tagLine =
            sourceLineOf(parse.context, parse.lexer.tokenStart, parse.lexer.line);
        vxstring name = token;
        TagParse catchParse{
            parse.context, parse.lexer, parse.source, name, hashMode, OP_CATCH, 0, 0};
        int result = parseCatchTag(catchParse);
        parse.lexer.hashMode = catchListHashMode(hashMode);
        if (!result) {
            return 0;
        }
        code = nextToken(parse.lexer, parse.source, token);
    }
    return 1;
}

// The catch list from the first top-level kelCatch on, as the else list of
// the OP_TRY that opened the content; `lexer` stands at the content start.
__attribute__((noinline)) int compileCatchList(const TagParse& parse, int catchPosition) {
    if (!pushBlockOrReport(parse)) {
        return blockParserResult(parse.context, 0);
    }
    int scanned = 1;
    if (catchPosition >= 0) {
        LexerState start;
        saveLexerState(parse.lexer, start);
        restoreLexerState(parse.lexer, stateAt(parse.source, start, catchPosition));
        scanned = scanCatchBlocks(parse);
    }
    // The else list: OP_CATCH entries (each after its OP_LINE while tracing).
    attachBlockList(parse.context.builder, 2);
    popBlock(parse.context.builder);
    return blockParserResult(parse.context, scanned);
}

// The try body (up to the first kelCatch, else the whole content), then the
// catch list. The end scan of the content found both ends, so nothing here
// reads the content again: a page of nested kelTry is read once, not once
// per level. `parse` is the content's: its own lexer, under the name "kelTry".
int compileTryContent(const TagParse& parse, const TryBlock& block) {
    int bodyEnd = block.firstCatch >= 0 ? block.firstCatch : block.contentEnd;
    // The try body leaves `lexer` at the start of the content.
    int result = compileBodyInPlace(parse, block.contentStart, bodyEnd, parse.hashMode ? 1 : 0, 1);
    if (!blockParserResult(parse.context, result)) {
        return 0;
    }
    return compileCatchList(parse, block.firstCatch);
}

}  // namespace

const TagDescriptor tryTagDescriptor = describeTag("kelTry", OP_TRY)
                                           .loop(LOOP_NONE)
                                           .inproper(INPROPER_GOES_ON)
                                           .endFinder(END_FINDER_AFTER, ownEnd("kelTry"));

const TagDescriptor catchTagDescriptor =
    describeTag("kelCatch", OP_CATCH, kCatchSlots).endFinder(END_FINDER_AFTER, ownEnd("kelCatch"));

const TagDescriptor throwTagDescriptor = describeTag("kelThrow", OP_THROW, kThrowSlots);

int findTryEnd(const TagParse& parse, int& endPosition, EndBranch* firstCatch) {
    if (firstCatch == nullptr) {
        return findTagEnd(parse.named("kelTry"), tryTagDescriptor.endFinder, endPosition);
    }
    // kelCatch as the block's branch tag: the scan for the end passes the
    // catch blocks anyway, and notes the first one at the block's own level.
    EndFinderSpec spec = tryTagDescriptor.endFinder;
    spec.branchNames = "kelCatch";
    return findTagEnd(parse.named("kelTry"), spec, endPosition, nullptr, firstCatch);
}

int findCatchEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("kelCatch"), catchTagDescriptor.endFinder, endPosition);
}

int parseCatchTag(TagParse& parse) {
    parse.lexer.hashMode = 0;
    return parseDescribedTag(parse, catchTagDescriptor);
}

int parseTryTag(TagParse& parse) {
    // Off the stack: kelTry nests, and every level passes through here.
    std::unique_ptr<TryBlock> block(new (std::nothrow) TryBlock);
    if (!block || !prepareTry(parse, *block)) {
        return 0;
    }
    block->cut(parse.source);
    // The content's state lives off the stack with the block, as kelTry nests.
    std::unique_ptr<TagParse> content(new (std::nothrow) TagParse(parse.on(block->contentLexer)));
    if (!content) {
        return 0;
    }
    content->tagName = "kelTry";
    int result = compileTryContent(*content, *block);
    block->uncut();
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}
