// KelRegexMatch, KelRegexReplace and KelRegexSplit: single tags without
// body, each one instruction, emitted before its slots are compiled. The
// pattern text (delimiters, modifiers) is interpreted at run time by the
// regular-expression engine, never here.
//
//   OP_REGEX_MATCH 143: Subject, Pattern, Offset (0), MatchesToFind (1),
//     MatchesFound (a name: the structure that receives the matches), Ret.
//   OP_REGEX_REPLACE 144: Subject, Pattern, ReplacedTo, Offset (0),
//     MatchesToReplace (-1), Result.
//   OP_REGEX_SPLIT 145: Subject, Pattern, SplittingsToMake (-1), Offset (0),
//     SplittingsFound (a name: the structure that receives the pieces).
// The defaults are bare, so they compile as numbers. Ret and Result compile
// as values: a bare or quoted word becomes the string naming the variable.
#pragma once

#include "server/compiler/opcodes/regex_match.h"
#include "server/compiler/opcodes/regex_replace.h"
#include "server/compiler/opcodes/regex_split.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/compiler/tags/tag_descriptors.h"

// The compile partners: the attribute texts in slot order. A slot that does
// not compile gets its "Syntax error with" message and stays empty; 0 only
// when the slots cannot be allocated.
int compileRegexMatchAttrs(const TagParse& parse,
                           const vxstring (&texts)[RegexMatchSlot::FixedCount]);
int compileRegexReplaceAttrs(const TagParse& parse,
                             const vxstring (&texts)[RegexReplaceSlot::FixedCount]);
int compileRegexSplitAttrs(const TagParse& parse,
                           const vxstring (&texts)[RegexSplitSlot::FixedCount]);
