// The stand-in parser: compiles every tag of the dispatch table whose own
// parser has not landed yet, so that no page shows script tags as text. It
// runs on the tag-parser framework (tag_descriptors.h) with a descriptor
// made from the opcode's contract (opcodes.h):
//
// every attribute named in the contract is read as a signed value with its
// quotes and compiled with compileValueAttr into its slot; a value that ends
// the tag is kept for the tags of the XML, SOAP, form, socket and utility
// families and dropped for the others, as each family does; the count slot
// of a layout with a repeated group holds 0. The slots compile first, then a
// block tag finds its end tag (counting its own nesting; keldbquery does not
// nest: its first end tag, which needs its ">", ends it, a missing one gives
// "Inproper ending of %s" where the search ended, and with `sql` it has no
// body), then the instruction is emitted and the body compiled in the hash
// mode its tag uses.
#pragma once

#include "server/compiler/tag_dispatcher.h"

struct TagDescriptor;

int parseStandInTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                    ScriptLexer& lexer, char* source, int hashMode, int* outFlag);

// The custom-tag call kel_NAME: skips its attributes with the attribute loop
// and emits OP_USER_TAG_CALL with slot 0 the string NAME and a count of 0.
int parseUserTagStandIn(CompileContext& context, const char* tagName, ScriptLexer& lexer,
                        char* source);

// 1 when the stand-in treats the tag as a block with an end tag.
int standInIsBlock(const TagDispatchEntry& entry);

// The descriptor the stand-in compiles an entry with (null for an entry
// whose opcode is not in the contract).
const TagDescriptor* standInDescriptor(const TagDispatchEntry& entry);
