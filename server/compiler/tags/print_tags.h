// kelprint and kelmail: one parser for both (the opcode tells them apart),
// 21 attribute slots, the body always compiled in hash mode, and the body
// cut at its first directly nested kelprint or kelmail (the rest becomes the
// else list).
//
// This file also holds the table-driven attribute scan of the print family
// (kelprint, kelmail, the mail parts, kelprinttable, kelprinttablecol) and
// of kelStruct/kelGlobalize. It is a table on top of the one attribute loop
// of the tag parsers (tags/attr_loop.h), not a loop of its own. These tags
// drop a value that ends the tag: after "Missing expression for %s in %s"
// the attribute stays as it was.
#pragma once

#include <vector>

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/attr_loop.h"

// One attribute of a tag's table. Names are matched without regard to case.
struct TagAttribute {
    const char* name;
    AttrReader reader;
    const char* defaultText;  // put in place before the scan; null for none
    const char* bareText;     // taken when the name is not followed by "="; null: "=" needed
};

// Runs the attribute loop over the tag's table. `texts` gets one entry per
// attribute: the default, replaced by the last value written.
AttrLoopEnd scanTagAttributes(const TagParse& parse, const TagAttribute* table, int count,
                              std::vector<vxstring>& texts);

// The attribute table of kelprint and kelmail, in slot order (PrintSlot).
const TagAttribute* printAttributeTable();

// mode 0 for kelprint (OP_PRINT), 1 for kelmail (OP_MAIL).
int parsePrintTag(TagParse& parse);
// Fills the pending 21-slot array from the texts in slot order; a text that
// does not compile reports "Syntax error with <Attribute> expression in %s"
// and leaves its slot empty. 0 only when the array cannot be made.
int compilePrintAttrs(const TagParse& parse, const std::vector<vxstring>& texts);
// The matching end tag of either name (the two nest together); the name must
// be followed by ">". 1 with the lexer after it and `bodyEnd` before its
// indentation.
int findPrintEnd(const TagParse& parse, int& bodyEnd);
