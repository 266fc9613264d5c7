// The text built-ins, byte semantics and the clipping of positions and
// counts. Some positions are written as numeric texts, which the built-ins
// read with asInt like numbers.
#include <string>

#include "tests/builtins/textnum_helpers.h"

namespace string_test {

namespace {

// One fixture serves every table. SetUpTestSuite sets the "C" numeric locale, creates the process
// locks and registers the built-ins before the first row of each instantiated suite.
class StringTable : public testing::TestWithParam<BuiltinRow> {
protected:
    static void SetUpTestSuite() { prepareTextNumBuiltins(); }
};

// Each row is compiled to a single call and run through the dispatcher. A row with ok 0 only
// checks that the call failed, not its text or type.
TEST_P(StringTable, GivesTheText) {
    checkRow(GetParam());
}

// Numbers become text before measuring or joining: 12.5 reads as "12.5", length 4, and StrCat(2.5)
// gives "2.5". A needed argument that is missing or undefined fails the call.
INSTANTIATE_TEST_SUITE_P(
    LengthAndJoin, StringTable,
    testing::Values(BuiltinRow{"Len(12.5)", 1, "4", VT_DOUBLE},
                    BuiltinRow{"Len(\"\")", 1, "0", VT_DOUBLE},
                    BuiltinRow{"Len(\"abc\")", 1, "3", VT_DOUBLE},
                    // Surplus arguments are never evaluated: an undefined one is harmless.
                    BuiltinRow{"Len(\"abc\", undefinedArgument)", 1, "3", VT_DOUBLE},
                    BuiltinRow{"Len()", 0, "", 0}, BuiltinRow{"Len(undefinedArgument)", 0, "", 0},
                    BuiltinRow{"StrCat(\"a\", 1, \"b\")", 1, "a1b", VT_STRING},
                    BuiltinRow{"StrCat(2.5)", 1, "2.5", VT_STRING},
                    BuiltinRow{"StrCat(\"a\", undefinedArgument)", 0, "", 0},
                    BuiltinRow{"StrCat()", 0, "", 0}),
    rowLabel);

// Positions are 1-based and ranges are clipped to the text. Mid("abcdef", 0, 3) covers positions 0
// to 2, of which only 1 and 2 exist, giving "ab"; a start of "-1" with count 4 covers -1 to 2,
// also "ab". Start -2147483648 with count 2147483647 ends at -2, before the text, so the result is
// empty. A count of 2147483647 from position 2 reaches past the end and yields "bcdef".
INSTANTIATE_TEST_SUITE_P(
    LeftRightMid, StringTable,
    testing::Values(BuiltinRow{"Left(\"abcdef\", 2)", 1, "ab", VT_STRING},
                    BuiltinRow{"Left(\"abc\", 10)", 1, "abc", VT_STRING},
                    BuiltinRow{"Left(\"abc\", \"-1\")", 1, "", VT_STRING},
                    BuiltinRow{"Left(\"abc\", \"-2147483648\")", 1, "", VT_STRING},
                    BuiltinRow{"Left(12345, 2)", 1, "12", VT_STRING},
                    BuiltinRow{"Left(\"abc\")", 0, "", 0},
                    BuiltinRow{"Right(\"abcdef\", 2)", 1, "ef", VT_STRING},
                    BuiltinRow{"Right(\"abc\", \"-1\")", 1, "", VT_STRING},
                    BuiltinRow{"Right(\"abc\", \"-2147483648\")", 1, "", VT_STRING},
                    BuiltinRow{"Right(\"abc\", 2147483647)", 1, "abc", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 2, 3)", 1, "bcd", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 2)", 1, "bcdef", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 0, 3)", 1, "ab", VT_STRING},
                    BuiltinRow{"Mid(\"abc\", 5, 1)", 1, "", VT_STRING},
                    BuiltinRow{"Mid(\"abc\", 4)", 1, "", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 2, \"-1\")", 1, "", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 2, 2147483647)", 1, "bcdef", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", \"-2147483648\", 2147483647)", 1, "", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", \"-1\", 4)", 1, "ab", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 1e10, 2)", 1, "", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 2147483647, 2147483647)", 1, "", VT_STRING},
                    BuiltinRow{"Mid(\"abcdef\", 3, 1, undefinedArgument)", 1, "c", VT_STRING},
                    BuiltinRow{"Mid(\"abc\" & \"def\", 1 + 1, 6 / 2)", 1, "bcd", VT_STRING}),
    rowLabel);

