// URLEncodedFormat, ParagraphFormat, HTMLCodeFormat and HTMLEditFormat.
#include <string>

#include "tests/builtins/textnum_helpers.h"

namespace html_test {

namespace {

// Each row pairs an expression with the ok flag, text and value type expected of it, and checkRow
// compares what the built-in gives against them.
class HtmlTable : public testing::TestWithParam<BuiltinRow> {
protected:
    // Runs once before the suite's first row, so every row finds the built-ins prepared.
    static void SetUpTestSuite() { prepareTextNumBuiltins(); }
};

TEST_P(HtmlTable, GivesTheText) {
    checkRow(GetParam());
}

// Bytes above 127 are not all escaped: 0xA2 and 0xDE pass unchanged while 0xB4, 0xDC, 0xE0 and
// 0xFF become numeric entities. HTMLCodeFormat ignores an undefined second argument but fails on
// an undefined first one.
INSTANTIATE_TEST_SUITE_P(
    Escaping, HtmlTable,
    testing::Values(BuiltinRow{"HTMLEditFormat(\"a<b & \"\"c\"\"\")", 1,
                               "a&lt;b &amp; &quot;c&quot;", VT_STRING},
                    BuiltinRow{"HTMLEditFormat(\"x>y `z`\")", 1, "x&gt;y &#96;z&#96;", VT_STRING},
                    BuiltinRow{"HTMLEditFormat(\"\xE9\xA0\")", 1, "&#233;&#160;", VT_STRING},
                    BuiltinRow{"HTMLEditFormat(\"\xA2\xDE\xB4\xDC\xE0\xFF\")", 1,
                               "\xA2\xDE&#180;&#220;&#224;&#255;", VT_STRING},
                    BuiltinRow{"HTMLEditFormat(\"a\r\nb\")", 1, "a\nb", VT_STRING},
                    BuiltinRow{"HTMLEditFormat(\"it's\")", 1, "it&#39;s", VT_STRING},
                    BuiltinRow{"HTMLEditFormat(12.5)", 1, "12.5", VT_STRING},
                    BuiltinRow{"HTMLEditFormat(\"\")", 1, "", VT_STRING},
                    BuiltinRow{"HTMLEditFormat()", 0, "", 0},
                    BuiltinRow{"HTMLCodeFormat(\"x\")", 1, "<PRE>x</PRE>", VT_STRING},
                    BuiltinRow{"HTMLCodeFormat(\"<x>\", undefinedArgument)", 1,
                               "<PRE>&lt;x&gt;</PRE>", VT_STRING},
                    BuiltinRow{"HTMLCodeFormat(undefinedArgument)", 0, "", 0}),
    rowLabel);

// A blank line becomes "<P>" plus a newline, a single newline becomes a space, and "<P>" ends
// every result, even an empty one. URLEncodedFormat gives upper-case %XX even for "-", "_" and
// ".", and formats a number first, so 2.5 gives "2%2E5".
INSTANTIATE_TEST_SUITE_P(
    ParagraphsAndUrls, HtmlTable,
    testing::Values(BuiltinRow{"ParagraphFormat(\"a\n\nb\nc\")", 1, "a<P>\nb c<P>", VT_STRING},
                    BuiltinRow{"ParagraphFormat(\"abc\")", 1, "abc<P>", VT_STRING},
                    BuiltinRow{"ParagraphFormat(\"a\r\n\r\nb\r\n\")", 1, "a<P>\nb <P>", VT_STRING},
                    BuiltinRow{"ParagraphFormat(\"a\n\n\nb\")", 1, "a<P>\n b<P>", VT_STRING},
                    BuiltinRow{"ParagraphFormat(\"\")", 1, "<P>", VT_STRING},
                    BuiltinRow{"ParagraphFormat()", 0, "", 0},
                    BuiltinRow{"URLEncodedFormat(\"a b&c\")", 1, "a%20b%26c", VT_STRING},
                    BuiltinRow{"URLEncodedFormat(\"\xE9/-_.\")", 1, "%E9%2F%2D%5F%2E", VT_STRING},
                    BuiltinRow{"URLEncodedFormat(2.5)", 1, "2%2E5", VT_STRING},
                    BuiltinRow{"URLEncodedFormat()", 0, "", 0}),
    rowLabel);

// Plain bytes pass through a fixed buffer in pieces; a long text must come
// out whole, entities and all.
TEST(HtmlFormat, LongTextEscapesWhole) {
    // A plain TEST has no suite setup, so it prepares the built-ins itself.
    prepareTextNumBuiltins();
    std::string plain(5000, 'x');
    // 5000 bytes with nothing to escape must come back byte for byte.
    BuiltinOutcome outcome = runBuiltin("HTMLEditFormat(\"" + plain + "\")");
    ASSERT_EQ(outcome.ok, 1);
    EXPECT_EQ(std::string(outcome.value.asCString()), plain);

    std::string mixed, expected;
    // 1000 repetitions: 5000 bytes in, 8000 out, since each "<" grows to the four bytes of "&lt;".
    for (int i = 0; i < 1000; ++i) {
        mixed += "abcd<";
        expected += "abcd&lt;";
    }
    outcome = runBuiltin("HTMLCodeFormat(\"" + mixed + "\")");
    ASSERT_EQ(outcome.ok, 1);
    EXPECT_EQ(std::string(outcome.value.asCString()), "<PRE>" + expected + "</PRE>");
}

}  // namespace

}  // namespace html_test
