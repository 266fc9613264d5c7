#include "server/compiler/tags/attr_loop.h"

#include "server/compiler/tag_dispatcher.h"

namespace {

int readWithReader(ScriptLexer& lexer, const char* source, AttrReader reader, vxstring& out) {
    switch (reader) {
        case READ_VALUE:
            return readValue(lexer, source, 1, out);
        case READ_UNQUOTED_SIGNED:
            return readSignedValue(lexer, source, 0, out);
        case READ_SIGNED_VALUE:
        default:
            return readSignedValue(lexer, source, 1, out);
    }
}

// Reads the value of a known attribute whose "=" has been dealt with.
AttrLoopEnd readAttributeValue(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                               const char* source, const AttrLoopHandlers& handlers,
                               const AttrLookup& attribute, const char* attributeName) {
    vxstring value;
    int code = readWithReader(lexer, source, attribute.reader, value);
    if (code == TOK_END) {
        reportCompileError(context, lexer, source, "Missing expression for %s in %s",
                           attributeName, tagName);
        return ATTR_LOOP_STOP;
    }
    if (tokenIs(value, ">") || tokenIs(value, "<")) {
        checkTagEnd(context, lexer, source, value);  // gives a "<" back
        reportCompileError(context, lexer, source, "Missing expression for %s in %s",
                           attributeName, tagName);
        return ATTR_LOOP_CUT_SHORT;
    }
    handlers.store(attribute.index, value);
    return ATTR_LOOP_CLOSED;  // read on
}

}  // namespace

AttrLoopEnd runAttributeLoop(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                             const char* source, const AttrLoopHandlers& handlers) {
    vxstring token;
    int code = nextToken(lexer, source, token);
    for (;;) {
        if (code == TOK_END) {
            reportCompileError(context, lexer, source, "Missing > in %s", tagName);
            return ATTR_LOOP_STOP;
        }
        if (tokenIs(token, ">")) {
            skipRestOfLine(lexer, source);
            return ATTR_LOOP_CLOSED;
        }
        AttrLookup attribute = handlers.lookup(token);
        if (attribute.index < 0) {
            if (tokenIs(token, "<")) {
                reportCompileError(context, lexer, source, "Missing > in %s", tagName);
                checkTagEnd(context, lexer, source, token);
                return ATTR_LOOP_CUT_SHORT;
            }
            code = nextToken(lexer, source, token);  // unknown tokens are skipped
            continue;
        }
        vxstring attributeName = token;
        code = nextToken(lexer, source, token);
        if (!tokenIs(token, "=") || code == TOK_END) {
            if (attribute.flagValue != nullptr) {
                handlers.store(attribute.index, vxstring(attribute.flagValue));
                continue;  // the token read is examined as the next one
            }
            reportCompileError(context, lexer, source, "Missing = after %s in %s",
                               static_cast<const char*>(attributeName), tagName);
            if (code == TOK_END) {
                return ATTR_LOOP_STOP;
            }
            if (checkTagEnd(context, lexer, source, token) != 0) {
                return ATTR_LOOP_CUT_SHORT;
            }
            // The token is dropped; the value is read from the next one.
        }
        AttrLoopEnd end = readAttributeValue(context, tagName, lexer, source, handlers, attribute,
                                             attributeName);
        if (end != ATTR_LOOP_CLOSED) {
            return end;
        }
        code = nextToken(lexer, source, token);
    }
}
