#include "server/compiler/attr_compile.h"

#include <cstring>
#include <memory>
#include <new>

#include "server/compiler/expr_chain.h"
#include "server/compiler/expr_compiler.h"
#include "server/core/base/script_value.h"

namespace {

// How "#" reads inside an attribute expression: plain while an #expr# of the
// page text is being compiled, else the start of a segment.
int attributeHashMode(const CompileContext& context) {
    return context.compilingHashExpr ? -1 : 1;
}

// Parses the whole text as one expression on a lexer of its own (off the
// stack: parsers run deep inside nested bodies).
int parseWholeExpression(const CompileContext& context, const char* text, ExprNode*& out) {
    out = nullptr;
    std::unique_ptr<ScriptLexer> lexer(new (std::nothrow) ScriptLexer);
    if (!lexer) {
        return 0;
    }
    lexer->hashMode = attributeHashMode(context);
    int parsed = parseExpression(*lexer, text);
    finishExpression(*lexer);
    if (!parsed || lexer->result == nullptr) {
        return 0;
    }
    out = lexer->result;
    lexer->result = nullptr;
    return 1;
}

const char* skipOneHash(const char* text) {
    return text[0] == '#' ? text + 1 : text;
}

// A quoted text with "#" parts, rewritten into one concatenation expression.
int rewriteQuotedHashText(const char* text, vxstring& rewritten) {
    std::unique_ptr<ScriptLexer> lexer(new (std::nothrow) ScriptLexer);
    if (!lexer) {
        return 0;
    }
    rewritten = text;
    return rewriteHashString(*lexer, rewritten);
}

int isQuotedHashText(const char* text) {
    return isQuotedText(text) && std::strchr(text, '#') != nullptr;
}

}  // namespace

int compileVariable(CompileContext& context, const char* text, ExprNode*& out) {
    if (text == nullptr) {
        out = nullptr;
        return 0;
    }
    return parseWholeExpression(context, skipOneHash(text), out);
}

int compileValueAttr(CompileContext& context, const char* text, ExprNode*& out) {
    out = nullptr;
    if (text == nullptr) {
        text = "";
    }
    vxstring expression;
    if (isQuotedHashText(text)) {
        if (!rewriteQuotedHashText(text, expression)) {
            return 0;
        }
    } else if (text[0] != '"' && text[0] != '#' && classifyNumber(text) == 0) {
        // A bare word is a string literal.
        expression = "\"";
        expression += text;
        expression += "\"";
    } else {
        expression = text;
    }
    return parseWholeExpression(context, skipOneHash(expression), out);
}

int compileNameAttr(CompileContext& context, const char* text, ExprNode*& out) {
    out = nullptr;
    if (text == nullptr) {
        return 0;
    }
    if (isQuotedHashText(text)) {
        return compileValueAttr(context, text, out);  // the name is computed
    }
    if (text[0] == '#') {
        return parseWholeExpression(context, text + 1, out);
    }
    vxstring name = text;
    if (isQuotedText(text)) {
        name.deleteTailChr();
        name.deleteHeadChr();
    }
    ExprNode* chain = nullptr;
    if (!parseWholeExpression(context, name, chain)) {
        return 0;
    }
    if (chain == nullptr || chain->next != nullptr) {
        freeExprChain(chain);
        return 0;
    }
    chain->operandKind = OPERAND_LITERAL;  // the chain names the variable, it does not read it
    out = chain;
    return 1;
}

int compileLiteralText(CompileContext& context, const char* text, ExprNode*& out) {
    out = nullptr;
    if (text == nullptr) {
        text = "";
    }
    if (isQuotedText(text)) {
        return parseWholeExpression(context, text, out);
    }
    return newLiteralNode(text, VT_STRING, out);
}

int compileSingleExpr(CompileContext& context, const char* text) {
    if (!allocSlots(context, 1)) {
        return 0;
    }
    if (text == nullptr || text[0] == '\0') {
        return 1;
    }
    return compileValueAttr(context, text, context.pendingSlots[0]);
}
