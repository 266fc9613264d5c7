// The assignment and the conditional statements: kelset, kelif with its
// branches kelelseif and kelelse, and kelselectcase with kelcase and
// kelcaseelse.
//
// Their heads are positional: each operand is one value as the lexer reads
// it (one token, a quoted string or a #segment, a sign joined to it), so a
// condition with blanks is written as one segment, "#x gt 1#". kelelse,
// kelcase and kelcaseelse have no dispatch entry: the scans of their
// enclosing tags find them, and anywhere else they stay page text.
//
// Every parser returns 1 when the dispatcher is to go on and 0 when the
// compile stops; after a report a parser goes on where it can, so that one
// compile lists many errors.
#pragma once

#include "common/vxstring.h"
#include "server/compiler/tag_dispatcher.h"

// kelset: variable "=" value, any number of Eval "=" flag, ">"; or the short
// form of a lone variable (assigns 1; "#!x#" assigns 0).
int parseSetTag(TagParse& parse);
// Fills the pending two-slot array: the variable, and the value compiled as
// an expression (evaluate set) or as literal text. 0 only when the array
// cannot be allocated.
int compileSetAttrs(const TagParse& parse, const char* variable, const char* value, int evaluate);

// kelif and kelelseif. The bodies are compiled in `hashMode`. A chain of
// kelelseif branches becomes nested OP_IFs, each the statement of the else
// list of the one before.
int parseIfTag(TagParse& parse);
// From the lexer's position (saved as `bodyStart`) to the end tag of the
// block: `thenEnd` is where the then-part stops (before the first kelelse or
// kelelseif of this level, else before the end tag). 1 when the end tag was
// found; the lexer then stands after it.
int findIfEnd(const TagParse& parse, LexerState& bodyStart, int& thenEnd);
// From the body start: the else part of the block. For kelelse, the text
// after its tag up to the end tag; for kelelseif, the text from its "<" to
// just after the end tag; empty without either. 1 when the end tag was found.
int findElseTag(const TagParse& parse, LexerState& elseStart, int& elseEnd);

// kelselectcase: the select expression, then its case list as the body.
int parseSelectCaseTag(TagParse& parse);
// Builds the case list into the current list; text before the first case is
// dropped. The lexer ends after the end tag. The cases compile in the parse's
// hash mode.
int parseSelectCaseBody(const TagParse& parse);
// One OP_CASE (isElse 0) or OP_CASE_ELSE with its body compiled in place;
// `parse` is named as the case tag ("kelCase", "kelCaseElse").
int compileCaseTag(const TagParse& parse, int isElse, const char* caseValue,
                   const LexerState& caseStart, int caseEnd);

// Where a body lies in the source: from `start` up to (not including) `end`.
struct BodySpan {
    LexerState start;
    int end = 0;
};

// Block parsers are re-entered once per level of nesting, on request threads
// with a bounded stack: what a parser reads before its bodies is kept in
// helpers of their own (marked so), and only a BodySpan or two stays in the
// parser's frame while its bodies compile.
#define ZARV_OUT_OF_NESTING __attribute__((noinline))

// A body compiled in place (block_compile.h) for the statement tags. When
// the builder refuses one more open block, `refused` is set: that is
// reported there, and the tag then stops the compile instead of going on.
int compileStatementBody(const TagParse& parse, const LexerState& bodyStart, int bodyEnd,
                         int hashMode, int which, int& refused);
