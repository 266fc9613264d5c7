/*
 * Describes kelMkDir, kelRmDir and kelDir, three single tags whose descriptors differ only in tag
 * name, opcode and slot table.
 */
#include "server/compiler/opcodes/dir.h"
#include "server/compiler/opcodes/mk_dir.h"
#include "server/compiler/opcodes/rm_dir.h"
#include "server/compiler/tags/dir_tags.h"

namespace {

// Each slot table is taken from the matching opcode header through ZARV_DESCRIBED_SLOTS.
constexpr auto kMkDirSlots = ZARV_DESCRIBED_SLOTS(MkDir);

constexpr auto kRmDirSlots = ZARV_DESCRIBED_SLOTS(RmDir);

constexpr auto kDirSlots = ZARV_DESCRIBED_SLOTS(Dir);

}  // namespace

// The same two settings are chained onto all three descriptors: the ending value is dropped, and
// the required text is checked before the slots are allocated.
const TagDescriptor mkDirTagDescriptor = describeTag("kelMkDir", OP_MKDIR, kMkDirSlots)
                                             .endingValue(ENDING_VALUE_DROPPED)
                                             .requiredBeforeAlloc(1);

const TagDescriptor rmDirTagDescriptor = describeTag("kelRmDir", OP_RMDIR, kRmDirSlots)
                                             .endingValue(ENDING_VALUE_DROPPED)
                                             .requiredBeforeAlloc(1);

const TagDescriptor dirTagDescriptor = describeTag("kelDir", OP_DIR, kDirSlots)
                                           .endingValue(ENDING_VALUE_DROPPED)
                                           .requiredBeforeAlloc(1);
