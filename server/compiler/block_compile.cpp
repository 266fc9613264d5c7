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

int pushBlockOrReport(CompileContext& context, const char* tagName, const ScriptLexer& lexer,
                      const char* source) {
    if (pushBlock(context.builder)) {
        return 1;
    }
    reportCompileError(context, lexer, source, "Too many nested blocks in %s", tagName);
    return 0;
}

int compileBodyInPlace(CompileContext& context, const char* tagName, const ScriptLexer& /*lexer*/,
                       char* source, const LexerState& bodyStart, int bodyEnd, int hashMode,
                       int which) {
    // Off the stack: nested bodies recurse through here once per level, and
    // a lexer carries the expression stack.
    std::unique_ptr<BodyCompile> body(new (std::nothrow) BodyCompile(context, source));
    if (!body) {
        return 0;
    }
    ScriptLexer* bodyLexer = &body->lexer;
    // The report of a refused block names the line where its body starts;
    // the caller's lexer already stands after the end tag.
    restoreLexerState(*bodyLexer, bodyStart);
    if (!pushBlockOrReport(context, tagName, *bodyLexer, source)) {
        return 0;
    }
    int result;
    {
        SourceCut cut(source, bodyEnd);
        result = parseBlock(context, *bodyLexer, source, hashMode);
    }
    // Attached whatever the result, so that the list has its owner.
    attachBlockList(context.builder, which);
    popBlock(context.builder);
    return result;
}

int blockParserResult(const CompileContext& context, int lastBodyResult) {
    return context.failed ? 1 : lastBodyResult;
}

int findEndTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, const char* source,
               EndTagNesting nesting, int trim, int& endPosition) {
    EndFinderSpec spec;
    spec.nesting = nesting == END_TAG_FIRST   ? END_NEST_NONE
                   : nesting == END_TAG_COUNT ? END_NEST_COUNT
                                              : END_NEST_REFUSE;
    spec.trim = trim;
    return findTagEnd(context, spec, tagName, lexer, source, endPosition);
}
