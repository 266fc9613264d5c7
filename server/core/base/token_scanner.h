// TokenScanner: cuts a NUL-terminated text into the tokens of the script
// language. It is the scanning core of the script lexer (ScriptLexer in
// server/compiler/script_lexer.h, which is built on it) and the tokenizer of
// the configuration's lines (line_tokenizer.h), so configuration files and
// scripts read words, numbers and operators alike.
//
// The scanner never owns the text. Every call passes it, and the scanner
// keeps only positions into it; a caller passes the same text for as long as
// it reads it and sets `position` back to 0 when it starts on another. The
// scanner reports no errors: the end of the text, an unterminated #segment
// and an unterminated quoted string all read as TOK_END.
//
// Bytes are classified as unsigned values; every byte of 128 or more is a
// word character, so text in any 8-bit encoding stays inside its word.
#pragma once

#include "common/vxstring.h"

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

struct TokenScanner;

// Decides a "##" met inside a #segment (hash modes 0 and 1): given the
// segment's text before the pair (without its opening "#"), true when that
// text stands on its own as an expression, so the segment ends at the pair's
// first "#" and the second starts the next token; false when the pair belongs
// to the segment. The script lexer answers with a trial compile, which only
// the compiler can run, so the scanner is handed the check.
using SegmentPairCheck = bool (*)(const TokenScanner& scanner, const char* text, int length);

struct TokenScanner {
    int position = 0;    // index of the next character to read
    int tokenStart = 0;  // position when the last token read began (before its white space)
    int line = 0;        // line feeds read so far (CR is not counted)
    int tokenLine = 0;   // line when the last token read began
    // How "#" reads. -1: a plain one-character token. 0 and 1: the start of
    // a #segment; a doubled "##" at a token start is the token "##" (0) or
    // "#" (1); a "##" inside a segment that does not end it stays "##" (0)
    // or stands for one "#" (1).
    int hashMode = 0;
    vxstring leadingSpace;  // white space, exactly as it stood, before the current token
    // The "##" rule inside a segment; none: the pair always belongs to it.
    SegmentPairCheck segmentPairCheck = nullptr;
};

// Token readers. Each takes the source text and receives the token's text in
// `out`; each sets tokenStart and tokenLine first.
//
// nextToken: the raw token.
int nextToken(TokenScanner& scanner, const char* source, vxstring& out);
// readValue: as nextToken, but a double-quoted string is read whole as one
// TOK_STRING token, with its quotes in `out` when keepQuotes is set. A doubled
// quote inside stays doubled; a #segment inside (hash modes 0 and 1) is taken
// whole, quotes included.
int readValue(TokenScanner& scanner, const char* source, int keepQuotes, vxstring& out);
// readSignedValue: readValue; a lone "-" or "+" is joined with the value
// after it ("- 5" gives "-5") and the code is that value's (TOK_END, with only
// the sign in `out`, when the text ends after the sign).
int readSignedValue(TokenScanner& scanner, const char* source, int keepQuotes, vxstring& out);

// Text predicates (ASCII letters and digits only, whatever the locale).
int isIdentChar(int c);                  // letter, digit or "_"
int isIntegerText(const char* text);     // optional sign, one or more digits
int classifyNumber(const char* text);    // 0 not a number, 1 integer, 2 real
int isDecimalText(const char* text);     // optional sign, digits, at most one "."
int isNumericText(const char* text);     // decimal text with an optional exponent
int isQuotedText(const char* text);      // two or more characters, '"' at both ends
int isIdentifierText(const char* text);  // a letter, then letters, digits and "_"
// 0 for "", TOK_AND, TOK_OR or TOK_NOT for the words (any case), TOK_IDENT
// for an identifier, else TOK_WORD.
int logicalWordCode(const char* text);
// The words of the language compare without regard to ASCII case (a byte of
// 128 or more matches only itself). Null reads as "".
bool equalsWordNoCase(const char* a, const char* b);
