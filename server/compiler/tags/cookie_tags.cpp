/*
 * Describes kelcookie from its slot table and compiles its attribute texts through compileTagTexts
 * with that descriptor.
 */
#include "server/compiler/opcodes/cookie.h"
#include "server/compiler/tags/cookie_tags.h"

namespace {

constexpr auto kCookieSlots = ZARV_DESCRIBED_SLOTS(Cookie);

}  // namespace

// Unknown tokens are skipped up to the ">", the required name is checked before the slots are
// allocated, and COMPILE_FIRST moves the slots ahead of the instruction.
const TagDescriptor cookieTagDescriptor = describeTag("kelcookie", OP_COOKIE, kCookieSlots)
                                              .endingValue(ENDING_VALUE_DROPPED)
                                              .unknown(UNKNOWN_SKIP_TO_GT)
                                              .requiredBeforeAlloc(1)
                                              .order(COMPILE_FIRST);

int compileCookieAttrs(const TagParse& parse, const vxstring (&texts)[CookieSlot::FixedCount]) {
    return compileTagTexts(parse, cookieTagDescriptor, texts);
}
