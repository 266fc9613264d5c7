#include "server/compiler/tags/cookie_tags.h"

namespace {

const AttrDescriptor kCookieAttributes[] = {
    {"name", CookieSlot::Name, READ_VALUE, nullptr},
    {"value", CookieSlot::Value, READ_VALUE, nullptr},
    {"expires", CookieSlot::Expires, READ_VALUE, nullptr},
    {"path", CookieSlot::Path, READ_VALUE, nullptr},
    {"secure", CookieSlot::Secure, READ_VALUE, "1"},
    {"domain", CookieSlot::Domain, READ_VALUE, nullptr},
};
const SlotDescriptor kCookieSlots[CookieSlot::FixedCount] = {
    {CookieSlot::Name, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Name",
     REQUIRED_PARAMETER, FAIL_REPORT},
    {CookieSlot::Value, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "Value", REQUIRED_NO,
     FAIL_REPORT},
    {CookieSlot::Expires, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Date", REQUIRED_NO,
     FAIL_REPORT},
    {CookieSlot::Path, DEFAULT_QUOTED, "/", COMPILE_VALUE, WHEN_ALWAYS, "Path", REQUIRED_NO,
     FAIL_REPORT},
    {CookieSlot::Secure, DEFAULT_BARE, "0", COMPILE_VALUE, WHEN_ALWAYS, "Secure", REQUIRED_NO,
     FAIL_REPORT},
    {CookieSlot::Domain, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Domain",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor cookieTagDescriptor = describeTag("kelcookie", OP_COOKIE)
                                              .attributes(kCookieAttributes)
                                              .slots(kCookieSlots)
                                              .endingValue(ENDING_VALUE_DROPPED)
                                              .unknown(UNKNOWN_SKIP_TO_GT)
                                              .requiredBeforeAlloc(1)
                                              .order(COMPILE_FIRST);

int compileCookieAttrs(CompileContext& context, const ScriptLexer& lexer, const char* tagName,
                       const char* source, const vxstring (&texts)[CookieSlot::FixedCount]) {
    return compileTagTexts(context, lexer, cookieTagDescriptor, tagName, source, texts);
}
