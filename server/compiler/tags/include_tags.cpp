#include "server/compiler/tags/include_tags.h"

namespace {

const AttrDescriptor kIncludeAttributes[] = {
    {"template|script|code", IncludeSlot::Script, READ_VALUE, nullptr},
};
const SlotDescriptor kIncludeSlots[IncludeSlot::FixedCount] = {
    {IncludeSlot::Script, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "Script",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor includeTagDescriptor = describeTag("kelinclude", OP_INCLUDE)
                                               .attributes(kIncludeAttributes)
                                               .slots(kIncludeSlots)
                                               .endingValue(ENDING_VALUE_DROPPED);
