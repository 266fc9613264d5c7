/*
 * Describes four tags with no end finder, kellocation, kelcontent, kelHeader and kelauthenticate,
 * each built from its described slot table with the ending value dropped. Only kelcontent and
 * kelHeader get compile partners. Each partner hands texts the caller already holds, in slot
 * order, to compileTagTexts together with the tag's own descriptor, so texts read elsewhere follow
 * the same slot rules as the descriptor.
 */
#include "server/compiler/opcodes/authenticate.h"
#include "server/compiler/opcodes/content.h"
#include "server/compiler/opcodes/header.h"
#include "server/compiler/opcodes/location.h"
#include "server/compiler/tags/header_tags.h"

namespace {

constexpr auto kLocationSlots = ZARV_DESCRIBED_SLOTS(Location);

constexpr auto kContentSlots = ZARV_DESCRIBED_SLOTS(Content);

constexpr auto kHeaderSlots = ZARV_DESCRIBED_SLOTS(Header);

constexpr auto kAuthenticateSlots = ZARV_DESCRIBED_SLOTS(Authenticate);

}  // namespace

// The four follow the common loop: unknown tokens skipped, a "<" closes the
// tag with "Missing > in %s"; the instruction comes before its slots.
const TagDescriptor locationTagDescriptor =
    describeTag("kellocation", OP_LOCATION, kLocationSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor contentTagDescriptor =
    describeTag("kelcontent", OP_CONTENT, kContentSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor headerTagDescriptor =
    describeTag("kelHeader", OP_HEADER, kHeaderSlots).endingValue(ENDING_VALUE_DROPPED);

const TagDescriptor authenticateTagDescriptor =
    describeTag("kelauthenticate", OP_AUTHENTICATE, kAuthenticateSlots)
        .endingValue(ENDING_VALUE_DROPPED);

// The return value is compileTagTexts' own, passed back unchanged; the caller's array must have
// ContentSlot::FixedCount entries, which the reference type enforces at compile time.
int compileContentAttrs(const TagParse& parse, const vxstring (&texts)[ContentSlot::FixedCount]) {
    return compileTagTexts(parse, contentTagDescriptor, texts);
}

int compileHeaderAttrs(const TagParse& parse, const vxstring (&texts)[HeaderSlot::FixedCount]) {
    return compileTagTexts(parse, headerTagDescriptor, texts);
}
