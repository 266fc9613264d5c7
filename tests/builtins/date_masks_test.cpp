// Date masks of form fields: a value against a "|"-separated list of masks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/runtime/date_masks.h"
#include "tests/builtins/date_test_helpers.h"

namespace date_masks_test {

namespace {

struct MaskRow {
    const char* value;
    const char* masks;
    int fits;
};

class FormDateMask : public ::testing::TestWithParam<MaskRow> {};

TEST_P(FormDateMask, FitsOrNot) {
    const MaskRow& row = GetParam();
    // The list is the caller's own text: it must be the same afterwards.
    char list[128];
    snprintf(list, sizeof list, "%s", row.masks);
    EXPECT_EQ(matchesAnyMask(nullptr, row.value, static_cast<int>(strlen(row.value)), list),
              row.fits)
        << "'" << row.value << "' against " << row.masks;
    EXPECT_STREQ(list, row.masks);
}

std::string rowLabel(const ::testing::TestParamInfo<MaskRow>& info) {
    return datetest::caseLabel(std::string(info.param.value) + "_" + info.param.masks) + "_" +
           std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FormDateMask,
    ::testing::Values(
        // Field lengths and the year run.
        MaskRow{"01/05/2004", "mm/dd/yyyy", 1}, MaskRow{"1/5/04", "m/d/yy", 1},
        MaskRow{"1/5/2004", "m/d/yy", 0}, MaskRow{"1/5/04", "mm/dd/yyyy", 0},
        MaskRow{"1/5/4", "m/d/y", 1}, MaskRow{"1/5/123", "m/d/yyy", 0},
        // Calendar checks, two-digit years taken as written.
        MaskRow{"02/30/2004", "mm/dd/yyyy", 0}, MaskRow{"02/29/2004", "mm/dd/yyyy", 1},
        MaskRow{"02/29/03", "mm/dd/yy", 0}, MaskRow{"02/29/04", "mm/dd/yy", 1},
        MaskRow{"02/29/1900", "mm/dd/yyyy", 0}, MaskRow{"04/31/2004", "mm/dd/yyyy", 0},
        MaskRow{"13/01/2004", "mm/dd/yyyy", 0}, MaskRow{"00/01/2004", "mm/dd/yyyy", 0},
        MaskRow{"01/00/2004", "mm/dd/yyyy", 0}, MaskRow{"ab/01/2004", "mm/dd/yyyy", 0},
        MaskRow{"01/05/abcd", "mm/dd/yyyy", 0},
        // Separators and order.
        MaskRow{"2004-01-05", "yyyy-mm-dd", 1}, MaskRow{"05.01.04", "dd.mm.yy", 1},
        MaskRow{"01/05/2004/9", "mm/dd/yyyy", 0}, MaskRow{"01/05", "mm/dd/yyyy", 0},
        MaskRow{"01/05", "mm/dd", 1},
        // A day needs a month to be checked against.
        MaskRow{"5", "dd", 0}, MaskRow{"5", "mm", 1}, MaskRow{"2004", "yyyy", 1},
        // A mask of anything but m, d and y fits nothing.
        MaskRow{"01/05/2004", "MM/DD/YYYY", 0}, MaskRow{"01/05/2004", "", 0},
        // The list: the first mask that fits wins; an empty value fits any list.
        MaskRow{"01/05/2004", "dd.mm.yy|mm/dd/yyyy", 1},
        MaskRow{"01/05/2004", "mm/dd/yyyy|dd.mm.yy", 1},
        MaskRow{"01/05/2004", "dd.mm.yy|yyyy-mm-dd", 0}, MaskRow{"01/05/2004", "|mm/dd/yyyy|", 1},
        MaskRow{"", "mm/dd/yyyy", 1}, MaskRow{"", "MM/DD/YYYY", 1}, MaskRow{"", "", 1}),
    rowLabel);

TEST(FormDateMaskEdges, LengthAndAbsentTexts) {
    // Only the given length of the value counts.
    EXPECT_EQ(matchesAnyMask(nullptr, "01/05/2004xyz", 10, "mm/dd/yyyy"), 1);
    EXPECT_EQ(matchDateMask("01/05/2004xyz", 10, "mm/dd/yyyy"), 1);
    EXPECT_EQ(matchesAnyMask(nullptr, nullptr, 0, "mm/dd/yyyy"), 1);
    EXPECT_EQ(matchesAnyMask(nullptr, "01/05/2004", 10, nullptr), 0);
    EXPECT_EQ(matchDateMask("01/05/2004", 10, nullptr), 0);
    // A constant list is read, never written.
    static const char kList[] = "dd.mm.yy|mm/dd/yyyy";
    EXPECT_EQ(matchesAnyMask(nullptr, "01/05/2004", 10, kList), 1);
}

}  // namespace

}  // namespace date_masks_test
