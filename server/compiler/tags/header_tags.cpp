#include "server/compiler/tags/header_tags.h"

namespace {

const AttrDescriptor kLocationAttributes[] = {
    {"URL", LocationSlot::Url, READ_VALUE, nullptr},
};
const SlotDescriptor kLocationSlots[LocationSlot::FixedCount] = {
    {LocationSlot::Url, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "URL", REQUIRED_NO,
     FAIL_REPORT},
};

const AttrDescriptor kContentAttributes[] = {
    {"Type", ContentSlot::Type, READ_VALUE, nullptr},
    {"Password", ContentSlot::Password, READ_VALUE, nullptr},
};
const SlotDescriptor kContentSlots[ContentSlot::FixedCount] = {
    {ContentSlot::Type, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Type", REQUIRED_NO,
     FAIL_REPORT},
    {ContentSlot::Password, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Password",
     REQUIRED_NO, FAIL_REPORT},
};

const AttrDescriptor kHeaderAttributes[] = {
    {"Name", HeaderSlot::Name, READ_VALUE, nullptr},
    {"Value", HeaderSlot::Value, READ_VALUE, nullptr},
    {"CustomHeader", HeaderSlot::CustomHeader, READ_VALUE, nullptr},
};
const SlotDescriptor kHeaderSlots[HeaderSlot::FixedCount] = {
    {HeaderSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Name", REQUIRED_NO,
     FAIL_REPORT},
    {HeaderSlot::Value, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Value", REQUIRED_NO,
     FAIL_REPORT},
    {HeaderSlot::CustomHeader, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "CustomHeader",
     REQUIRED_NO, FAIL_REPORT},
};

const AttrDescriptor kAuthenticateAttributes[] = {
    {"Realm", AuthenticateSlot::Realm, READ_VALUE, nullptr},
};
const SlotDescriptor kAuthenticateSlots[AuthenticateSlot::FixedCount] = {
    {AuthenticateSlot::Realm, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "Realm",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

// The four follow the common loop: unknown tokens skipped, a "<" closes the
// tag with "Missing > in %s"; the instruction comes before its slots.
const TagDescriptor locationTagDescriptor = describeTag("kellocation", OP_LOCATION)
                                                .attributes(kLocationAttributes)
                                                .slots(kLocationSlots)
                                                .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor contentTagDescriptor = describeTag("kelcontent", OP_CONTENT)
                                               .attributes(kContentAttributes)
                                               .slots(kContentSlots)
                                               .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor headerTagDescriptor = describeTag("kelHeader", OP_HEADER)
                                              .attributes(kHeaderAttributes)
                                              .slots(kHeaderSlots)
                                              .endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor authenticateTagDescriptor = describeTag("kelauthenticate", OP_AUTHENTICATE)
                                                    .attributes(kAuthenticateAttributes)
                                                    .slots(kAuthenticateSlots)
                                                    .endingValue(ENDING_VALUE_DROPPED);

int compileContentAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[ContentSlot::FixedCount]) {
    return compileTagTexts(context, lexer, contentTagDescriptor, tagName, source, texts);
}

int compileHeaderAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                       const char* source, const vxstring (&texts)[HeaderSlot::FixedCount]) {
    return compileTagTexts(context, lexer, headerTagDescriptor, tagName, source, texts);
}
