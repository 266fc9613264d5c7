#include "server/compiler/block_compile.h"

#include <memory>
#include <new>

#include "server/compiler/tag_dispatcher.h"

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
    // The body's lexer lives off the stack: nested bodies recurse through
    // here once per level, and a lexer carries the expression stack.
    std::unique_ptr<ScriptLexer> bodyLexer(new (std::nothrow) ScriptLexer);
    if (!bodyLexer) {
        return 0;
    }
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

int findEndTag(CompileContext& context, const char* tagName, ScriptLexer& lexer,
               const char* source, EndTagNesting nesting, int trim, int& endPosition) {
    vxstring token;
    int open = 1;
    int code = nextToken(lexer, source, token);
    for (;;) {
        if (code == TOK_END) {
            return 0;
        }
        if (!tokenIs(token, "<")) {
            code = nextToken(lexer, source, token);
            continue;
        }
        int tagStart = lexer.position - 1;
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            return 0;
        }
        if (nesting != END_TAG_FIRST && nameIs(token, tagName)) {
            if (nesting == END_TAG_REFUSE) {
                reportCompileError(context, lexer, source, "Nested %s is not allowed", tagName);
            }
            ++open;
            code = nextToken(lexer, source, token);
            continue;
        }
        if (!tokenIs(token, "/")) {
            continue;  // this token is examined again (it may be another "<")
        }
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            return 0;
        }
        if (!nameIs(token, tagName)) {
            continue;
        }
        if (--open > 0) {
            code = nextToken(lexer, source, token);
            continue;
        }
        nextToken(lexer, source, token);  // the end tag's ">", not checked
        endPosition = tagStart;
        if (trim) {
            trimBeforeEndTag(context, source, endPosition);
        }
        return 1;
    }
}
