// The parts of the message a kelmail composes: the block tags KelMailText and
// KelMailHtml (the text and the HTML part) and kelmailattachment. The
// compiler does not check that they stand inside a kelmail; outside one the
// interpreter does nothing with them.
#pragma once

#include <vector>

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"

// mode 0 for KelMailText (OP_MAIL_TEXT), 1 for KelMailHtml (OP_MAIL_HTML).
// The body is compiled in the hash mode of the text around the tag and is
// not cut like a kelprint body.
int parseMailPartTag(TagParse& parse);
// allocSlots(1) and Encoding into slot 0 when given. 0, without a report of
// its own, when the array cannot be made or the text does not compile.
int compileMailPartAttrs(const TagParse& parse, const char* encoding);
// The end tag of the same name (any case); the token after the name is taken
// as its ">" unchecked. The same name opened again inside the body reports
// "Nested %s is not allowed" and pairs with the next end tag.
int findMailPartEnd(const TagParse& parse, int& bodyEnd);

int parseMailAttachmentTag(TagParse& parse);
// The five slots in order; the first text that does not compile gives 0 at
// once, without a report of its own (the compile then ends with the general
// syntax error).
int compileMailAttachmentAttrs(const TagParse& parse, const std::vector<vxstring>& texts);
