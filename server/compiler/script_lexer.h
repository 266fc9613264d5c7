// ScriptLexer: the script compiler's lexer. It is the token scanner
// (server/core/base/token_scanner.h: the token readers, the reading of "#",
// the text predicates) with what a compile adds: the trial compile that
// decides a "##" inside a #segment, the expression compiler's working state,
// lookahead and the line end after a tag. The tag parsers, the expression
// compiler and run-time helpers read with it; this header carries nothing of
// the compile context, so it can be included alone.
//
// The lexer never owns the text: every call passes it (see the scanner).
#pragma once

#include "common/vxstring.h"
#include "server/core/base/token_scanner.h"

struct ExprNode;

// Entries of the expression compiler's operator stack. An expression that
// needs more is refused as a syntax error; nothing is written past the stack.
constexpr int EXPR_STACK_SIZE = 256;

// Deepest nesting the expression compiler follows: parenthesised parts,
// argument and subscript compiles and the trial compiles of #segments all
// count against this one limit, which is handed on to nested lexers. Deeper
// text is refused as a syntax error instead of exhausting the thread's stack
// (run-time compiles take text from requests).
constexpr int EXPR_MAX_DEPTH = 256;

// Where a lexer stands; copied out and back to look ahead and rewind.
struct LexerState {
    int position = 0;
    int tokenStart = 0;
    int line = 0;
    int tokenLine = 0;
};

struct ScriptLexer : TokenScanner {
    ScriptLexer();   // the "##" rule inside a segment is the trial compile
    ~ScriptLexer();  // frees `result`, anything left on `stack`, and the stack
    ScriptLexer(const ScriptLexer&) = delete;
    ScriptLexer& operator=(const ScriptLexer&) = delete;

    int keepLineEnd = 0;  // set: skipRestOfLine stops before the line end

    // The expression compiler's working state (expr_compiler.h).
    // The operator stack grows as entries come, up to EXPR_STACK_SIZE: most
    // lexers only cut text into tokens and never hold an entry, and a lexer
    // is made for every body and every expression compiled.
    ExprNode** stack = nullptr;
    int stackCount = 0;
    int stackCapacity = 0;       // entries `stack` has room for; those above stackCount are null
    ExprNode* result = nullptr;  // chain of the last finished expression
    int exprFailed = 0;          // set when the operator stack refused or found a malformed entry
    int nestingDepth = 0;        // nesting levels in use, counted against EXPR_MAX_DEPTH
};

// The token readers (nextToken, readValue, readSignedValue) and the text
// predicates are the scanner's (server/core/base/token_scanner.h).

void saveLexerState(const ScriptLexer& lexer, LexerState& state);
void restoreLexerState(ScriptLexer& lexer, const LexerState& state);
int getLexerPos(const ScriptLexer& lexer);
void setLexerPos(ScriptLexer& lexer, int position);

// The byte at `position` (0..255), counting a line feed; at the terminating
// NUL the result is 0 and the position stays.
int lexerNextChar(ScriptLexer& lexer, const char* source);
// One step back unless at 0 or the character is 0; giving back a line feed
// takes back its line. The character given, not the source, decides that.
void lexerUngetChar(ScriptLexer& lexer, const char* source, int character);
// lexerUngetChar for each character of `text`, first to last.
void unreadText(ScriptLexer& lexer, const char* source, const char* text);
// After a tag's ">": spaces and tabs followed by a line end are passed over
// together with that line end (CR LF, LF or CR; one line counted). With
// keepLineEnd set the position stops before the line end. When anything else
// comes first, nothing moves.
void skipRestOfLine(ScriptLexer& lexer, const char* source);

// The ComparisonCode (expr_codes.h) of an operator spelling, 0 for none.
int comparisonCodeOf(const char* text);

// The "##" rule for a scanner that is no lexer of a compile (the
// configuration's line tokenizer, line_tokenizer.h): the trial compile at no
// nesting. The start-up wiring hands it to setLineSegmentPairCheck.
bool segmentPrefixCompilesAlone(const TokenScanner& scanner, const char* text, int length);
