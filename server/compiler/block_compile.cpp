#include "server/compiler/block_compile.h"

#include <memory>
#include <new>

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/end_finder.h"

namespace {

// Cuts the source at the body end for as long as the body compiles; the byte
// goes back on every way out, also when an exception leaves the compile.
class SourceCut {
public:
    SourceCut(char* source, int position) : place_(source + position), saved_(*place_) {
        *place_ = '\0';
    }
    ~SourceCut() { *place_ = saved_; }
    SourceCut(const SourceCut&) = delete;
    SourceCut& operator=(const SourceCut&) = delete;

private:
    char* place_;
    char saved_;
};

// What a body compile holds while it runs: the body's lexer, and the scope
// in which the end scans of the blocks inside the body share what they read.
struct BodyCompile {
    BodyCompile(const CompileContext& context, const char* source) : scans(context, source) {}
    ScriptLexer lexer;
    EndScanScope scans;
};

// pushBlockOrReport with the body's lexer. Out of line, so that the state it
// builds does not widen the frame of the body compile, which nests once per
// level.
__attribute__((noinline)) int pushBodyBlock(const TagParse& parse, ScriptLexer& bodyLexer) {
    return pushBlockOrReport(parse.on(bodyLexer));
}

}  // namespace

void trimBeforeEndTag(CompileContext& /*context*/, const char* source, int& bodyEnd) {
    int position = bodyEnd;
    while (position > 0) {
        char c = source[position - 1];
        if (c == '\n') {
            bodyEnd = position;
            return;
        }
        if (c != ' ' && c != '\t' && c != '\r') {
            return;
        }
        --position;
    }
    bodyEnd = 0;  // only blanks before it: the text's first line counts as a line start
}

int pushBlockOrReport(const TagParse& parse) {
    if (pushBlock(parse.context.builder)) {
        return 1;
    }
    reportCompileError(parse.context, parse.lexer, parse.source, "Too many nested blocks in %s",
                       parse.tagName);
    return 0;
}

int compileBodyInPlace(const TagParse& parse, const LexerState& bodyStart, int bodyEnd,
                       int hashMode, int which) {
    // Off the stack: nested bodies recurse through here once per level, and
    // a lexer carries the expression stack.
    std::unique_ptr<BodyCompile> body(new (std::nothrow) BodyCompile(parse.context, parse.source));
    if (!body) {
        return 0;
    }
    ScriptLexer* bodyLexer = &body->lexer;
    // The report of a refused block names the line where its body starts;
    // the caller's lexer already stands after the end tag.
    restoreLexerState(*bodyLexer, bodyStart);
    if (!pushBodyBlock(parse, *bodyLexer)) {
        return 0;
    }
    int result;
    {
        SourceCut cut(parse.source, bodyEnd);
        result = parseBlock(parse.context, *bodyLexer, parse.source, hashMode);
    }
    // Attached whatever the result, so that the list has its owner.
    attachBlockList(parse.context.builder, which);
    popBlock(parse.context.builder);
    return result;
}

int blockParserResult(const CompileContext& context, int lastBodyResult) {
    return context.failed ? 1 : lastBodyResult;
}

int findEndTag(const TagParse& parse, EndTagNesting nesting, int trim, int& endPosition) {
    EndFinderSpec spec;
    spec.nesting = nesting == END_TAG_FIRST   ? END_NEST_NONE
                   : nesting == END_TAG_COUNT ? END_NEST_COUNT
                                              : END_NEST_REFUSE;
    spec.trim = trim;
    return findTagEnd(parse, spec, endPosition);
}
