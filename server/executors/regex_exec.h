// The run-time side of KelRegexMatch, KelRegexReplace and KelRegexSplit.
// Each execution uses its own matcher in the delimited form; compiled
// patterns come from the engine's process-wide cache.
//
// Slots (opcodes.h): see server/compiler/tags/regex_tags.h. A pattern that
// does not compile gives Ret 0 in KelRegexMatch and the page goes on; in
// KelRegexReplace and KelRegexSplit the executor returns 0 without a code of
// its own, so the page ends with 12080. The engine's error text is not shown.
#pragma once

class CScriptContext;
struct Instruction;
struct PrintLoopState;

// OP_REGEX_MATCH 143: up to MatchesToFind successive matches (taken as
// unsigned: 0 acts as 1, a negative count finds all); MatchesFound receives
// the structure whose member MATCHED describes the last match; Ret the
// number of matches.
int execKelRegexMatch(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
// OP_REGEX_REPLACE 144: Result receives the subject from Offset on with up to
// MatchesToReplace matches (-1: all) replaced by ReplacedTo.
int execKelRegexReplace(CScriptContext* context, Instruction* instruction, int printLoop,
                        PrintLoopState* loopState);
// OP_REGEX_SPLIT 145: SplittingsFound receives a structure whose array
// member SPLITTING holds the pieces (at most SplittingsToMake, -1: all).
int execKelRegexSplit(CScriptContext* context, Instruction* instruction, int printLoop,
                      PrintLoopState* loopState);
