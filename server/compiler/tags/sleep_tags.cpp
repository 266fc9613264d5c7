#include "server/compiler/tags/sleep_tags.h"

namespace {

const AttrDescriptor kSleepAttributes[] = {
    {"Seconds", SleepSlot::Seconds, READ_VALUE, nullptr},
};
const SlotDescriptor kSleepSlots[SleepSlot::FixedCount] = {
    {SleepSlot::Seconds, DEFAULT_BARE, "0", COMPILE_SINGLE, WHEN_NOT_EMPTY, "Seconds", REQUIRED_NO,
     FAIL_REPORT},
};

}  // namespace

const TagDescriptor sleepTagDescriptor = {
    "kelsleep",
    OP_SLEEP,
    SleepSlot::FixedCount,
    0,
    SleepSlot::FixedCount,
    LOOP_NAMED,
    ENDING_VALUE_KEPT,
    UNKNOWN_SKIP,
    INPROPER_STOPS,
    kSleepAttributes,
    std::size(kSleepAttributes),
    kSleepSlots,
    0,
    EMIT_FIRST,
    END_FINDER_NONE,
    EndFinderSpec(),
    MISSING_END_NOT_ENDED,
    BODY_HASH_PASSED,
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
