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

const TagDescriptor& tryTagDescriptor();
const TagDescriptor& catchTagDescriptor();
const TagDescriptor& throwTagDescriptor();

// kelTry: the tag, its end tag, the try body and the catch list. 1: go on.
int parseTryTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source,
                int hashMode);
// The matching "</kelTry>" (nesting counted; the end name must be followed
// directly by ">"). 1 with `endPosition` at its "<" (trimmed) and the lexer
// after its ">"; 0 otherwise.
int findTryEnd(CompileContext& context, ScriptLexer& lexer, const char* source, int& endPosition);
// The content of a kelTry (the source cut at its end tag): try body, then
// the catch list as the else list of the OP_TRY just appended.
int parseCatchList(CompileContext& context, ScriptLexer& lexer, char* source, int hashMode);
// The try body up to the first top-level kelCatch; `catchPosition` gets that
// kelCatch's "<" (trimmed), or -1 when there is none.
int parseTryBody(CompileContext& context, ScriptLexer& lexer, char* source, int& catchPosition,
                 int hashMode);
// One kelCatch block, the lexer just after its name: appends OP_CATCH with
// its body to the current list.
int parseCatchTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source,
                  int hashMode);
// The matching "</kelCatch>", as findTryEnd.
int findCatchEnd(CompileContext& context, ScriptLexer& lexer, const char* source,
                 int& endPosition);
// kelThrow: Type into its one slot.
int parseThrowTag(CompileContext& context, const char* tagName, ScriptLexer& lexer, char* source);

// The dispatch-table forms.
int dispatchTryTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                   ScriptLexer& lexer, char* source, int hashMode, int* outFlag);
int dispatchThrowTag(CompileContext& context, const TagDispatchEntry& entry, const char* tagName,
                     ScriptLexer& lexer, char* source, int hashMode, int* outFlag);
