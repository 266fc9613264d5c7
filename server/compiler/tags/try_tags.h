// The exception statements: kelTry (a guarded body followed by its kelCatch
// blocks), kelCatch (reached only through the catch list of kelTry; outside
// one it is page text) and kelThrow.
//
// Compiled form (opcodes.h):
//   OP_TRY 122, no slots; body: the content up to the first kelCatch at the
//     top level; else list: one OP_CATCH per kelCatch block in source order
//     (with an OP_LINE before each while line tracing is on).
//   OP_CATCH 123, slot Type; body: the catch body. Its line is that of its
//     own kelCatch tag.
//   OP_THROW 124, slot Type.
// Text between the catch blocks and after the last one produces nothing.
#pragma once

#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// kelTry: the tag, its end tag, the try body and the catch list. 1: go on.
int parseTryTag(TagParse& parse);
// The matching "</kelTry>" (nesting counted; the end name must be followed
// directly by ">"). 1 with `endPosition` at its "<" (trimmed) and the lexer
// after its ">"; 0 otherwise. `firstCatch`, when given, receives the first
// kelCatch at the block's own level (its "<" untrimmed): where the try body
// ends and the catch list begins.
int findTryEnd(const TagParse& parse, int& endPosition, EndBranch* firstCatch = nullptr);
// One kelCatch block, the lexer just after its name: appends OP_CATCH with
// its body to the current list.
int parseCatchTag(TagParse& parse);
// The matching "</kelCatch>", as findTryEnd.
int findCatchEnd(const TagParse& parse, int& endPosition);
