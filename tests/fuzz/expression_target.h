// Fuzz target: the lexer and the expression compiler. The input is an
// expression text (cut at its first NUL); the first byte chooses hash mode
// (bit 0). The lexer also reads the text token by token on its own, as the
// tag parsers do: raw tokens, or values (bit 1) with their quotes kept or
// not (bit 2).
#pragma once

#include <string>

#include "common/vxstring.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_compiler.h"
#include "server/compiler/script_lexer.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::expression {

inline int testOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int hashMode = data[0] & 1;
    std::vector<char> text = textOf(data + 1, size - 1);
    {
        ScriptLexer lexer;
        lexer.hashMode = hashMode;
        parseExpression(lexer, text.data());
        finishExpression(lexer);
    }
    {
        ScriptLexer lexer;
        lexer.hashMode = hashMode;
        vxstring token;
        // Every token takes at least one byte, so this ends; the bound
        // keeps a lexer that stops moving from hanging the run.
        for (size_t n = 0; n <= text.size() + 1; ++n) {
            int code = (data[0] & 2) ? readSignedValue(lexer, text.data(), data[0] & 4, token)
                                     : nextToken(lexer, text.data(), token);
            if (code == TOK_END)
                break;
        }
    }
    return 0;
}

}  // namespace zarvfuzz::expression
