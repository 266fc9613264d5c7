/*
 * Describes kelsleep for the descriptor framework: one opcode and its described slots.
 */
#include "server/compiler/opcodes/sleep.h"
#include "server/compiler/tags/sleep_tags.h"

namespace {

constexpr auto kSleepSlots = ZARV_DESCRIBED_SLOTS(Sleep);

}  // namespace

const TagDescriptor sleepTagDescriptor = describeTag("kelsleep", OP_SLEEP, kSleepSlots);
