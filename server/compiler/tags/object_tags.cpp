/*
 * Describes kelobject: seven attribute names fill five slots, with Class writing the ProgId slot
 * and ServerType the Context slot. The attribute texts are compiled through the shared
 * compileTagTexts using this file's slot table.
 */
#include "server/compiler/opcodes/object.h"
#include "server/compiler/tags/object_tags.h"

namespace {

// Kept by hand: the synonyms are attributes of their own, in the order the
// loop tests them; a synonym fills its partner's slot, so
// the one written last wins.
const AttrDescriptor kObjectAttributes[] = {
    {"ProgID", ObjectSlot::ProgId, READ_VALUE, nullptr},
    {"As", ObjectSlot::As, READ_VALUE, nullptr},
    {"Type", ObjectSlot::Type, READ_VALUE, nullptr},
    {"Context", ObjectSlot::Context, READ_VALUE, nullptr},
    {"Class", ObjectSlot::ProgId, READ_VALUE, nullptr},
    {"Locale", ObjectSlot::Locale, READ_VALUE, nullptr},
    {"ServerType", ObjectSlot::Context, READ_VALUE, nullptr},
};
// The slots are in slot order, which differs from the attribute order above. Type is skipped when
// empty. ProgID and As are WHEN_ALWAYS, so they compile even when empty after their required
// report, and As goes through the name compiler.
const SlotDescriptor kObjectSlots[ObjectSlot::FixedCount] = {
    {ObjectSlot::Type, DEFAULT_QUOTED, "COM", COMPILE_VALUE, WHEN_NOT_EMPTY, "Type", REQUIRED_NO,
     FAIL_REPORT, nullptr},
    {ObjectSlot::ProgId, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_ALWAYS, "ProgID",
     REQUIRED_PARAMETER, FAIL_REPORT, "Class(ProgID)"},
    {ObjectSlot::As, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_ALWAYS, "As", REQUIRED_PARAMETER,
     FAIL_REPORT, nullptr},
    {ObjectSlot::Locale, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, "Locale",
     REQUIRED_NO, FAIL_REPORT, nullptr},
    {ObjectSlot::Context, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY,
     "Context(ServerType)", REQUIRED_NO, FAIL_REPORT, nullptr},
};

}  // namespace

const TagDescriptor objectTagDescriptor = describeTag("kelobject", OP_OBJECT)
                                              .attributes(kObjectAttributes)
                                              .slots(kObjectSlots)
                                              .requiredBeforeAlloc(1);

// The texts come in slot order, one per ObjectSlot.
int compileObjectAttrs(const TagParse& parse, const vxstring (&texts)[ObjectSlot::FixedCount]) {
    return compileTagTexts(parse, objectTagDescriptor, texts);
}
