// The tag dispatcher: parseBlock walks a script text, turns literal text into
// OP_TEXT, an #expr# of hash-mode page text into OP_OUTPUT_EXPR, and hands
// each script tag (a name beginning with "kel") to the parser registered for
// its name. Block parsers call parseBlock again for their bodies.
//
// The source text is writable: a block parser cuts its body out of it with a
// temporary NUL at the body end while the body compiles (block_compile.h).
#pragma once

#include <strings.h>

#include <cstring>

#include "server/compiler/compile_context.h"

struct TagDescriptor;

// What a tag parser works on: the compile, the lexer standing right behind
// the tag name, the writable text, and what the row and the enclosing
// parseBlock call say about this tag. The dispatcher builds one per tag.
struct TagParse {
    CompileContext& context;
    ScriptLexer& lexer;
    char* source;
    const char* tagName;  // as the page spells it
    int hashMode;         // the hash flag of the parseBlock call that met the tag
    int opcode;           // the row's opcode
    int mode;             // the row's further argument for this name, else 0
    // Set by the kelClient parser: the tag then counts as a header statement
    // only while it stays 0.
    int outFlag;

    // The same parse under another name: a branch or inner tag its parser
    // reads itself, a block scanned for an end tag of a fixed spelling.
    TagParse named(const char* name) const {
        TagParse other = *this;
        other.tagName = name;
        return other;
    }
    // The same parse read by another lexer (a body's own).
    TagParse on(ScriptLexer& other) const {
        return {context, other, source, tagName, hashMode, opcode, mode, outFlag};
    }
};

// Every own tag parser has this form. 1: go on; 0: stop the compile.
using TagParserFn = int (*)(TagParse& parse);

// How a tag adds to CompileContext::headerStatementCount.
enum HeaderCount : int {
    HEADER_NO = 0,
    HEADER_YES = 1,          // one per tag that compiled
    HEADER_UNLESS_FLAG = 2,  // kelClient: unless its parser set the out flag
};

struct TagDispatchEntry {
    const char* name;  // as the table spells it; looked up without regard to case
    int opcode;        // Opcode it produces (its slot layout is in opcodes.h)
    int mode;          // the further argument of parsers serving several names, else 0
    HeaderCount header;
    TagParserFn parse;                // the tag's own parser, or null:
    const TagDescriptor* descriptor;  // the descriptor parseDescribedTag runs
};

// The entry for a tag name (any case), or null.
const TagDispatchEntry* findTagEntry(const char* name);
// The whole table, for tests and listings.
const TagDispatchEntry* tagDispatchTable(int& count);

// Compiles `source` from the lexer's position to its end (or its NUL) into
// the builder's current list. hashMode: 1 for hash mode, 0 without. 1 when
// the whole text was consumed, 0 when a parser stopped the compile or the
// text ended right after "</".
int parseBlock(CompileContext& context, ScriptLexer& lexer, char* source, int hashMode);

// An OP_TEXT with the line tagLine and a copy of the text; nothing for an
// empty text. 1, or 0 when memory runs out.
int emitLiteralText(CompileContext& context, const char* text, int length);
// An OP_OUTPUT_EXPR with the expression in slot 0. 0 when it does not compile.
int emitOutputExpr(CompileContext& context, const char* expressionText);
// 1 when the name begins with "kel" in any case.
int startsWithTagPrefix(const char* name);
// Custom tag names are checked at run time; every name is accepted here.
int acceptUserTagName(CompileContext& context, const char* name);

// Token and name comparisons of the parsers: exact, and without regard to case.
inline int tokenIs(const char* token, const char* text) {
    return std::strcmp(token, text) == 0;
}
inline int nameIs(const char* name, const char* text) {
    return strcasecmp(name, text) == 0;
}

// 1 for ">", 2 for "<" (given back to the lexer: the next tag starts there),
// 0 for anything else.
int checkTagEnd(CompileContext& context, ScriptLexer& lexer, const char* source, const char* token);

// Finds the end tag of a block that may not nest: reads tokens up to "<", "/",
// the tag name (any case) and one more token. A "<" followed by the tag's own
// name reports "Nested %s is not allowed" and needs one more end tag. On 1,
// `endPosition` is the "<" of the end tag, moved back over the indentation of
// a line holding nothing before it. 0 at the end of the text, no message.
int findBlockEnd(const TagParse& parse, int& endPosition);
