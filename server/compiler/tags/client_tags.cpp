#include "server/compiler/tags/client_tags.h"

namespace {

const AttrDescriptor kClientAttributes[] = {
    {"Name", ClientSlot::Name, READ_VALUE, nullptr},
    {"Persistent", ClientSlot::Persistent, READ_VALUE, nullptr},
    {"UCID", ClientSlot::Ucid, READ_VALUE, nullptr},
    {"timeout", ClientSlot::Timeout, READ_VALUE, nullptr},
    {"Action", ClientSlot::Action, READ_VALUE, nullptr},
    {"Ret", ClientSlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};

const SlotDescriptor kClientSlots[ClientSlot::FixedCount] = {
    {ClientSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Name", REQUIRED_NO,
     FAIL_REPORT},
    {ClientSlot::Persistent, DEFAULT_BARE, "1", COMPILE_VALUE, WHEN_NOT_EMPTY, "Persistent",
     REQUIRED_NO, FAIL_REPORT},
    {ClientSlot::Ucid, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "UCID", REQUIRED_NO,
     FAIL_REPORT},
    {ClientSlot::Timeout, DEFAULT_BARE, "-1", COMPILE_VALUE, WHEN_NOT_EMPTY, "Timeout", REQUIRED_NO,
     FAIL_REPORT},
    {ClientSlot::Action, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Action",
     REQUIRED_NO, FAIL_REPORT},
    {ClientSlot::Ret, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Ret", REQUIRED_NO,
     FAIL_REPORT},
};

// An Action value that was read (not one cut short by the end of the tag)
// makes the tag no header statement.
void setActionFlag(CompileContext&, const TagDescriptor&, TagState& state, int* outFlag) {
    if (outFlag != nullptr)
        *outFlag = state.given[ClientSlot::Action] ? 1 : 0;
}

}  // namespace

const TagDescriptor clientTagDescriptor = describeTag("kelClient", OP_CLIENT)
                                              .attributes(kClientAttributes)
                                              .slots(kClientSlots)
                                              .endingValue(ENDING_VALUE_DROPPED)
                                              .afterLoop(setActionFlag);

int compileClientAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                       const char* source, const vxstring (&texts)[ClientSlot::FixedCount]) {
    return compileTagTexts(context, lexer, clientTagDescriptor, tagName, source, texts);
}
