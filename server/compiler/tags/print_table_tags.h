// kelprinttable (a query or a text file written as a table; its body, always
// compiled in hash mode, describes the columns) and kelprinttablecol (one
// column). A column standing directly in the body without its own text shows
// the variable Cn, n being its place among those columns.
#pragma once

#include <vector>

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"

int parsePrintTableTag(TagParse& parse);
int parsePrintTableColTag(TagParse& parse);

// The 15 slots from the texts in slot order (slots 4 to 7 always). The first
// text that does not compile gives 0 without a report (the compile then ends
// with the general syntax error). The array stays pending.
int compilePrintTableAttrs(CompileContext& context, const std::vector<vxstring>& texts);
// The 9 column slots; a text that does not compile reports "Syntax error with
// <Name> expression in %s" and leaves its slot empty. 0 only when the array
// cannot be made.
int compilePrintTableColAttrs(const TagParse& parse, const std::vector<vxstring>& texts);
// The matching "</kelprinttable>" (nested tables counted; the name must be
// followed by ">"). `bodyStart` is the lexer's state on entry.
int findPrintTableEnd(const TagParse& parse, LexerState& bodyStart, int& bodyEnd);
// Gives each column of the list without a text "#Cn#", n counting every
// column of the list from 1. Nested lists are not visited. 0 when a text
// does not compile.
int makeColumnMarker(CompileContext& context, Instruction* first);
