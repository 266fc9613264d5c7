// Int, Fix, Ceiling, Round, Abs, IsNumeric and Rnd. Some numbers are written
// as numeric texts, which the built-ins read as numbers too.
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/builtins/textnum_helpers.h"

namespace numeric_test {

namespace {

// The text-number built-ins are prepared once for the suite, before any row.
class NumericTable : public testing::TestWithParam<BuiltinRow> {
protected:
    static void SetUpTestSuite() { prepareTextNumBuiltins(); }
};

TEST_P(NumericTable, GivesTheValue) {
    checkRow(GetParam());
}

// Int goes down (-2.5 to -3), Fix toward zero (-2), Ceiling up (-2), and Round sends halves away
// from zero (-2.5 to -3, 2.5 to 3); every result is a VT_INT, and 2147483647.9 still fits after
// truncation.
INSTANTIATE_TEST_SUITE_P(
    Rounding, NumericTable,
    testing::Values(
        BuiltinRow{"Int(-2.5)", 1, "-3", VT_INT}, BuiltinRow{"Fix(-2.5)", 1, "-2", VT_INT},
        BuiltinRow{"Ceiling(-2.5)", 1, "-2", VT_INT}, BuiltinRow{"Round(-2.5)", 1, "-3", VT_INT},
        BuiltinRow{"Round(2.5)", 1, "3", VT_INT}, BuiltinRow{"Round(2.4)", 1, "2", VT_INT},
        BuiltinRow{"Int(2.9)", 1, "2", VT_INT}, BuiltinRow{"Ceiling(2.1)", 1, "3", VT_INT},
        BuiltinRow{"Int(\"abc\")", 1, "0", VT_INT},
        // Beyond the 32-bit range every conversion gives the lowest integer.
        BuiltinRow{"Round(1e10)", 1, "-2147483648", VT_INT},
        BuiltinRow{"Int(\"-1e10\")", 1, "-2147483648", VT_INT},
        BuiltinRow{"Fix(2147483648)", 1, "-2147483648", VT_INT},
        BuiltinRow{"Ceiling(1e300)", 1, "-2147483648", VT_INT},
        BuiltinRow{"Fix(2147483647.9)", 1, "2147483647", VT_INT},
        BuiltinRow{"Int(\"-2147483648\")", 1, "-2147483648", VT_INT},
        BuiltinRow{"Round(2147483647.4)", 1, "2147483647", VT_INT}, BuiltinRow{"Int()", 0, "", 0},
        BuiltinRow{"Round(undefinedArgument)", 0, "", 0}),
    rowLabel);

// Abs gives a double and reads "x" as 0; IsNumeric gives 1 or 0 as a double, treats the empty text
// as not numeric, and ignores an undefined second argument.
INSTANTIATE_TEST_SUITE_P(
    AbsAndIsNumeric, NumericTable,
    testing::Values(BuiltinRow{"Abs(-3)", 1, "3", VT_DOUBLE},
                    BuiltinRow{"Abs(2.5)", 1, "2.5", VT_DOUBLE},
                    BuiltinRow{"Abs(\"x\")", 1, "0", VT_DOUBLE}, BuiltinRow{"Abs()", 0, "", 0},
                    BuiltinRow{"IsNumeric(\"12.5\")", 1, "1", VT_DOUBLE},
                    BuiltinRow{"IsNumeric(\"12a\")", 1, "0", VT_DOUBLE},
                    BuiltinRow{"IsNumeric(\"\")", 1, "0", VT_DOUBLE},
                    BuiltinRow{"IsNumeric(3)", 1, "1", VT_DOUBLE},
                    BuiltinRow{"IsNumeric(\"-7\")", 1, "1", VT_DOUBLE},
                    BuiltinRow{"IsNumeric(\"12a\", undefinedArgument)", 1, "0", VT_DOUBLE},
                    BuiltinRow{"IsNumeric()", 0, "", 0}),
    rowLabel);

// Truncation toward zero keeps -0.9 at 0 and -2147483648.9 at the lowest integer, while
// 2147483648.0, -2147483649.0, both infinities and NaN all give the lowest integer, written
// -2147483647 - 1 to stay an int expression.
TEST(DoubleToInt32, NeverLeavesTheRange) {
    struct Case {
        double in;
        int out;
    };
    const Case cases[] = {
        {0.0, 0},
        {-0.9, 0},
        {2147483647.9, 2147483647},
        {-2147483648.9, -2147483647 - 1},
        {2147483648.0, -2147483647 - 1},
        {-2147483649.0, -2147483647 - 1},
        {INFINITY, -2147483647 - 1},
        {-INFINITY, -2147483647 - 1},
        {NAN, -2147483647 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doubleToInt32(c.in), c.out) << c.in;
}

// Rnd's text: "0" or "1", then "." and exactly `decimals` digits when there
// are any (printf may round the largest draws up to 1).
bool isRandomText(const std::string& text, int decimals) {
    // For decimals 2 a valid text is like "0.37": four characters, "." second, digits after.
    if (text.empty() || (text[0] != '0' && text[0] != '1'))
        return false;
    if (decimals == 0)
        return text.size() == 1;
    if (text.size() != static_cast<size_t>(decimals) + 2 || text[1] != '.')
        return false;
    for (size_t i = 2; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

struct RndCase {
    const char* call;
    int decimals;
};

// The count of decimals is clipped: 20, 1e300 and "2147483647" all give 12, -5 and "-1e300" give
// 1, "-0.3" and "abc" give 0, and 2.6 rounds to 3 while 2.5 gives 2.
TEST(Rnd, WritesTheClippedNumberOfDecimals) {
    prepareTextNumBuiltins();
    const RndCase cases[] = {
        {"Rnd(2)", 2},
        {"Rnd(0)", 0},
        {"Rnd(20)", 12},
        {"Rnd(12)", 12},
        {"Rnd(-5)", 1},
        {"Rnd(2.6)", 3},
        {"Rnd(2.5)", 2},
        {"Rnd(\"-0.3\")", 0},
        {"Rnd(1e300)", 12},
        {"Rnd(\"-1e300\")", 1},
        {"Rnd(\"abc\")", 0},
        {"Rnd(\"2147483647\")", 12},
        {"Rnd(3, undefinedArgument)", 3},
    };
    for (const RndCase& c : cases) {
        BuiltinOutcome outcome = runBuiltin(c.call);
        ASSERT_EQ(outcome.ok, 1) << c.call;
        ASSERT_EQ(outcome.value.type(), VT_STRING) << c.call;
        std::string text = outcome.value.asCString();
        EXPECT_TRUE(isRandomText(text, c.decimals)) << c.call << " gave " << text;
        // Even a draw rounded up by printf must not read above 1.
        EXPECT_LE(std::stod(text), 1.0) << c.call;
    }
    EXPECT_EQ(runBuiltin("Rnd()").ok, 0);
    EXPECT_EQ(runBuiltin("Rnd(undefinedArgument)").ok, 0);
}

// Over 20 draws the stored seed must change every time and, divided by 2^31, match the text; 12
// printed decimals round by at most 5e-13, inside the 1e-12 allowed. More than one distinct text
// must appear.
TEST(Rnd, FollowsOneSequenceThroughTheStoredSeed) {
    prepareTextNumBuiltins();
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        unsigned int before = getRandomSeed();
        BuiltinOutcome outcome = runBuiltin("Rnd(12)");
        ASSERT_EQ(outcome.ok, 1);
        unsigned int after = getRandomSeed();
        // The stored seed is the last number drawn, from which the text comes.
        EXPECT_LE(std::fabs(after / 2147483648.0 - std::stod(outcome.value.asCString())), 1e-12);
        EXPECT_NE(before, after);
        seen.insert(outcome.value.asCString());
    }
    EXPECT_GT(seen.size(), 1u);
}

// Requests call Rnd at the same time; the seed is shared under its mutex.
TEST(Rnd, ManyThreadsAtOnce) {
    prepareTextNumBuiltins();
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 200; ++i) {
                BuiltinOutcome outcome = runBuiltin("Rnd(4)");
                std::string text = outcome.ok ? outcome.value.asCString() : "";
                if (!isRandomText(text, 4))
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Read only after every thread has joined, so each count is final.
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace

}  // namespace numeric_test
