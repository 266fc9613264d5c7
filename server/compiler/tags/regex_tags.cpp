/*
 * Builds the descriptors of the three regular-expression tags, each pairing its tag name and
 * opcode with the slot list described for that opcode. Each tag also gets a compile partner that
 * hands the attribute texts, in slot order and with its own descriptor, to the shared
 * compileTagTexts and returns its result unchanged.
 */
#include "server/compiler/opcodes/regex_match.h"
#include "server/compiler/opcodes/regex_replace.h"
#include "server/compiler/opcodes/regex_split.h"
#include "server/compiler/tags/regex_tags.h"

namespace {

// KelRegexMatch, names tested in slot order.
constexpr auto kMatchSlots = ZARV_DESCRIBED_SLOTS(RegexMatch);

// KelRegexReplace, names tested in slot order.
constexpr auto kReplaceSlots = ZARV_DESCRIBED_SLOTS(RegexReplace);

// KelRegexSplit, names tested in slot order (the count before the offset).
constexpr auto kSplitSlots = ZARV_DESCRIBED_SLOTS(RegexSplit);

}  // namespace

const TagDescriptor regexMatchTagDescriptor =
    describeTag("KelRegexMatch", OP_REGEX_MATCH, kMatchSlots);

const TagDescriptor regexReplaceTagDescriptor =
    describeTag("KelRegexReplace", OP_REGEX_REPLACE, kReplaceSlots);

const TagDescriptor regexSplitTagDescriptor =
    describeTag("KelRegexSplit", OP_REGEX_SPLIT, kSplitSlots);

// The reference-to-array parameter fixes the length at RegexMatchSlot::FixedCount, so a text list
// of another length does not compile; the other two partners work the same way.
int compileRegexMatchAttrs(const TagParse& parse,
                           const vxstring (&texts)[RegexMatchSlot::FixedCount]) {
    return compileTagTexts(parse, regexMatchTagDescriptor, texts);
}

int compileRegexReplaceAttrs(const TagParse& parse,
                             const vxstring (&texts)[RegexReplaceSlot::FixedCount]) {
    return compileTagTexts(parse, regexReplaceTagDescriptor, texts);
}

int compileRegexSplitAttrs(const TagParse& parse,
                           const vxstring (&texts)[RegexSplitSlot::FixedCount]) {
    return compileTagTexts(parse, regexSplitTagDescriptor, texts);
}
