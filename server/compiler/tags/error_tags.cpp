#include "server/compiler/tags/error_tags.h"

namespace {

const AttrDescriptor kErrorAttributes[] = {
    {"Type", ErrorSlot::Type, READ_VALUE, nullptr},
    {"Script", ErrorSlot::Script, READ_VALUE, nullptr},
    {"MailTo", ErrorSlot::MailTo, READ_VALUE, nullptr},
};
const SlotDescriptor kErrorSlots[ErrorSlot::FixedCount] = {
    {ErrorSlot::Type, DEFAULT_QUOTED, "Request", COMPILE_VALUE, WHEN_NOT_EMPTY, "Type", REQUIRED_NO,
     FAIL_REPORT},
    {ErrorSlot::Script, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Script", REQUIRED_NO,
     FAIL_REPORT},
    {ErrorSlot::MailTo, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "MailTo", REQUIRED_NO,
     FAIL_REPORT},
};

}  // namespace

const TagDescriptor errorTagDescriptor = describeTag("kelError", OP_ERROR)
                                             .attributes(kErrorAttributes)
                                             .slots(kErrorSlots)
                                             .endingValue(ENDING_VALUE_DROPPED)
                                             .unknown(UNKNOWN_SKIP_TO_GT);

int compileErrorAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                      const char* source, const vxstring (&texts)[ErrorSlot::FixedCount]) {
    return compileTagTexts(context, lexer, errorTagDescriptor, tagName, source, texts);
}
