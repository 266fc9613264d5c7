// Splits one line of text (an INI line, a configured list) into the tokens the
// script language reads, so that configuration files and scripts agree on
// what a word, a number or an operator is.
//
// The script lexer does the cutting; this thin layer hands its tokens over
// with their offsets, so the configuration and INI readers need none of the
// lexer's state. It is defined beside the lexer
// (server/compiler/line_tokenizer.cpp): the INI reader here knows only this
// header.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Token codes; the same numbers as the script lexer's.
enum LineTokenCode {
    LT_END = 0,             // end of the text, an unterminated #segment or quoted text
    LT_WORD = -1,           // a word that is not an identifier ("_x", "$x", "a$b")
    LT_AND = 106,           // "&&" or the word AND in any case
    LT_OR = 107,            // "||" or the word OR in any case
    LT_NOT = 108,           // the word NOT in any case
    LT_NOT_EQUAL = 110,     // "!=" or "!=$"
    LT_DOUBLE_COLON = 112,  // "::"
    LT_OPERATOR = 114,      // "=", "=$", "!?", "%", "*", "/", "^"
    LT_IDENT = 116,         // a letter followed by letters, digits and "_"
    LT_NUMBER = 118,        // "12", "1.5", ".5", "5.", "1e5", "2.5e+7"
    LT_STRING = 124,        // a double-quoted text (only with quotedStrings)
    LT_CHAR = 126,          // a single-character token, or a lone "!", "&", "|", ":", "."
    LT_MINUS = 128,         // "-"
    LT_PLUS = 130,          // "+"
    LT_HASH = 132,          // a #segment: "#", raw characters, "#"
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
