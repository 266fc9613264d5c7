#include "server/compiler/tags/end_finder.h"

#include "server/compiler/block_compile.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/attr_loop.h"
#include "server/compiler/tags/tag_messages.h"

namespace {

int isOwnName(const EndFinderSpec& spec, const char* tagName, const char* token) {
    return spec.names != nullptr ? nameInList(token, spec.names) : nameIs(token, tagName);
}

}  // namespace

int findTagEnd(CompileContext& context, const EndFinderSpec& spec, const char* tagName,
               ScriptLexer& lexer, const char* source, int& endPosition, vxstring* closeValue) {
    vxstring token;
    int depth = 0;
    int code = nextToken(lexer, source, token);
    for (;;) {
        if (code == TOK_END) {
            return 0;
        }
        if (!tokenIs(token, "<")) {
            code = nextToken(lexer, source, token);
            continue;
        }
        int tagStart = getLexerPos(lexer) - 1;
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            return 0;
        }
        if (spec.nesting != END_NEST_NONE && isOwnName(spec, tagName, token)) {
            if (spec.nesting == END_NEST_REFUSE) {
                reportTagMessage(context, lexer, source, tag_message::kNested, tagName);
            }
            ++depth;
            code = nextToken(lexer, source, token);
            continue;
        }
        if (!tokenIs(token, "/")) {
            if (!spec.reexamine) {
                code = nextToken(lexer, source, token);
            }
            continue;
        }
        code = nextToken(lexer, source, token);
        if (code == TOK_END) {
            return 0;
        }
        if (!isOwnName(spec, tagName, token)) {
            continue;  // looked at again: it may be the next "<"
        }
        // The token after the end tag's name.
        vxstring after;
        int afterCode = spec.close == END_CLOSE_READS_VALUE
                            ? readValue(lexer, source, 1, after)
                            : nextToken(lexer, source, after);
        if (spec.close == END_CLOSE_NEEDS_GT && (afterCode == TOK_END || !tokenIs(after, ">"))) {
            return 0;  // an end tag of this name without its ">" ends nothing
        }
        if (--depth >= 0) {
            token = after;  // an inner end tag: what follows it is looked at again
            code = afterCode;
            continue;
        }
        if (closeValue != nullptr) {
            *closeValue = after;
        }
        endPosition = tagStart;
        if (spec.trim) {
            trimBeforeEndTag(context, source, endPosition);
        }
        return 1;
    }
}
