// Hash mode: #expr# in page text becomes an output statement, "##" a "#",
// a segment that does not compile is reported and fails the compile,
// kelDbTableColumns leaves "#" plain up to the next tag, and block bodies
// follow the mode their tag gives them.

#include <gtest/gtest.h>

#include <string>

#include "server/compiler/opcodes/db_table_columns.h"
#include "server/compiler/opcodes/monitor.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/output_expr.h"
#include "tests/compiler/parse_test_helpers.h"

namespace hash_mode_test {

TEST(HashMode, SegmentsOfPageTextCompileOnlyInHashMode) {
    struct HashCase {
        const char* text;
        int hashMode;
        const char* dump;
    };
    const HashCase cases[] = {
        {"a #x# b", 1,
         "OP_TEXT 5 line 0 text \"a \"\n"
         "OP_OUTPUT_EXPR 6 line 0\n"
         "  slot 0 Expr: var x\n"
         "OP_TEXT 5 line 0 text \" b\"\n"},
        {"a #x# b", 0, "OP_TEXT 5 line 0 text \"a #x# b\"\n"},
        {"50## off", 1, "OP_TEXT 5 line 0 text \"50# off\"\n"},
        {"50## off", 0, "OP_TEXT 5 line 0 text \"50## off\"\n"},
        {"#a+1#", 1,
         "OP_OUTPUT_EXPR 6 line 0\n"
         "  slot 0 Expr: var a, num 1, OPR_ADD\n"},
        // An unclosed segment ends the text there.
        {"a #x", 1, "OP_TEXT 5 line 0 text \"a \"\n"},
        // A segment right after "<" or "</" is compiled as well.
        {"<#x#>", 1,
         "OP_TEXT 5 line 0 text \"<\"\n"
         "OP_OUTPUT_EXPR 6 line 0\n"
         "  slot 0 Expr: var x\n"
         "OP_TEXT 5 line 0 text \">\"\n"},
        {"</#x#>", 1,
         "OP_TEXT 5 line 0 text \"</\"\n"
         "OP_OUTPUT_EXPR 6 line 0\n"
         "  slot 0 Expr: var x\n"
         "OP_TEXT 5 line 0 text \">\"\n"},
    };
    for (const HashCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.hashMode));
        auto parsed = parseText(c.text, c.hashMode);
        EXPECT_EQ(parsed->result, 1);
        EXPECT_EQ(parsed->context.failed, 0);
        EXPECT_EQ(parsed->dump(), c.dump);
    }
}

TEST(HashMode, SegmentThatDoesNotCompileIsReportedAndTheCompileGoesOn) {
    auto parsed = parseText("one\ntwo #(# three <kelbeep>", 1, 1);
    EXPECT_EQ(parsed->result, 1);          // the walk goes on ...
    EXPECT_EQ(parsed->context.failed, 1);  // ... and the compile has failed
    EXPECT_NE(
        parsed->listing.find(
            "2: <blink><FONT COLOR=RED>Syntax error with expression #(#</FONT></blink><BR>\n"),
        std::string::npos)
        << parsed->listing;
    EXPECT_EQ(opcodesOf(parsed->list()).back(), OP_BEEP);
}

// An expression whose operand is missing fails the compile with the
// message of the place it stands in, on its own line.
TEST(HashMode, MissingOperandFailsTheCompileOnItsLine) {
    const struct {
        const char* text;
        const char* messages;
    } cases[] = {
        {"one\n#1 +# two", "2: Syntax error with expression #1 +#"},
        {"one\n\n#a + )#", "3: Syntax error with expression #a + )#"},
        {"#x *#\n#y#", "1: Syntax error with expression #x *#"},
        {"#a AND#", "1: Syntax error with expression #a AND#"},
        {"one\n<kelset x = #a + )#>", "2: Syntax error with right expression in kelset"},
        {"<kelset #s.)# = 1>", "1: Syntax error with left variable in kelset"},
        {"one\n<kelif #a AND )#>A</kelif>",
         "2: Syntax error with the conditional expression in kelif"},
    };
    for (const auto& c : cases) {
        auto parsed = parseText(c.text, 1);
        EXPECT_EQ(parsed->context.failed, 1) << c.text;
        EXPECT_EQ(joinedMessages(*parsed), c.messages) << c.text;
    }
}

TEST(HashMode, SegmentTextIsEscapedInAnHtmlListing) {
    auto parsed = parseText("#<b>(#", 1, 1);
    EXPECT_EQ(parsed->context.failed, 1);
    EXPECT_NE(parsed->listing.find("Syntax error with expression #&lt;b&gt;(#"), std::string::npos)
        << parsed->listing;
    EXPECT_EQ(parsed->listing.find("<b>("), std::string::npos);

    auto plain = parseText("#<b>(#", 1, 0);
    EXPECT_NE(plain->listing.find("1: Syntax error with expression #<b>(#<BR>\n"),
              std::string::npos)
        << plain->listing;
}

TEST(HashMode, AfterDbTableColumnsHashIsPlainUntilTheNextTag) {
    auto parsed =
        parseText("<kelDbTableColumns name=q datasource=d table=t>a #x# b<kelbeep>#y#", 1);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(opcodesOf(parsed->list()),
              (std::vector<int>{OP_DB_TABLE_COLUMNS, OP_TEXT, OP_BEEP, OP_OUTPUT_EXPR}));
    EXPECT_STREQ(parsed->list()->next->text, "a #x# b");
}

TEST(HashMode, AfterMonitorHashReadsAsInHashModeUntilTheNextTag) {
    // Without hash mode a segment stays text, but "##" reads as one "#".
    auto parsed = parseText("<kelMonitor Password=p>#x# 5##<kelbeep>5##", 0);
    EXPECT_EQ(opcodesOf(parsed->list()), (std::vector<int>{OP_MONITOR, OP_TEXT, OP_BEEP, OP_TEXT}));
    EXPECT_STREQ(parsed->list()->next->text, "#x# 5#");
    EXPECT_STREQ(parsed->list()->next->next->next->text, "5##");
}

TEST(HashMode, BlockBodiesUseTheModeOfTheirTag) {
    // A print body builds text with #expr# even in a page without hash mode;
    // a sub body never; other blocks follow the page.
    auto print = parseText("<kelprint>#x#</kelprint>", 0);
    EXPECT_EQ(print->list()->body->opcode, OP_OUTPUT_EXPR);
    auto sub = parseText("<kelsub Name=s>#x#</kelsub>", 1);
    ASSERT_NE(sub->subs(), nullptr);
    EXPECT_EQ(sub->subs()->body->opcode, OP_TEXT);
    auto plain = parseText("<kelNoOutput>#x#</kelNoOutput>", 0);
    EXPECT_EQ(plain->list()->body->opcode, OP_TEXT);
    auto hashed = parseText("<kelNoOutput>#x#</kelNoOutput>", 1);
    EXPECT_EQ(hashed->list()->body->opcode, OP_OUTPUT_EXPR);
}

}  // namespace hash_mode_test
