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

void reportTagMessage(CompileContext& context, const ScriptLexer& lexer, const char* source,
                      const char* text, const char* tagName) {
    reportErrorAt(context, lexer, source);
    writeWithTagName(context, text, tagName);
}

void reportAttributeMessage(CompileContext& context, const ScriptLexer& lexer, const char* source,
                            const char* text, const char* attributeName, const char* tagName) {
    reportErrorAt(context, lexer, source);
    writeMessageLine(context, text, attributeName, tagName);
}

void reportSlotSyntaxError(CompileContext& context, const ScriptLexer& lexer, const char* source,
                           const char* word, const char* tagName) {
    reportErrorAt(context, lexer, source);
    writeWithTagName(context, withWord("Syntax error with ", word, " expression in %s"), tagName);
}

void reportSingleExprSyntaxError(CompileContext& context, const ScriptLexer& lexer,
                                 const char* source, const char* word, const char* tagName) {
    reportErrorAt(context, lexer, source);
    writeWithTagName(context, withWord("Syntax error with the ", word, " expression in %s"),
                     tagName);
}

void reportRequiredEmpty(CompileContext& context, const ScriptLexer& lexer, const char* source,
                         RequiredForm form, const char* word, const char* tagName) {
    if (form == REQUIRED_NO) {
        return;
    }
    reportErrorAt(context, lexer, source);
    const char* after = form == REQUIRED_PARAMETER ? " parameter can not be empty in %s"
                                                   : " string can not be empty in %s";
    writeWithTagName(context, withWord("", word, after), tagName);
}

void reportOwnMessage(CompileContext& context, const ScriptLexer& lexer, const char* source,
                      const char* text, const char* tagName) {
    reportErrorAt(context, lexer, source);
    writeWithTagName(context, text, tagName);
}
