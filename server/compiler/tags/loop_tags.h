// The loops kelfor and kelwhile, and the statements that leave a running
// statement: kelexitfor, kelexitwhile and kelabort. The compiler does not
// check that an exit tag stands inside a loop; the interpreter decides.
//
// Heads are positional (see set_if_tags.h). Parsers return 1 when the
// dispatcher is to go on and 0 when the compile stops.
#pragma once

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"

// kelfor: counter "=" from To to, any number of Step step (the last wins), ">".
int parseForTag(TagParse& parse);
// Reads the head. 0 when the tag is to stop at once; 1 otherwise, also after
// reports (texts not reached stay empty; the step is "1" once the to value
// was read).
int parseForHeader(const TagParse& parse, vxstring& counter, vxstring& from, vxstring& to,
                   vxstring& step);
// Fills the pending four-slot array; a text that does not compile is
// reported and leaves its slot empty. 0 only when the array cannot be made.
int compileForAttrs(const TagParse& parse, const char* counter, const char* from, const char* to,
                    const char* step);
// The matching end tag "</kelfor>" (nested loops counted). 1 with the lexer
// after it and `bodyEnd` before its indentation; 0 at the end of the text.
int findForEnd(const TagParse& parse, int& bodyEnd);

// kelwhile: a condition, optionally one more token, then ">".
int parseWhileTag(TagParse& parse);
int findWhileEnd(const TagParse& parse, int& bodyEnd);

int parseExitForTag(TagParse& parse);
int parseExitWhileTag(TagParse& parse);
int parseAbortTag(TagParse& parse);
