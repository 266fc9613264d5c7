#include "server/compiler/tags/try_tags.h"

#include <cstring>
#include <memory>
#include <new>

#include "server/compiler/attr_compile.h"
#include "server/compiler/block_compile.h"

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
__attribute__((noinline)) int prepareTry(CompileContext& context, const char* tagName,
                                         ScriptLexer& lexer, const char* source, TryBlock& block) {
    if (readTagAttributes(context, tryTagDescriptor, tagName, lexer, source, block.state) ==
        ATTR_LOOP_STOP) {
        return 0;
    }
    if (!addInstruction(context.builder, OP_TRY, context.tagLine)) {
        return 0;
    }
    lexer.hashMode = -1;
    saveLexerState(lexer, block.contentStart);
    if (!findTryEnd(context, lexer, source, block.contentEnd, &block.catchTag)) {
        restoreLexerState(lexer, block.contentStart);
        reportTagMessage(context, lexer, source, tag_message::kNotEnded, tagName);
        return 0;
    }
    if (block.catchTag.found) {
        block.firstCatch = block.catchTag.tagStart;
        trimBeforeEndTag(context, source, block.firstCatch);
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
int scanCatchBlocks(CompileContext& context, ScriptLexer& lexer, char* source, int hashMode) {
    lexer.hashMode = catchListHashMode(hashMode);
    vxstring token;
    int code = nextToken(lexer, source, token);
    while (code != TOK_END) {
        if (!tokenIs(token, "<")) {
            code = nextToken(lexer, source, token);  // text between the blocks: nothing
            continue;
        }
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            break;
        }
        if (!nameIs(token, "kelCatch")) {
            continue;  // looked at again: it may be the next "<"
        }
        // The catch carries the line of its own tag, as parseBlock stamps a tag.
        context.tagLine = sourceLineOf(context, lexer.tokenStart, lexer.line);
        vxstring name = token;
        TagParse catchParse{context, lexer, source, name, hashMode, OP_CATCH, 0, 0};
        int result = parseCatchTag(catchParse);
        lexer.hashMode = catchListHashMode(hashMode);
        if (!result) {
            return 0;
        }
        code = nextToken(lexer, source, token);
    }
    return 1;
}

// The catch list from the first top-level kelCatch on, as the else list of
// the OP_TRY that opened the content; `lexer` stands at the content start.
__attribute__((noinline)) int compileCatchList(CompileContext& context, ScriptLexer& lexer,
                                               char* source, int catchPosition, int hashMode) {
    if (!pushBlockOrReport(context, "kelTry", lexer, source)) {
        return blockParserResult(context, 0);
    }
    int scanned = 1;
    if (catchPosition >= 0) {
        LexerState start;
        saveLexerState(lexer, start);
        restoreLexerState(lexer, stateAt(source, start, catchPosition));
        scanned = scanCatchBlocks(context, lexer, source, hashMode);
    }
    // The else list: OP_CATCH entries (each after its OP_LINE while tracing).
    attachBlockList(context.builder, 2);
    popBlock(context.builder);
    return blockParserResult(context, scanned);
}

// The try body (up to the first kelCatch, else the whole content), then the
// catch list. The end scan of the content found both ends, so nothing here
// reads the content again: a page of nested kelTry is read once, not once
// per level.
int compileTryContent(CompileContext& context, ScriptLexer& lexer, char* source,
                      const TryBlock& block, int hashMode) {
    int bodyEnd = block.firstCatch >= 0 ? block.firstCatch : block.contentEnd;
    // The try body leaves `lexer` at the start of the content.
    int result = compileBodyInPlace(context, "kelTry", lexer, source, block.contentStart, bodyEnd,
                                    hashMode ? 1 : 0, 1);
    if (!blockParserResult(context, result)) {
        return 0;
    }
    return compileCatchList(context, lexer, source, block.firstCatch, hashMode);
}

}  // namespace

const TagDescriptor tryTagDescriptor = describeTag("kelTry", OP_TRY)
                                           .loop(LOOP_NONE)
                                           .inproper(INPROPER_GOES_ON)
                                           .endFinder(END_FINDER_AFTER, ownEnd("kelTry"));

const TagDescriptor catchTagDescriptor =
    describeTag("kelCatch", OP_CATCH, kCatchSlots).endFinder(END_FINDER_AFTER, ownEnd("kelCatch"));

const TagDescriptor throwTagDescriptor = describeTag("kelThrow", OP_THROW, kThrowSlots);

int findTryEnd(CompileContext& context, ScriptLexer& lexer, const char* source, int& endPosition,
               EndBranch* firstCatch) {
    if (firstCatch == nullptr) {
        return findTagEnd(context, tryTagDescriptor.endFinder, "kelTry", lexer, source,
                          endPosition);
    }
    // kelCatch as the block's branch tag: the scan for the end passes the
    // catch blocks anyway, and notes the first one at the block's own level.
    EndFinderSpec spec = tryTagDescriptor.endFinder;
    spec.branchNames = "kelCatch";
    return findTagEnd(context, spec, "kelTry", lexer, source, endPosition, nullptr, firstCatch);
}

int findCatchEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                 int& endPosition) {
    return findTagEnd(context, catchTagDescriptor.endFinder, "kelCatch", lexer, source,
                      endPosition);
}

int parseCatchTag(TagParse& parse) {
    parse.lexer.hashMode = 0;
    return parseDescribedTag(parse, catchTagDescriptor);
}

int parseTryTag(TagParse& parse) {
    // Off the stack: kelTry nests, and every level passes through here.
    std::unique_ptr<TryBlock> block(new (std::nothrow) TryBlock);
    if (!block || !prepareTry(parse.context, parse.tagName, parse.lexer, parse.source, *block)) {
        return 0;
    }
    block->cut(parse.source);
    int result =
        compileTryContent(parse.context, block->contentLexer, parse.source, *block, parse.hashMode);
    block->uncut();
    skipRestOfLine(parse.lexer, parse.source);
    return blockParserResult(parse.context, result);
}