// InStr gives the 1-based position, or 0 when there is no match. A fourth argument of 1 ignores
// case, while 0 and the shorter forms compare exactly. Starts below 1, such as "-5" or
// -2147483648, search from the first character. A start past the end finds nothing, and the empty
// search text is found at the start itself.
INSTANTIATE_TEST_SUITE_P(
    Search, StringTable,
    testing::Values(BuiltinRow{"InStr(\"abcabc\", \"c\")", 1, "3", VT_DOUBLE},
                    BuiltinRow{"InStr(4, \"abcabc\", \"c\")", 1, "6", VT_DOUBLE},
                    BuiltinRow{"InStr(1, \"ABC\", \"b\")", 1, "0", VT_DOUBLE},
                    BuiltinRow{"InStr(1, \"ABC\", \"b\", 1)", 1, "2", VT_DOUBLE},
                    BuiltinRow{"InStr(1, \"ABC\", \"b\", 0)", 1, "0", VT_DOUBLE},
                    BuiltinRow{"InStr(\"-5\", \"abc\", \"a\")", 1, "1", VT_DOUBLE},
                    BuiltinRow{"InStr(\"-2147483648\", \"abc\", \"c\")", 1, "3", VT_DOUBLE},
                    BuiltinRow{"InStr(99, \"abc\", \"a\")", 1, "0", VT_DOUBLE},
                    BuiltinRow{"InStr(99, \"abc\", \"a\", 1)", 1, "0", VT_DOUBLE},
                    BuiltinRow{"InStr(\"abc\", \"abcd\")", 1, "0", VT_DOUBLE},
                    BuiltinRow{"InStr(2, \"abc\", \"\", 1)", 1, "2", VT_DOUBLE},
                    BuiltinRow{"InStr(12345, 34)", 1, "3", VT_DOUBLE},
                    BuiltinRow{"InStr(\"abc\")", 0, "", 0}),
    rowLabel);

// By these rows Chr wraps by 256: 321 - 256 = 65 and -191 + 256 = 65 both give "A". 256 wraps to
// 0, which, like Chr(0), gives the empty text. Asc reads the first byte unsigned, so "\xE9x" gives
// 233, and the empty text gives 0.
INSTANTIATE_TEST_SUITE_P(CaseAndCodes, StringTable,
                         testing::Values(BuiltinRow{"LCase(\"AbC1\")", 1, "abc1", VT_STRING},
                                         BuiltinRow{"UCase(\"aBc1\")", 1, "ABC1", VT_STRING},
                                         BuiltinRow{"UCase()", 0, "", 0},
                                         BuiltinRow{"Asc(\"\")", 1, "0", VT_DOUBLE},
                                         BuiltinRow{"Asc(\"A\")", 1, "65", VT_DOUBLE},
                                         BuiltinRow{"Asc(\"\xE9x\")", 1, "233", VT_DOUBLE},
                                         BuiltinRow{"Chr(321)", 1, "A", VT_STRING},
                                         BuiltinRow{"Chr(0)", 1, "", VT_STRING},
                                         BuiltinRow{"Chr(256)", 1, "", VT_STRING},
                                         BuiltinRow{"Chr(\"-191\")", 1, "A", VT_STRING},
                                         BuiltinRow{"Chr(233)", 1, "\xE9", VT_STRING},
                                         BuiltinRow{"Chr()", 0, "", 0}),
                         rowLabel);

