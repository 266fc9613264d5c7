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

// The four follow the common loop: unknown tokens skipped, a "<" closes the
// tag with "Missing > in %s"; the instruction comes before its slots.
// clang-format off
#define ZARV_HEADER_TAG(name, opcode, slotStruct, attributes, slots)                        \
    {name, opcode, slotStruct::FixedCount, 0, slotStruct::FixedCount,                        \
     LOOP_NAMED, ENDING_VALUE_DROPPED, UNKNOWN_SKIP, INPROPER_STOPS,                          \
     attributes, static_cast<int>(sizeof(attributes) / sizeof(attributes[0])), slots, 0,    \
     EMIT_FIRST, END_FINDER_NONE, EndFinderSpec(), MISSING_END_NOT_ENDED, BODY_HASH_PASSED, \
     {nullptr, nullptr, nullptr, nullptr, nullptr}}
// clang-format on

}  // namespace

const TagDescriptor locationTagDescriptor =
    ZARV_HEADER_TAG("kellocation", OP_LOCATION, LocationSlot, kLocationAttributes, kLocationSlots);

const TagDescriptor contentTagDescriptor =
    ZARV_HEADER_TAG("kelcontent", OP_CONTENT, ContentSlot, kContentAttributes, kContentSlots);

const TagDescriptor headerTagDescriptor =
    ZARV_HEADER_TAG("kelHeader", OP_HEADER, HeaderSlot, kHeaderAttributes, kHeaderSlots);

const TagDescriptor authenticateTagDescriptor =
    ZARV_HEADER_TAG("kelauthenticate", OP_AUTHENTICATE, AuthenticateSlot, kAuthenticateAttributes,
                    kAuthenticateSlots);
#undef ZARV_HEADER_TAG

int compileContentAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                        const char* source, const vxstring (&texts)[ContentSlot::FixedCount]) {
    return compileTagTexts(context, lexer, contentTagDescriptor, tagName, source, texts);
}

int compileHeaderAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                       const char* source, const vxstring (&texts)[HeaderSlot::FixedCount]) {
    return compileTagTexts(context, lexer, headerTagDescriptor, tagName, source, texts);
}
