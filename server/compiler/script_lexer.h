// ScriptLexer: cuts a NUL-terminated text into the tokens of the script
// language. It is the tokenizer of the tag parsers and of the expression
// compiler, and also the plain tokenizer of the configuration and INI readers
// and of run-time helpers, so this header carries nothing of the compile
// context: it can be included alone.
//
// The lexer never owns the text. Every call passes it, and the lexer keeps
// only positions into it; a caller passes the same text for as long as it
// reads it and sets `position` back to 0 when it starts on another. The lexer
// reports no errors: the end of the text, an unterminated #segment and an
// unterminated quoted string all read as TOK_END.
//
// Bytes are classified as unsigned values; every byte of 128 or more is a
// word character, so text in any 8-bit encoding stays inside its word.
#pragma once

#include "common/vxstring.h"

struct ExprNode;

// What a token reader returns.
enum TokenCode {
    TOK_END = 0,             // end of the text; also an unterminated #segment or quoted string
    TOK_WORD = -1,           // a word that is no identifier ("_x", "$x", "a$b", "caf\xE9")
    TOK_AND = 106,           // "&&", or AND in any case
    TOK_OR = 107,            // "||", or OR in any case
    TOK_NOT = 108,           // NOT in any case
    TOK_NOT_EQUAL = 110,     // "!=" or "!=$"
    TOK_DOUBLE_COLON = 112,  // "::"
    TOK_OPERATOR = 114,      // "=", "=$", "!?", "%", "*", "/", "^"
    TOK_IDENT = 116,         // a letter followed by letters, digits and "_"
    TOK_NUMBER = 118,        // "12", "1.5", ".5", "5.", "1e5", "2.5e+7"
    TOK_STRING = 124,        // a double-quoted string (readValue and readSignedValue only)
    TOK_CHAR = 126,   // a single-character token; a lone "!", "&", "|", ":", "."; "#" or "##"
    TOK_MINUS = 128,  // "-"
    TOK_PLUS = 130,   // "+"
    TOK_HASH = 132,   // a #segment: "#", the raw characters up to the closing "#", that "#"
};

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

struct ScriptLexer {
    ScriptLexer();
    ~ScriptLexer();  // frees `result`, anything left on `stack`, and the stack
    ScriptLexer(const ScriptLexer&) = delete;
    ScriptLexer& operator=(const ScriptLexer&) = delete;

    int position = 0;    // index of the next character to read
    int tokenStart = 0;  // position when the last token read began (before its white space)
    int line = 0;        // line feeds read so far (CR is not counted)
    int tokenLine = 0;   // line when the last token read began
    // How "#" reads. -1: a plain one-character token. 0 and 1: the start of
    // a #segment; a doubled "##" at a token start is the token "##" (0) or
    // "#" (1); a "##" inside a segment that does not end it stays "##" (0)
    // or stands for one "#" (1).
    int hashMode = 0;
    int keepLineEnd = 0;    // set: skipRestOfLine stops before the line end
    vxstring leadingSpace;  // white space, exactly as it stood, before the current token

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

// Token readers. Each takes the source text and receives the token's text in
// `out`; each sets tokenStart and tokenLine first.
//
// nextToken: the raw token.
int nextToken(ScriptLexer& lexer, const char* source, vxstring& out);
// readValue: as nextToken, but a double-quoted string is read whole as one
// TOK_STRING token, with its quotes in `out` when keepQuotes is set. A doubled
// quote inside stays doubled; a #segment inside (hash modes 0 and 1) is taken
// whole, quotes included.
int readValue(ScriptLexer& lexer, const char* source, int keepQuotes, vxstring& out);
// readSignedValue: readValue; a lone "-" or "+" is joined with the value
// after it ("- 5" gives "-5") and the code is that value's (TOK_END, with only
// the sign in `out`, when the text ends after the sign).
int readSignedValue(ScriptLexer& lexer, const char* source, int keepQuotes, vxstring& out);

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

// Text predicates (ASCII letters and digits only, whatever the locale).
int isIdentChar(int c);                  // letter, digit or "_"
int isIntegerText(const char* text);     // optional sign, one or more digits
int classifyNumber(const char* text);    // 0 not a number, 1 integer, 2 real
int isDecimalText(const char* text);     // optional sign, digits, at most one "."
int isNumericText(const char* text);     // decimal text with an optional exponent
int isQuotedText(const char* text);      // two or more characters, '"' at both ends
int isIdentifierText(const char* text);  // a letter, then letters, digits and "_"
// The ComparisonCode (expr_codes.h) of an operator spelling, 0 for none.
int comparisonCodeOf(const char* text);
// 0 for "", TOK_AND, TOK_OR or TOK_NOT for the words (any case), TOK_IDENT
// for an identifier, else TOK_WORD.
int logicalWordCode(const char* text);
