// The stand-in parser: compiles every tag of the dispatch table whose own
// parser has not landed yet, so that no page shows script tags as text.
//
// It runs the common attribute loop; a value given to an attribute of the
// opcode's contract (opcodes.h) is read as a signed value with its quotes and
// compiled with compileValueAttr into that slot. It emits the entry's opcode
// with its fixed slot count. A block tag finds its end tag, counting its own
// nesting (keldbquery does not nest: its first end tag ends it; with `sql`
// it has no body), and compiles the body in the hash mode its tag uses.
#pragma once

#include "server/compiler/tag_dispatcher.h"

int parseStandInTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                    ScriptLexer& lexer, char* source, int hashMode, int* outFlag);

// The custom-tag call kel_NAME: skips its attributes with the attribute loop
// and emits OP_USER_TAG_CALL with slot 0 the string NAME and a count of 0.
int parseUserTagStandIn(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                        char* source);

// 1 when the stand-in treats the tag as a block with an end tag.
int standInIsBlock(const TagDispatchEntry& entry);
