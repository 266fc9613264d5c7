/*
 * Describes kelError from its Error slot table, dropping any ending value and skipping unknown
 * tokens up to ">"; compileErrorAttrs compiles already gathered attribute texts through that
 * description.
 */
#include "server/compiler/opcodes/error.h"
#include "server/compiler/tags/error_tags.h"

namespace {

constexpr auto kErrorSlots = ZARV_DESCRIBED_SLOTS(Error);

}  // namespace

const TagDescriptor errorTagDescriptor = describeTag("kelError", OP_ERROR, kErrorSlots)
                                             .endingValue(ENDING_VALUE_DROPPED)
                                             .unknown(UNKNOWN_SKIP_TO_GT);

int compileErrorAttrs(const TagParse& parse, const vxstring (&texts)[ErrorSlot::FixedCount]) {
    return compileTagTexts(parse, errorTagDescriptor, texts);
}
