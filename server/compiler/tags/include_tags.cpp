/*
 * Describes kelinclude from its described slots with the ending value dropped; no compile partner
 * is defined.
 */
#include "server/compiler/opcodes/include.h"
#include "server/compiler/tags/include_tags.h"

namespace {

constexpr auto kIncludeSlots = ZARV_DESCRIBED_SLOTS(Include);

}  // namespace

const TagDescriptor includeTagDescriptor =
    describeTag("kelinclude", OP_INCLUDE, kIncludeSlots).endingValue(ENDING_VALUE_DROPPED);