// Trim removes spaces only, so a tab stays. RemoveChars and Insert count from 0:
// RemoveChars("abcdef", 1, 2) drops the two characters after the first. A start of "-1" with count
// 2 covers -1 to 0, so only "a" goes, and -2147483648 with 2147483647 ends at -1 and removes
// nothing. Insert clips its position to between 0 and the length, so 9 appends and -2147483648
// prepends.
INSTANTIATE_TEST_SUITE_P(
    TrimAndEdit, StringTable,
    testing::Values(
        BuiltinRow{"Trim(\"  a b  \")", 1, "a b", VT_STRING},
        BuiltinRow{"Trim(\" a\t\")", 1, "a\t", VT_STRING},
        BuiltinRow{"LTrim(\"  a \")", 1, "a ", VT_STRING},
        BuiltinRow{"RTrim(\"  a \")", 1, "  a", VT_STRING},
        BuiltinRow{"Trim(\"   \")", 1, "", VT_STRING},
        BuiltinRow{"LTRIM(\" a\")", 1, "a", VT_STRING},  // names in any case
        BuiltinRow{"ltrim(\" a\")", 1, "a", VT_STRING},
        BuiltinRow{"RemoveChars(\"abcdef\", 1, 2)", 1, "adef", VT_STRING},
        BuiltinRow{"RemoveChars(\"abcdef\", 1, 0)", 1, "abcdef", VT_STRING},
        BuiltinRow{"RemoveChars(\"abcdef\", 4, 99)", 1, "abcd", VT_STRING},
        BuiltinRow{"RemoveChars(\"abcdef\", \"-1\", 2)", 1, "bcdef", VT_STRING},
        BuiltinRow{"RemoveChars(\"abcdef\", 2147483647, 2147483647)", 1, "abcdef", VT_STRING},
        BuiltinRow{"RemoveChars(\"abcdef\", \"-2147483648\", 2147483647)", 1, "abcdef", VT_STRING},
        BuiltinRow{"RemoveChars(\"abcdef\", 1)", 0, "", 0},
        BuiltinRow{"Insert(\"X\", \"abc\", 0)", 1, "Xabc", VT_STRING},
        BuiltinRow{"Insert(\"X\", \"abc\", 1)", 1, "aXbc", VT_STRING},
        BuiltinRow{"Insert(\"X\", \"abc\", 9)", 1, "abcX", VT_STRING},
        BuiltinRow{"Insert(\"X\", \"abc\", \"-2147483648\")", 1, "Xabc", VT_STRING},
        BuiltinRow{"Insert(\"X\", \"abc\")", 0, "", 0},
        BuiltinRow{"Reverse(\"abc\")", 1, "cba", VT_STRING},
        BuiltinRow{"Reverse(\"\")", 1, "", VT_STRING},
        BuiltinRow{"StripCR(\"a\r\nb\r\n\")", 1, "a\nb\n", VT_STRING}),
    rowLabel);

// Replacement runs left to right over matches that do not overlap and never rescans inserted text.
// "aaa" with "aa" gives "ba", and "ab" replaced by "abab" doubles the text once. Matching is exact
// unless a fourth argument of 1 is given, and an empty search text leaves the text as it is.
INSTANTIATE_TEST_SUITE_P(
    Replace, StringTable,
    testing::Values(BuiltinRow{"StrReplace(\"aaa\", \"aa\", \"b\")", 1, "ba", VT_STRING},
                    BuiltinRow{"StrReplace(\"Hello\", \"L\", \"x\")", 1, "Hello", VT_STRING},
                    BuiltinRow{"StrReplace(\"Hello\", \"L\", \"x\", 1)", 1, "Hexxo", VT_STRING},
                    BuiltinRow{"StrReplace(\"abab\", \"ab\", \"abab\")", 1, "abababab", VT_STRING},
                    BuiltinRow{"StrReplace(\"abc\", \"b\", \"\")", 1, "ac", VT_STRING},
                    BuiltinRow{"StrReplace(\"\", \"a\", \"b\")", 1, "", VT_STRING},
                    BuiltinRow{"StrReplace(\"abc\", \"\", \"x\")", 1, "abc", VT_STRING},
                    BuiltinRow{"StrReplace(12345, 3, \"x\")", 1, "12x45", VT_STRING},
                    BuiltinRow{"StrReplace(\"abc\", \"b\")", 0, "", 0}),
    rowLabel);

// findTextIgnoreCase returns a 0-based index or -1. A negative start counts as 0. The empty search
// text is found at the start while the start is at most the length: 5 in "Hello" gives 5, and 6
// gives -1.
TEST(FindTextIgnoreCase, PositionsAndLimits) {
    struct Case {
        const char* text;
        const char* sub;
        int from;
        int expected;
    };
    const Case cases[] = {
        {"Hello", "LL", 0, 2}, {"Hello", "l", 4, -1}, {"Hello", "h", -3, 0},
        {"Hello", "", 3, 3},   {"Hello", "", 5, 5},   {"Hello", "", 6, -1},
        {"ab", "abc", 0, -1},  {"abAB", "ab", 1, 2},  {"", "", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findTextIgnoreCase(vxstring(c.text), vxstring(c.sub), c.from), c.expected)
            << c.text << " / " << c.sub << " from " << c.from;
}

}  // namespace

}  // namespace string_test
