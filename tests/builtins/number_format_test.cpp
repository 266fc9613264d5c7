// NumberFormat, DecimalFormat, DollarFormat, YesNoFormat and Format, called
// through the dispatcher's table with compiled arguments. Some numbers are
// written as numeric texts, which the built-ins read as numbers too.
#include <cmath>
#include <string>

#include "tests/builtins/textnum_helpers.h"

namespace number_format_test {

namespace {

// printf's "%.0f" of 1e200 (the double nearest it), grouped.
constexpr const char* kOneE200Grouped =
    "99,999,999,999,999,996,973,312,221,251,036,165,947,450,327,545,502,362,648,241,750,950,346,"
    "848,435,554,075,534,196,338,404,706,251,868,027,512,415,973,882,408,182,135,734,368,278,484,"
    "639,385,041,047,239,877,871,023,591,066,789,981,811,181,813,306,167,128,854,888,448";

// The text-number built-ins are prepared once for the suite, before any row.
class NumberFormatTable : public testing::TestWithParam<BuiltinRow> {
protected:
    static void SetUpTestSuite() { prepareTextNumBuiltins(); }
};

TEST_P(NumberFormatTable, GivesTheText) {
    checkRow(GetParam());
}

// NumberFormat rounds to whole numbers through printf, half to even, so 2.5 gives 2, 3.5 gives 4
// and -0.4 keeps its sign as "-0". DecimalFormat keeps two places: 0.125 is an exact half and goes
// to 0.12. DollarFormat writes a negative in parentheses after the $, texts that are not numeric
// read as 0, and YesNoFormat gives Yes for any nonzero value.
INSTANTIATE_TEST_SUITE_P(
    PlainFormats, NumberFormatTable,
    testing::Values(
        BuiltinRow{"NumberFormat(1234567.5)", 1, "1,234,568", VT_STRING},
        BuiltinRow{"NumberFormat(2.5)", 1, "2", VT_STRING},  // printf's half to even
        BuiltinRow{"NumberFormat(3.5)", 1, "4", VT_STRING},
        BuiltinRow{"NumberFormat(-0.4)", 1, "-0", VT_STRING},
        BuiltinRow{"NumberFormat(-1234)", 1, "-1,234", VT_STRING},
        BuiltinRow{"NumberFormat(-2.5)", 1, "-2", VT_STRING},
        BuiltinRow{"NumberFormat(0.5)", 1, "0", VT_STRING},
        BuiltinRow{"NumberFormat(1e22)", 1, "10,000,000,000,000,000,000,000", VT_STRING},
        // Past the fixed buffer of the quick path: printf's digits, whole.
        BuiltinRow{"NumberFormat(1e200)", 1, kOneE200Grouped, VT_STRING},
        BuiltinRow{"NumberFormat(\"-123\")", 1, "-123", VT_STRING},
        BuiltinRow{"NumberFormat(\"abc\")", 1, "0", VT_STRING},
        BuiltinRow{"NumberFormat(5, undefinedArgument)", 1, "5", VT_STRING},
        BuiltinRow{"NumberFormat()", 0, "", 0},
        BuiltinRow{"NumberFormat(undefinedArgument)", 0, "", 0},
        BuiltinRow{"DecimalFormat(-123.45)", 1, "-123.45", VT_STRING},
        BuiltinRow{"DecimalFormat(1234.5)", 1, "1,234.50", VT_STRING},
        BuiltinRow{"DecimalFormat(0.125)", 1, "0.12", VT_STRING},  // an exact half: to even
        BuiltinRow{"DecimalFormat(0.375)", 1, "0.38", VT_STRING},
        BuiltinRow{"DecimalFormat(1.005)", 1, "1.00", VT_STRING},  // 1.00499999...
        BuiltinRow{"DecimalFormat(\"-1234567.891\")", 1, "-1,234,567.89", VT_STRING},
        BuiltinRow{"DecimalFormat()", 0, "", 0},
        BuiltinRow{"DollarFormat(-1234.5)", 1, "$(-1,234.50)", VT_STRING},
        BuiltinRow{"DollarFormat(0)", 1, "$0.00", VT_STRING},
        BuiltinRow{"DollarFormat(1234567.125)", 1, "$1,234,567.12", VT_STRING},
        BuiltinRow{"DollarFormat()", 0, "", 0}, BuiltinRow{"YesNoFormat(0)", 1, "No", VT_STRING},
        BuiltinRow{"YesNoFormat(0.5)", 1, "Yes", VT_STRING},
        BuiltinRow{"YesNoFormat(\"-1\")", 1, "Yes", VT_STRING},
        BuiltinRow{"YesNoFormat(\"abc\")", 1, "No", VT_STRING},
        BuiltinRow{"YesNoFormat()", 0, "", 0}),
    rowLabel);

// Format's named formats match in any case. For Currency the arguments after the name are the
// symbol, group separator, decimal text and a last value where 0, or a text reading as 0 such as
// "abc", puts the symbol behind; an empty separator gives no grouping, as in "$1234.50". Percent
// multiplies by 100, Scientific writes two places and a signed two-digit exponent, Discard Decimal
// cuts toward zero without groups, Fixed keeps two places without groups, and General Number
// returns the text as it is.
INSTANTIATE_TEST_SUITE_P(
    NamedFormats, NumberFormatTable,
    testing::Values(
        BuiltinRow{"Format(1234.5, \"Currency\", \" EUR\", \" \", \",\", 0)", 1, "1 234,50 EUR",
                   VT_STRING},
        // Only the decimal point takes the decimal text, never a "." that
        // separates groups.
        BuiltinRow{"Format(1234.5, \"Currency\", \" EUR\", \".\", \",\", 0)", 1, "1.234,50 EUR",
                   VT_STRING},
        BuiltinRow{"Format(1234567.5, \"Currency\", \"\", \".\", \",\")", 1, "1.234.567,50",
                   VT_STRING},
        BuiltinRow{"Format(1234.5, \"currency\")", 1, "$1,234.50", VT_STRING},
        BuiltinRow{"Format(\"-1234.5\", \"CURRENCY\", \"EUR \")", 1, "EUR (-1,234.50)", VT_STRING},
        BuiltinRow{"Format(1234.5, \"Currency\", \"$\", \"\")", 1, "$1234.50", VT_STRING},
        BuiltinRow{"Format(5, \"Currency\", \"DM\", \",\", \".\", \"abc\")", 1, "5.00DM",
                   VT_STRING},
        BuiltinRow{"Format(1, \"Currency\", undefinedArgument)", 0, "", 0},
        BuiltinRow{"Format(0.125, \"percent\")", 1, "12.50%", VT_STRING},
        BuiltinRow{"Format(\"-0.5\", \"Percent\")", 1, "-50.00%", VT_STRING},
        BuiltinRow{"Format(12345.678, \"Scientific\")", 1, "1.23E+04", VT_STRING},
        BuiltinRow{"Format(\"-0.000123\", \"Scientific\")", 1, "-1.23E-04", VT_STRING},
        BuiltinRow{"Format(-2.7, \"Discard Decimal\")", 1, "-2", VT_STRING},
        BuiltinRow{"Format(1234567.9, \"discard decimal\")", 1, "1234567", VT_STRING},
        BuiltinRow{"Format(1234.5, \"Fixed\")", 1, "1234.50", VT_STRING},
        BuiltinRow{"Format(\"-0.004\", \"Fixed\")", 1, "-0.00", VT_STRING},
        BuiltinRow{"Format(1234.5, \"Standard\")", 1, "1,234.50", VT_STRING},
        BuiltinRow{"Format(1, \"Yes/No\")", 1, "Yes", VT_STRING},
        BuiltinRow{"Format(0, \"True/False\")", 1, "False", VT_STRING},
        BuiltinRow{"Format(2, \"true/false\")", 1, "True", VT_STRING},
        BuiltinRow{"Format(0, \"On/Off\")", 1, "Off", VT_STRING},
        BuiltinRow{"Format(\"x\", \"General Number\")", 1, "x", VT_STRING},
        BuiltinRow{"Format(1234.5, \"Standard\", undefinedArgument)", 1, "1,234.50", VT_STRING},
        BuiltinRow{"Format(1, undefinedArgument)", 0, "", 0}, BuiltinRow{"Format()", 0, "", 0}),
    rowLabel);

// In a mask "0" always writes a digit and "?" only when there is one, and the integer part is
// never cut. A "," is written where the mask has it, not repeated, so 1234567.5 under "0,000.00"
// gives "1234,567.50", and is dropped with no digit before it. "#" and other text are copied, a
// sign goes before everything ("-$5.00"), decimals round half to even (2.5 under "0" is 2), and a
// text that is not numeric fills the mask with zeros.
INSTANTIATE_TEST_SUITE_P(
    Masks, NumberFormatTable,
    testing::Values(BuiltinRow{"Format(5, \"000\")", 1, "005", VT_STRING},
                    BuiltinRow{"Format(12345, \"?0\")", 1, "12345", VT_STRING},
                    BuiltinRow{"Format(5, \"??0\")", 1, "5", VT_STRING},
                    BuiltinRow{"Format(0, \"??\")", 1, "0", VT_STRING},
                    BuiltinRow{"Format(1234567, \"?\")", 1, "1234567", VT_STRING},  // never cut
                    BuiltinRow{"Format(1234567.5, \"0,000.00\")", 1, "1234,567.50", VT_STRING},
                    BuiltinRow{"Format(5, \"0,000\")", 1, "0,005", VT_STRING},
                    BuiltinRow{"Format(5, \"?,??0\")", 1, "5", VT_STRING},
                    BuiltinRow{"Format(1234.5, \"#,##0.00\")", 1, "###1234.50", VT_STRING},
                    BuiltinRow{"Format(0.5, \"0.00\")", 1, "0.50", VT_STRING},
                    BuiltinRow{"Format(3.14159, \"0.0?\")", 1, "3.14", VT_STRING},
                    BuiltinRow{"Format(3.1, \"0.0?\")", 1, "3.1", VT_STRING},
                    BuiltinRow{"Format(3, \"0.??\")", 1, "3.0", VT_STRING},
                    BuiltinRow{"Format(2.5, \"0\")", 1, "2", VT_STRING},
                    BuiltinRow{"Format(2.567, \"0.\")", 1, "3.", VT_STRING},
                    BuiltinRow{"Format(\"-5\", \"$0.00\")", 1, "-$5.00", VT_STRING},
                    BuiltinRow{"Format(\"-0.4\", \"0\")", 1, "-0", VT_STRING},
                    BuiltinRow{"Format(42, \"Total: 0 items\")", 1, "Total: 42 items", VT_STRING},
                    BuiltinRow{"Format(1.5, \"0.0.0\")", 1, "1.5.0", VT_STRING},
                    BuiltinRow{"Format(\"abc\", \"00\")", 1, "00", VT_STRING}),
    rowLabel);

// Without a format, or with an empty one, the value is the argument as the
// evaluator gave it, type included.
TEST(FormatWithoutMask, KeepsTheValueAndItsType) {
    prepareTextNumBuiltins();
    // Both with no mask and with an empty one, the result is compared with a plain evaluation of
    // 7, so Format must hand back the evaluator's own type unchanged.
    for (const char* call : {"Format(7)", "Format(7, \"\")"}) {
        BuiltinOutcome outcome = runBuiltin(call);
        ASSERT_EQ(outcome.ok, 1) << call;
        // Compiling and evaluating "7" on its own shows which type the evaluator gives that
        // literal; the chain is freed once evaluated.
        ExprNode* argument = compileChain("7");
        CScriptContext context;
        CScriptValue plain;
        ASSERT_EQ(evaluateExpression(&context, argument, plain), 1);
        freeExprChain(argument);
        EXPECT_EQ(outcome.value.type(), plain.type()) << call;
        EXPECT_STREQ(outcome.value.asCString(), "7") << call;
    }
    // A comparison gives the integer 1, which stays an integer.
    BuiltinOutcome integer = runBuiltin("Format(2 gt 1)");
    ASSERT_EQ(integer.ok, 1);
    EXPECT_EQ(integer.value.type(), VT_INT);
    EXPECT_STREQ(integer.value.asCString(), "1");
}

TEST(FormatMasks, WideNumbersAndLongMasksAreWrittenWhole) {
    prepareTextNumBuiltins();
    // 1e300 under "0" is written in full: 301 digits, the first a 1.
    BuiltinOutcome wide = runBuiltin("Format(1e300, \"0\")");
    ASSERT_EQ(wide.ok, 1);
    EXPECT_EQ(wide.value.asString().length(), 301);
    EXPECT_EQ(wide.value.asString().charAt(0), '1');

    std::string zeros(200, '0');
    // The mask "0." with 200 zeros asks for 200 decimals of 1, all written out.
    BuiltinOutcome longMask = runBuiltin("Format(1, \"0." + zeros + "\")");
    ASSERT_EQ(longMask.ok, 1);
    EXPECT_STREQ(longMask.value.asCString(), ("1." + zeros).c_str());

    BuiltinOutcome grouped = runBuiltin("NumberFormat(1e300)");
    ASSERT_EQ(grouped.ok, 1);
    // 301 digits in groups of three need (301 - 1) / 3 = 100 separators, so the text is 401
    // characters long.
    EXPECT_EQ(grouped.value.asString().length(), 301 + 100);
}

// Values that no script literal gives: infinities and NaN format without a
// crash or an overrun.
TEST(FormatMasks, NonFiniteNumbersGiveText) {
    prepareTextNumBuiltins();
    // Each helper replaces the value with text, so the number is set again before every call.
    for (double number : {INFINITY, -INFINITY, NAN}) {
        CScriptValue value;
        value.setDouble(number);
        applyNumberMask(value, "#,##0.00");
        EXPECT_EQ(value.type(), VT_STRING);
        value.setDouble(number);
        // The lengths passed match the texts "$", "," and "."; the trailing 1 puts the symbol in
        // front.
        formatMoney(value, "$", 1, ",", 1, ".", 1);
        EXPECT_EQ(value.type(), VT_STRING);
        value.setDouble(number);
        formatStandard(value);
        EXPECT_EQ(value.type(), VT_STRING);
    }
}

struct GroupCase {
    const char* text;
    const char* separator;
    const char* expected;
};

// Separators go only between digits of the integer part: a leading "-" and everything from the "."
// on are left alone, a two-character separator goes in whole, and an empty separator or text
// changes nothing.
TEST(InsertGroupSeparators, OnlyBetweenDigitsOfTheIntegerPart) {
    const GroupCase cases[] = {
        {"1234567", ",", "1,234,567"},
        {"123", ",", "123"},
        {"-123", ",", "-123"},
        {"-1234.5678", ",", "-1,234.5678"},
        {"1234", "--", "1--234"},
        {"1234", "", "1234"},
        {"", ",", ""},
        {"-", ",", "-"},
        {"123456.7", " ", "123 456.7"},
    };
    for (const GroupCase& c : cases) {
        vxstring text(c.text);
        // The separator's length is passed apart from it, taken from its std::string size.
        insertGroupSeparators(text, c.separator, static_cast<int>(std::string(c.separator).size()));
        EXPECT_STREQ(static_cast<const char*>(text), c.expected) << c.text;
    }
}

TEST(FormatMoney, SignBehindAndDecimalText) {
    CScriptValue value;
    value.setDouble(-1234.5);
    // The trailing 0 puts " kr" behind the number, with "." between groups and "," as the decimal
    // text, so -1234.5 gives "(-1.234,50) kr".
    formatMoney(value, " kr", 3, ".", 1, ",", 0);
    EXPECT_STREQ(value.asCString(), "(-1.234,50) kr");
    value.setString("abc");
    // "abc" reads as 0 and formats as "$0.00".
    formatMoney(value, "$", 1, ",", 1, ".", 1);
    EXPECT_STREQ(value.asCString(), "$0.00");
}

}  // namespace

}  // namespace number_format_test
