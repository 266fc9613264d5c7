// Output capture and suppression, compile side.
//
//   OP_SAVE_HTML 78 (block): File, Password, Echo ("1", so a block without
//   Echo shows its output), ToVar (read unquoted). The start tag is read,
//   then the end is found, then the slots and the instruction; a missing end
//   tag stops the compile with "%s is not endded correctly" on the start
//   tag's line. A header statement.
//   OP_NO_OUTPUT 93 (block): no attributes and no slots; the instruction is
//   appended before the end is looked for.
//
// Both end finders count nested blocks of their own name silently; the
// word after a "<" is never itself a start tag, and the one token after the
// end tag's name is consumed unchecked (so in </kelNoOutput foo> the ">"
// that follows is page text).
#pragma once

#include "server/compiler/opcodes/save_html.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

int compileSaveHtmlAttrs(const TagParse& parse, const vxstring (&texts)[SaveHtmlSlot::FixedCount]);
int findSaveHtmlEnd(const TagParse& parse, int& endPosition);

int findNoOutputEnd(const TagParse& parse, int& endPosition);
