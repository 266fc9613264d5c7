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

const TagDescriptor sleepTagDescriptor =
    describeTag("kelsleep", OP_SLEEP).attributes(kSleepAttributes).slots(kSleepSlots);
