// Log, Exp, Sin/Cos/Tan, Min, Max, IncrementValue and DecrementValue.
// Some numbers are written as numeric texts, which read as numbers too.
#include <cmath>
#include <string>

#include "tests/builtins/textnum_helpers.h"

namespace math_test {

namespace {

// The text-number built-ins are prepared once for the whole suite, before any row runs.
class MathTable : public testing::TestWithParam<BuiltinRow> {
protected:
    static void SetUpTestSuite() { prepareTextNumBuiltins(); }
};

TEST_P(MathTable, GivesTheValue) {
    checkRow(GetParam());
}

// Log's second argument is the base, so Log(8, 2) is 3; Exp fails not only at 710 but at
// 709.782712894, just past where e to the x exceeds the largest double, while Exp(709) succeeds.
INSTANTIATE_TEST_SUITE_P(
    LogAndExp, MathTable,
    testing::Values(BuiltinRow{"Log(8, 2)", 1, "3", VT_DOUBLE},
                    BuiltinRow{"Log(1)", 1, "0", VT_DOUBLE},
                    BuiltinRow{"Log(1000, 10)", 1, "3", VT_DOUBLE},
                    // Refused numbers and bases raise 10250 and fail.
                    BuiltinRow{"Log(0)", 0, "", 0}, BuiltinRow{"Log(\"-1\")", 0, "", 0},
                    BuiltinRow{"Log(8, 0)", 0, "", 0}, BuiltinRow{"Log(8, \"-2\")", 0, "", 0},
                    BuiltinRow{"Log(\"abc\")", 0, "", 0}, BuiltinRow{"Log()", 0, "", 0},
                    BuiltinRow{"Log(8, undefinedArgument)", 0, "", 0},
                    BuiltinRow{"Exp(0)", 1, "1", VT_DOUBLE}, BuiltinRow{"Exp(710)", 0, "", 0},
                    BuiltinRow{"Exp(709.782712894)", 0, "", 0}, BuiltinRow{"Exp()", 0, "", 0}),
    rowLabel);

// Min and Max read numeric texts as numbers, but a text that is not numeric gives an empty string
// rather than a failure. Max ignores an undefined third argument while Min fails on an undefined
// second one, and one argument is too few. IncrementValue("x") is 1 because "x" reads as 0.
INSTANTIATE_TEST_SUITE_P(
    TrigMinMaxSteps, MathTable,
    testing::Values(BuiltinRow{"Sin(0)", 1, "0", VT_DOUBLE},
                    BuiltinRow{"Cos(0)", 1, "1", VT_DOUBLE},
                    BuiltinRow{"Tan(0)", 1, "0", VT_DOUBLE}, BuiltinRow{"Cos()", 0, "", 0},
                    BuiltinRow{"Max(3, \"abc\")", 1, "", VT_STRING},
                    BuiltinRow{"Min(\"abc\", 3)", 1, "", VT_STRING},
                    BuiltinRow{"Min(\"2\", 10)", 1, "2", VT_DOUBLE},
                    BuiltinRow{"Max(\"2\", 10)", 1, "10", VT_DOUBLE},
                    BuiltinRow{"Min(\"-1.5\", 1)", 1, "-1.5", VT_DOUBLE},
                    BuiltinRow{"Max(1, 2, undefinedArgument)", 1, "2", VT_DOUBLE},
                    BuiltinRow{"Max(1)", 0, "", 0},
                    BuiltinRow{"Min(1, undefinedArgument)", 0, "", 0},
                    BuiltinRow{"IncrementValue(\"x\")", 1, "1", VT_DOUBLE},
                    BuiltinRow{"DecrementValue(\"x\")", 1, "-1", VT_DOUBLE},
                    BuiltinRow{"DecrementValue(2.5)", 1, "1.5", VT_DOUBLE},
                    BuiltinRow{"IncrementValue(\"-1\")", 1, "0", VT_DOUBLE},
                    BuiltinRow{"IncrementValue()", 0, "", 0}),
    rowLabel);

// The expected value is worked out by the C library, so the built-in is held to the same double.
struct NumberCase {
    const char* call;
    double expected;
};

// EXPECT_DOUBLE_EQ allows four units in the last place, enough to absorb rounding between the
// built-in and the std functions.
TEST(MathValues, MatchTheLibrary) {
    prepareTextNumBuiltins();
    // An empty base text leaves the natural log, so Log(100, "") equals ln 100, the same as
    // Log(100).
    const NumberCase cases[] = {
        {"Log(100, \"\")", std::log(100.0)}, {"Log(100)", std::log(100.0)},
        {"Log(1e-20)", std::log(1e-20)},  // the limit itself is allowed
        {"Exp(709)", std::exp(709.0)},       {"Exp(\"-1\")", std::exp(-1.0)},
        {"Sin(1.5)", std::sin(1.5)},         {"Cos(1.5)", std::cos(1.5)},
        {"Tan(1.5)", std::tan(1.5)},
    };
    for (const NumberCase& c : cases) {
        BuiltinOutcome outcome = runBuiltin(c.call);
        ASSERT_EQ(outcome.ok, 1) << c.call;
        EXPECT_EQ(outcome.value.type(), VT_DOUBLE) << c.call;
        EXPECT_DOUBLE_EQ(outcome.value.asDouble(), c.expected) << c.call;
    }
    // A base of 1 divides by zero: an infinite value, not an error.
    BuiltinOutcome baseOne = runBuiltin("Log(8, 1)");
    ASSERT_EQ(baseOne.ok, 1);
    // Log(8, 1) is ln 8 over ln 1, that is ln 8 over 0; isinf accepts either sign of infinity.
    EXPECT_TRUE(std::isinf(baseOne.value.asDouble()));
}

}  // namespace

}  // namespace math_test
