#include "server/compiler/script_lexer.h"

#include <cstring>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_compiler.h"

namespace {

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// The trial compile that decides a "##" inside a segment: does the segment's
// text before the pair compile on its own? It runs on a lexer of its own
// (hash mode -1), so the scanning lexer and any expression being compiled on
// it are untouched, and it counts one nesting level beyond `nestingDepth`.
bool segmentPrefixCompiles(int nestingDepth, const char* text, int length) {
    vxstring prefix;
    prefix.append(text, length);
    if (prefix.length() != length) {
        return false;  // out of memory: read the pair as text
    }
    ExprNode* chain = nullptr;
    int ok = compileNestedExpression(nestingDepth, -1, prefix, chain);
    freeExprChain(chain);
    return ok != 0;
}

// A lexer's own check: the trial compile counts against its nesting.
bool lexerSegmentPairCheck(const TokenScanner& scanner, const char* text, int length) {
    return segmentPrefixCompiles(static_cast<const ScriptLexer&>(scanner).nestingDepth, text,
                                 length);
}

}  // namespace

ScriptLexer::ScriptLexer() {
    segmentPairCheck = lexerSegmentPairCheck;
}

ScriptLexer::~ScriptLexer() {
    freeExprChain(result);
    // The compiler always empties the stack through finishExpression; a
    // caller that did not must not leak what was left.
    while (stackCount > 0) {
        ExprNode* entry = stack[--stackCount];
        if (entry != nullptr && entry->kind == NODE_GROUP) {
            freeExprChain(entry->next);
            entry->prev = nullptr;
        }
        deleteExprNode(entry);
    }
    delete[] stack;
}

void saveLexerState(const ScriptLexer& lexer, LexerState& state) {
    state.position = lexer.position;
    state.tokenStart = lexer.tokenStart;
    state.line = lexer.line;
    state.tokenLine = lexer.tokenLine;
}

void restoreLexerState(ScriptLexer& lexer, const LexerState& state) {
    lexer.position = state.position;
    lexer.tokenStart = state.tokenStart;
    lexer.line = state.line;
    lexer.tokenLine = state.tokenLine;
}

int getLexerPos(const ScriptLexer& lexer) {
    return lexer.position;
}

void setLexerPos(ScriptLexer& lexer, int position) {
    lexer.position = position < 0 ? 0 : position;
}

int lexerNextChar(ScriptLexer& lexer, const char* source) {
    int c = static_cast<unsigned char>(orEmpty(source)[lexer.position]);
    if (c == 0) {
        return 0;
    }
    ++lexer.position;
    if (c == '\n') {
        ++lexer.line;
    }
    return c;
}

void lexerUngetChar(ScriptLexer& lexer, const char* /*source*/, int character) {
    if (lexer.position == 0 || character == 0) {
        return;
    }
    --lexer.position;
    if (character == '\n') {
        --lexer.line;
    }
}

void unreadText(ScriptLexer& lexer, const char* source, const char* text) {
    for (const char* p = orEmpty(text); *p; ++p) {
        lexerUngetChar(lexer, source, static_cast<unsigned char>(*p));
    }
}

void skipRestOfLine(ScriptLexer& lexer, const char* source) {
    source = orEmpty(source);
    int p = lexer.position;
    while (source[p] == ' ' || source[p] == '\t') {
        ++p;
    }
    if (source[p] != '\r' && source[p] != '\n') {
        return;
    }
    if (lexer.keepLineEnd) {
        lexer.position = p;
        return;
    }
    lexer.position = (source[p] == '\r' && source[p + 1] == '\n') ? p + 2 : p + 1;
    ++lexer.line;
}

int comparisonCodeOf(const char* text) {
    static const struct {
        const char* spelling;
        int code;
        bool word;
    } kComparisons[] = {
        {"=", CMP_EQ, false},
        {"eq", CMP_EQ, true},
        {"=$", CMP_EQS, false},
        {"eqs", CMP_EQS, true},
        {"gt", CMP_GT, true},
        {"gts", CMP_GTS, true},
        {"lt", CMP_LT, true},
        {"lts", CMP_LTS, true},
        {"!=", CMP_NE, false},
        {"ne", CMP_NE, true},
        {"!=$", CMP_NES, false},
        {"nes", CMP_NES, true},
        {"gte", CMP_GTE, true},
        {"gtes", CMP_GTES, true},
        {"lte", CMP_LTE, true},
        {"ltes", CMP_LTES, true},
        {"?", CMP_CONTAINS, false},
        {"contains", CMP_CONTAINS, true},
        {"contain", CMP_CONTAINS, true},
        {"!?", CMP_NOTCONTAIN, false},
        {"notcontain", CMP_NOTCONTAIN, true},
    };
    const char* t = orEmpty(text);
    for (const auto& entry : kComparisons) {
        bool match =
            entry.word ? equalsWordNoCase(t, entry.spelling) : std::strcmp(t, entry.spelling) == 0;
        if (match) {
            return entry.code;
        }
    }
    return 0;
}

bool segmentPrefixCompilesAlone(const TokenScanner& /*scanner*/, const char* text, int length) {
    return segmentPrefixCompiles(0, text, length);
}
