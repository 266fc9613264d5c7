// Log lines for the places where a page author's first try fails with a
// message that does not say the rule, or is taken as page text without a
// word. They only add to the server log: the page and its error listing
// keep their own texts.
#pragma once

#include "server/compiler/compile_context.h"

// "<kelNAME" that is no tag of the language (nor a kel_NAME custom-tag
// call) stays in the page as text; the log names it once per compile, with
// the file and line where it first appears.
void logUnknownTag(CompileContext& context, const char* name);

// kelset found another token where its "=" belongs; `next` is the tag's
// text from that token on. When it continues the variable with a member or
// an index ("s.a", "s[1]"), the log says that such a variable is written
// between "#" signs.
void logSetVariableHint(CompileContext& context, const char* variable, const char* next);
