#include "server/compiler/tags/csv_tags.h"

namespace {

const AttrDescriptor kCsvTextToQueryAttributes[] = {
    {"QueryName", CsvTextToQuerySlot::QueryName, READ_VALUE, nullptr},
    {"File", CsvTextToQuerySlot::File, READ_VALUE, nullptr},
    {"Password", CsvTextToQuerySlot::Password, READ_VALUE, nullptr},
    {"Text", CsvTextToQuerySlot::Text, READ_SIGNED_VALUE, nullptr},
    {"Delimiter", CsvTextToQuerySlot::Delimiter, READ_VALUE, nullptr},
    {"ColumnEnclosureChar", CsvTextToQuerySlot::ColumnEnclosureChar, READ_VALUE, nullptr},
    {"KeepLeadingSpaces", CsvTextToQuerySlot::KeepLeadingSpaces, READ_VALUE, nullptr},
    {"KeepTrailingSpaces", CsvTextToQuerySlot::KeepTrailingSpaces, READ_VALUE, nullptr},
    {"KeepColumnEnclosureChar", CsvTextToQuerySlot::KeepColumnEnclosureChar, READ_VALUE, nullptr},
    {"Columns", CsvTextToQuerySlot::Columns, READ_VALUE, nullptr},
    {"FromLine", CsvTextToQuerySlot::FromLine, READ_VALUE, nullptr},
    // A quoted name compiles like the bare word.
    {"Ret", CsvTextToQuerySlot::Ret, READ_UNQUOTED_SIGNED, nullptr},
};

constexpr SlotDescriptor defaultSlot(int slot, AttrDefault kind, const char* text,
                                     const char* word) {
    return {slot, kind, text, COMPILE_VALUE, WHEN_NOT_EMPTY, word, REQUIRED_NO, FAIL_REPORT};
}

const SlotDescriptor kCsvTextToQuerySlots[CsvTextToQuerySlot::FixedCount] = {
    {CsvTextToQuerySlot::QueryName, DEFAULT_NONE, nullptr, COMPILE_NAME, WHEN_NOT_EMPTY,
     "QueryName", REQUIRED_NO, FAIL_REPORT},
    optionalValueSlot(CsvTextToQuerySlot::File, "File"),
    optionalValueSlot(CsvTextToQuerySlot::Password, "Password"),
    optionalValueSlot(CsvTextToQuerySlot::Text, "Text"),
    defaultSlot(CsvTextToQuerySlot::Delimiter, DEFAULT_QUOTED, ",", "Delimiter"),
    optionalValueSlot(CsvTextToQuerySlot::ColumnEnclosureChar, "ColumnEnclosureChar"),
    defaultSlot(CsvTextToQuerySlot::KeepLeadingSpaces, DEFAULT_BARE, "1", "KeepLeadingSpaces"),
    defaultSlot(CsvTextToQuerySlot::KeepTrailingSpaces, DEFAULT_BARE, "1", "KeepTrailingSpaces"),
    defaultSlot(CsvTextToQuerySlot::KeepColumnEnclosureChar, DEFAULT_BARE, "0",
                "KeepColumnEnclosureChar"),
    optionalValueSlot(CsvTextToQuerySlot::Columns, "Columns"),
    defaultSlot(CsvTextToQuerySlot::FromLine, DEFAULT_BARE, "1", "FromLine"),
    optionalValueSlot(CsvTextToQuerySlot::Ret, "Ret"),
};

// Each nested opening is reported and paired with its own end tag.
EndFinderSpec csvTextToQueryEnd() {
    EndFinderSpec spec;
    spec.nesting = END_NEST_REFUSE;
    spec.close = END_CLOSE_UNCHECKED;
    spec.trim = 1;
    return spec;
}

const AttrDescriptor kCsvTextColAttributes[] = {
    {"Name", CsvTextColSlot::Name, READ_VALUE, nullptr},
};

const SlotDescriptor kCsvTextColSlots[CsvTextColSlot::FixedCount] = {
    {CsvTextColSlot::Name, DEFAULT_NONE, nullptr, COMPILE_SINGLE, WHEN_NOT_EMPTY, "the Name",
     REQUIRED_NO, FAIL_REPORT},
};

}  // namespace

const TagDescriptor csvTextToQueryTagDescriptor =
    describeTag("KelCsvTextToQuery", OP_CSV_TEXT_TO_QUERY)
        .attributes(kCsvTextToQueryAttributes)
        .slots(kCsvTextToQuerySlots)
        .requiredBeforeAlloc(1)
        .missingEnd(MISSING_END_AT_START_TAG)
        .endFinder(END_FINDER_BEFORE, csvTextToQueryEnd());

const TagDescriptor csvTextColTagDescriptor = describeTag("KelCsvTextCol", OP_CSV_TEXT_COL)
                                                  .attributes(kCsvTextColAttributes)
                                                  .slots(kCsvTextColSlots)
                                                  .requiredBeforeAlloc(1);
