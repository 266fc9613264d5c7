/*
 * Builds the kelsynchronized descriptor and exposes its slot compile and its end search through
 * the shared descriptor code. Both functions read the one descriptor, so the described-tag parser
 * and findSynchronizedEnd search for the end with the same spec.
 */
#include "server/compiler/opcodes/synchronized.h"
#include "server/compiler/tags/synchronized_tags.h"

namespace {

EndFinderSpec synchronizedEnd() {
    EndFinderSpec spec;
    spec.names = "kelsynchronized";
    spec.nesting = END_NEST_COUNT;
    spec.close = END_CLOSE_UNCHECKED;
    spec.reexamine = 0;
    spec.reexamineClose = 1;
    spec.trim = 1;
    return spec;
}

constexpr auto kSynchronizedSlots = ZARV_DESCRIBED_SLOTS(Synchronized);

}  // namespace

// The slots are compiled first and the end is searched between that and the emit, the order
// prepareDescribedTag builds from these settings.
const TagDescriptor synchronizedTagDescriptor =
    describeTag("kelsynchronized", OP_SYNCHRONIZED, kSynchronizedSlots)
        .order(COMPILE_FIRST)
        .endFinder(END_FINDER_BETWEEN, synchronizedEnd());

int compileSynchronizedAttrs(const TagParse& parse,
                             const vxstring (&texts)[SynchronizedSlot::FixedCount]) {
    return compileTagTexts(parse, synchronizedTagDescriptor, texts);
}

int findSynchronizedEnd(const TagParse& parse, int& endPosition) {
    return findTagEnd(parse.named("kelsynchronized"), synchronizedTagDescriptor.endFinder,
                      endPosition);
}
