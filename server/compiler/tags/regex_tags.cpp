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

int compileRegexMatchAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                           const char* source,
                           const vxstring (&texts)[RegexMatchSlot::FixedCount]) {
    return compileTagTexts(context, lexer, regexMatchTagDescriptor, tagName, source, texts);
}

int compileRegexReplaceAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                             const char* source,
                             const vxstring (&texts)[RegexReplaceSlot::FixedCount]) {
    return compileTagTexts(context, lexer, regexReplaceTagDescriptor, tagName, source, texts);
}

int compileRegexSplitAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                           const char* source,
                           const vxstring (&texts)[RegexSplitSlot::FixedCount]) {
    return compileTagTexts(context, lexer, regexSplitTagDescriptor, tagName, source, texts);
}
