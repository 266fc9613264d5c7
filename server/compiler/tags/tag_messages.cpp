#include "server/compiler/tags/tag_messages.h"

#include <string>

namespace {

// The word goes into the format itself, so that it is written as the table
// spells it; a "%" in it is doubled so that it prints as itself.
std::string withWord(const char* before, const char* word, const char* after) {
    std::string format = before;
    for (const char* p = word != nullptr ? word : ""; *p != '\0'; ++p) {
        format += *p;
        if (*p == '%') {
            format += '%';
        }
    }
    format += after;
    return format;
}

// Writes a format whose only conversions are "%s" for the tag name (at most
// two occur) and "%%".
void writeWithTagName(CompileContext& context, const std::string& format, const char* tagName) {
    writeMessageLine(context, format.c_str(), tagName, tagName);
}

}  // namespace

void reportTagMessage(const TagParse& parse, const char* text) {
    reportErrorAt(parse.context, parse.lexer, parse.source);
    writeWithTagName(parse.context, text, parse.tagName);
}

void reportAttributeMessage(const TagParse& parse, const char* text, const char* attributeName) {
    reportErrorAt(parse.context, parse.lexer, parse.source);
    writeMessageLine(parse.context, text, attributeName, parse.tagName);
}

void reportSlotSyntaxError(const TagParse& parse, const char* word) {
    reportErrorAt(parse.context, parse.lexer, parse.source);
    writeWithTagName(parse.context, withWord("Syntax error with ", word, " expression in %s"),
                     parse.tagName);
}

void reportSingleExprSyntaxError(const TagParse& parse, const char* word) {
    reportErrorAt(parse.context, parse.lexer, parse.source);
    writeWithTagName(parse.context, withWord("Syntax error with the ", word, " expression in %s"),
                     parse.tagName);
}

void reportRequiredEmpty(const TagParse& parse, RequiredForm form, const char* word) {
    if (form == REQUIRED_NO) {
        return;
    }
    reportErrorAt(parse.context, parse.lexer, parse.source);
    const char* after = form == REQUIRED_PARAMETER ? " parameter can not be empty in %s"
                                                   : " string can not be empty in %s";
    writeWithTagName(parse.context, withWord("", word, after), parse.tagName);
}

void reportOwnMessage(const TagParse& parse, const char* text) {
    reportErrorAt(parse.context, parse.lexer, parse.source);
    writeWithTagName(parse.context, text, parse.tagName);
}
