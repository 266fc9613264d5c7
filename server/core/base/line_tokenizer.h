// Splits one line of text (an INI line, a configured list) into the tokens the
// script language reads, so that configuration files and scripts agree on
// what a word, a number or an operator is.
//
// The script lexer's scanner (token_scanner.h) does the cutting; this thin
// layer hands its tokens over with their offsets, so the configuration and
// INI readers need none of the scanner's state. A "##" inside a #segment is
// decided as the script lexer decides it, by a trial compile that only the
// compiler can run: the start-up wiring hands it over once
// (setLineSegmentPairCheck); until then the pair stays in the segment.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "server/core/base/token_scanner.h"

// Token codes: the script lexer's.
enum LineTokenCode {
    LT_END = TOK_END,                    // end of the text, an unterminated #segment or quoted text
    LT_WORD = TOK_WORD,                  // a word that is not an identifier ("_x", "$x", "a$b")
    LT_AND = TOK_AND,                    // "&&" or the word AND in any case
    LT_OR = TOK_OR,                      // "||" or the word OR in any case
    LT_NOT = TOK_NOT,                    // the word NOT in any case
    LT_NOT_EQUAL = TOK_NOT_EQUAL,        // "!=" or "!=$"
    LT_DOUBLE_COLON = TOK_DOUBLE_COLON,  // "::"
    LT_OPERATOR = TOK_OPERATOR,          // "=", "=$", "!?", "%", "*", "/", "^"
    LT_IDENT = TOK_IDENT,                // a letter followed by letters, digits and "_"
    LT_NUMBER = TOK_NUMBER,              // "12", "1.5", ".5", "5.", "1e5", "2.5e+7"
    LT_STRING = TOK_STRING,              // a double-quoted text (only with quotedStrings)
    LT_CHAR = TOK_CHAR,    // a single-character token, or a lone "!", "&", "|", ":", "."
    LT_MINUS = TOK_MINUS,  // "-"
    LT_PLUS = TOK_PLUS,    // "+"
    LT_HASH = TOK_HASH,    // a #segment: "#", raw characters, "#"
};

struct LineToken {
    int code = LT_END;
    std::string text;          // the token as read (a quoted text without its quotes)
    std::size_t start = 0;     // offset of the token's first character in the line
    std::size_t end = 0;       // offset just past the token
    bool spaceBefore = false;  // white space stands between this token and the one before
};

struct LineTokenizerOptions {
    // How "#" reads: -1 a plain one-character token; 0 or 1 the start of a
    // #segment, with "##" at a token start read as "##" (0) or "#" (1).
    int hashMode = 0;
    // When set, a double-quoted text is one LT_STRING token (a doubled quote
    // inside it stays doubled); otherwise the quote is a single-character token.
    bool quotedStrings = false;
};

// Every token of the NUL-terminated text, in order, up to the end of the text
// or the first token that reads as LT_END (which is not included). A null text
// has no tokens.
std::vector<LineToken> tokenizeLine(const char* text, const LineTokenizerOptions& options = {});

// The "##" rule of the lines: the script lexer's trial compile
// (segmentPrefixCompilesAlone), set by the start-up wiring of each program
// before it reads a configuration and before any thread starts.
void setLineSegmentPairCheck(SegmentPairCheck check);
