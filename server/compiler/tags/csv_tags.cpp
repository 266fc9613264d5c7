/*
 * Describes the two CSV tags: KelCsvTextToQuery as a block whose end is searched before anything
 * is compiled, and KelCsvTextCol as a single tag; both check their required text before their
 * slots are allocated.
 */
#include "server/compiler/opcodes/csv_text_col.h"
#include "server/compiler/opcodes/csv_text_to_query.h"
#include "server/compiler/tags/csv_tags.h"

namespace {

constexpr auto kCsvTextToQuerySlots = ZARV_DESCRIBED_SLOTS(CsvTextToQuery);

// Each nested opening is reported and paired with its own end tag.
EndFinderSpec csvTextToQueryEnd() {
    // With no names set, the finder matches nested and end tags by the parse's own tag name, and
    // each nested opening is reported.
    EndFinderSpec spec;
    spec.nesting = END_NEST_REFUSE;
    spec.close = END_CLOSE_UNCHECKED;
    // Blanks before the end tag are trimmed off the body.
    spec.trim = 1;
    return spec;
}

constexpr auto kCsvTextColSlots = ZARV_DESCRIBED_SLOTS(CsvTextCol);

}  // namespace

const TagDescriptor csvTextToQueryTagDescriptor =
    describeTag("KelCsvTextToQuery", OP_CSV_TEXT_TO_QUERY, kCsvTextToQuerySlots)
        .requiredBeforeAlloc(1)
        .missingEnd(MISSING_END_AT_START_TAG)
        .endFinder(END_FINDER_BEFORE, csvTextToQueryEnd());

const TagDescriptor csvTextColTagDescriptor =
    describeTag("KelCsvTextCol", OP_CSV_TEXT_COL, kCsvTextColSlots).requiredBeforeAlloc(1);
