#include "server/compiler/tags/regex_tags.h"

namespace {

// KelRegexMatch, names tested in slot order.
const AttrDescriptor kMatchAttributes[] = {
    {"Subject", RegexMatchSlot::Subject, READ_VALUE, nullptr},
    {"Pattern", RegexMatchSlot::Pattern, READ_VALUE, nullptr},
    {"Offset", RegexMatchSlot::Offset, READ_SIGNED_VALUE, nullptr},
    {"MatchesToFind", RegexMatchSlot::MatchesToFind, READ_SIGNED_VALUE, nullptr},
    {"MatchesFound", RegexMatchSlot::MatchesFound, READ_SIGNED_VALUE, nullptr},
    {"Ret", RegexMatchSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};
const SlotDescriptor kMatchSlots[RegexMatchSlot::FixedCount] = {
    {RegexMatchSlot::Subject, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Subject",
     REQUIRED_NO, FAIL_REPORT},
    {RegexMatchSlot::Pattern, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Pattern",
     REQUIRED_NO, FAIL_REPORT},
    {RegexMatchSlot::Offset, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Offset",
     REQUIRED_NO, FAIL_REPORT},
    {RegexMatchSlot::MatchesToFind, DEFAULT_BARE, "1", COMPILE_VALUE, WHEN_NOT_EMPTY,
     "MatchesToFind", REQUIRED_NO, FAIL_REPORT},
    {RegexMatchSlot::MatchesFound, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_NOT_EMPTY,
     "MatchesFound", REQUIRED_NO, FAIL_REPORT},
    {RegexMatchSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
};

// KelRegexReplace, names tested in slot order.
const AttrDescriptor kReplaceAttributes[] = {
    {"Subject", RegexReplaceSlot::Subject, READ_VALUE, nullptr},
    {"Pattern", RegexReplaceSlot::Pattern, READ_VALUE, nullptr},
    {"ReplacedTo", RegexReplaceSlot::ReplacedTo, READ_VALUE, nullptr},
    {"Offset", RegexReplaceSlot::Offset, READ_SIGNED_VALUE, nullptr},
    {"MatchesToReplace", RegexReplaceSlot::MatchesToReplace, READ_SIGNED_VALUE, nullptr},
    {"Result", RegexReplaceSlot::Result, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kReplaceSlots[RegexReplaceSlot::FixedCount] = {
    {RegexReplaceSlot::Subject, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Subject",
     REQUIRED_NO, FAIL_REPORT},
    {RegexReplaceSlot::Pattern, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Pattern",
     REQUIRED_NO, FAIL_REPORT},
    {RegexReplaceSlot::ReplacedTo, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY,
     "ReplacedTo", REQUIRED_NO, FAIL_REPORT},
    {RegexReplaceSlot::Offset, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Offset",
     REQUIRED_NO, FAIL_REPORT},
    {RegexReplaceSlot::MatchesToReplace, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_NOT_EMPTY,
     "MatchesToReplace", REQUIRED_NO, FAIL_REPORT},
    {RegexReplaceSlot::Result, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Result",
     REQUIRED_NO, FAIL_REPORT},
};

// KelRegexSplit, names tested in slot order (the count before the offset).
const AttrDescriptor kSplitAttributes[] = {
    {"Subject", RegexSplitSlot::Subject, READ_VALUE, nullptr},
    {"Pattern", RegexSplitSlot::Pattern, READ_VALUE, nullptr},
    {"SplittingsToMake", RegexSplitSlot::SplittingsToMake, READ_SIGNED_VALUE, nullptr},
    {"Offset", RegexSplitSlot::Offset, READ_SIGNED_VALUE, nullptr},
    {"SplittingsFound", RegexSplitSlot::SplittingsFound, READ_SIGNED_VALUE, nullptr},
};
const SlotDescriptor kSplitSlots[RegexSplitSlot::FixedCount] = {
    {RegexSplitSlot::Subject, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Subject",
     REQUIRED_NO, FAIL_REPORT},
    {RegexSplitSlot::Pattern, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Pattern",
     REQUIRED_NO, FAIL_REPORT},
    {RegexSplitSlot::SplittingsToMake, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_NOT_EMPTY,
     "SplittingsToMake", REQUIRED_NO, FAIL_REPORT},
    {RegexSplitSlot::Offset, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_NOT_EMPTY, "Offset",
     REQUIRED_NO, FAIL_REPORT},
    {RegexSplitSlot::SplittingsFound, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_NOT_EMPTY,
     "SplittingsFound", REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor regexMatchTagDescriptor =
    describeTag("KelRegexMatch", OP_REGEX_MATCH).attributes(kMatchAttributes).slots(kMatchSlots);

const TagDescriptor regexReplaceTagDescriptor = describeTag("KelRegexReplace", OP_REGEX_REPLACE)
                                                    .attributes(kReplaceAttributes)
                                                    .slots(kReplaceSlots);

const TagDescriptor regexSplitTagDescriptor =
    describeTag("KelRegexSplit", OP_REGEX_SPLIT).attributes(kSplitAttributes).slots(kSplitSlots);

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
