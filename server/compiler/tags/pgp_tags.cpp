/*
 * Describes kelpgp, whose slots all share one shape built by ZARV_PGP_SLOT: optional, compiled
 * only when not empty, reported on failure. The macro is undefined once the list is built.
 */
#include "server/compiler/opcodes/pgp.h"
#include "server/compiler/tags/pgp_tags.h"

namespace {

// clang-format off
#define ZARV_PGP_SLOT(slot, word) \
    {PgpSlot::slot, DEFAULT_NONE, nullptr, COMPILE_VALUE, WHEN_NOT_EMPTY, word, REQUIRED_NO, FAIL_REPORT}
// clang-format on
constexpr auto kPgpSlots = ZARV_DESCRIBED_SLOTS(Pgp);
#undef ZARV_PGP_SLOT

}  // namespace

const TagDescriptor pgpTagDescriptor = describeTag("kelpgp", OP_PGP, kPgpSlots);

int compilePgpAttrs(const TagParse& parse, const vxstring (&texts)[PgpSlot::FixedCount]) {
    return compileTagTexts(parse, pgpTagDescriptor, texts);
}
