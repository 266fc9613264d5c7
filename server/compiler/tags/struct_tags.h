// kelStruct (a structure in the variable named by Name, optionally filled
// from From) and kelGlobalize (moves the object of the variable named by
// Name into the process-wide scope when the page runs). Neither has a body.
// Note the two ways Name compiles: kelStruct takes it as a variable name,
// kelGlobalize as a value.
#pragma once

#include "server/compiler/tag_dispatcher.h"

int parseStructTag(TagParse& parse);
int parseGlobalizeTag(TagParse& parse);

// Fill the pending array; an empty text leaves its slot empty, a text that
// does not compile is reported and leaves it empty. 0 only when the array
// cannot be made.
int compileStructAttrs(const TagParse& parse, const char* name, const char* from);
int compileGlobalizeAttrs(const TagParse& parse, const char* name);
