#include "server/core/base/line_tokenizer.h"

#include "common/vxstring.h"
#include "server/compiler/script_lexer.h"

// The script lexer cuts the line, so configuration files and scripts agree
// on every token, #segments and quoted texts included.
std::vector<LineToken> tokenizeLine(const char* text, const LineTokenizerOptions& options) {
    std::vector<LineToken> tokens;
    if (text == nullptr)
        return tokens;
    ScriptLexer lexer;
    lexer.hashMode = options.hashMode;
    vxstring out;
    for (;;) {
        int code =
            options.quotedStrings ? readValue(lexer, text, 0, out) : nextToken(lexer, text, out);
        if (code == TOK_END)
            break;
        LineToken token;
        token.code = code;
        token.text.assign(static_cast<const char*>(out), static_cast<std::size_t>(out.length()));
        token.start = static_cast<std::size_t>(lexer.tokenStart + lexer.leadingSpace.length());
        token.end = static_cast<std::size_t>(lexer.position);
        token.spaceBefore = !lexer.leadingSpace.empty();
        tokens.push_back(token);
    }
    return tokens;
}
