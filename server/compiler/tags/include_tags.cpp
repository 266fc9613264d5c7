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

const TagDescriptor includeTagDescriptor = {
    "kelinclude",
    OP_INCLUDE,
    IncludeSlot::FixedCount,
    0,
    IncludeSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_DROPPED,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kIncludeAttributes,
    std::size(kIncludeAttributes),
    kIncludeSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
