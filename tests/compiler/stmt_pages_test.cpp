// Statement tags met by the dispatcher inside whole pages: the block limit on
// a request thread's stack, and nesting whose compiled form a failing compile
// does not show in its dump.
#include <gtest/gtest.h>

#include <string>

#include "server/compiler/instruction_builder.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/compiler/parse_test_helpers.h"

namespace stmt_pages_test {

namespace {

// Appends text count times to an empty string, so a count of zero or less gives "". For example,
// repeated("</kelif>", 3) is "</kelif></kelif></kelif>".
std::string repeated(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

// One page that nests too deeply. The name labels failures, the text is the whole page, and the
// message is a substring that must occur in the single message the compile reports.
struct DepthRow {
    const char* name;
    std::string text;
    const char* message;  // the one message expected
};

// Nesting past the builder's open blocks is refused with a message, never a
// crash: every block tag and every kelelseif of a chain takes a level, a
// kelselectcase two (its case list and the case body).
std::vector<DepthRow> depthRows() {
    // 600 levels is above MAX_OPEN_BLOCKS (512, per the count in UpToTheLimitCompiles). A
    // kelselectcase row opens two levels per repeat, so it reaches the limit even sooner.
    const int n = 600;
    return {
        {"elseif_chain", "<kelif #a#>A\n" + repeated("<kelelseif #b#>B\n", n) + "</kelif>\n",
         "Too many nested blocks in kelelseif"},
        {"nested_select",
         repeated("<kelselectcase #x#><kelcase 1>", n) + "A" + repeated("</kelselectcase>", n),
         "Too many nested blocks in kelselectcase"},
        {"nested_if", repeated("<kelif #a#>", n) + "A" + repeated("</kelif>", n),
         "Too many nested blocks in kelif"},
        {"nested_for", repeated("<kelfor i = 1 to 2>", n) + "A" + repeated("</kelfor>", n),
         "Too many nested blocks in kelfor"},
        {"nested_while", repeated("<kelwhile #a#>", n) + "A" + repeated("</kelwhile>", n),
         "Too many nested blocks in kelwhile"},
        {"nested_sub", repeated("<kelsub Name=f>", n) + "A" + repeated("</kelsub>", n),
         "Too many nested blocks in kelsub"},
        {"nested_print", repeated("<kelprint>", n) + "A" + repeated("</kelprint>", n),
         "Too many nested blocks in kelprint"},
        {"nested_table", repeated("<kelprinttable>", n) + "A" + repeated("</kelprinttable>", n),
         "Too many nested blocks in kelprinttable"},
    };
}

// Each row is compiled on a thread given kWorkerStackSize, so the nested parse recursion runs
// under the stack a request would get. A refusal must come as one failure and one message, not as
// a stack overflow.
TEST(StmtDepth, PastTheBlockLimitOnARequestStack) {
    for (const DepthRow& row : depthRows()) {
        // The lambda captures row by reference and runs to completion for each row. An ASSERT
        // inside it returns only from the lambda, so the next row still runs.
        runOnThreadWithStack(kWorkerStackSize, [&] {
            auto parsed = parseText(row.text);
            EXPECT_EQ(parsed->context.failed, 1) << row.name;
            // Exactly one message is required, so the refusal must not repeat as each open level
            // unwinds. The listing is printed to help when it does.
            ASSERT_EQ(parsed->messages().size(), 1u) << row.name << "\n" << parsed->listing;
            std::string message = parsed->messages()[0];
            EXPECT_NE(message.find(row.message), std::string::npos) << row.name << ": " << message;
            // The depth is back to zero only if every block pushed on the way in was popped on the
            // way out of the failing compile.
            EXPECT_EQ(parsed->context.builder.depth, 0) << row.name;
        });
    }
}

// The other side of the limit: exactly MAX_OPEN_BLOCKS levels, either as an elseif chain or as
// plain nested kelif, must compile with result 1 and no failure.
TEST(StmtDepth, UpToTheLimitCompiles) {
    // 511 kelelseif branches open 512 blocks with the kelif's else part.
    std::string chain =
        "<kelif #a#>A\n" + repeated("<kelelseif #b#>B\n", MAX_OPEN_BLOCKS - 1) + "</kelif>\n";
    // Each kelif opens one level, so this page reaches MAX_OPEN_BLOCKS exactly without passing it.
    std::string ifs =
        repeated("<kelif #a#>", MAX_OPEN_BLOCKS) + "A" + repeated("</kelif>", MAX_OPEN_BLOCKS);
    // The loop iterates over pointers so that both pages are used in place, and the lambda reads
    // them through text.
    for (const std::string* text : {&chain, &ifs}) {
        runOnThreadWithStack(kWorkerStackSize, [&] {
            auto parsed = parseText(*text);
            EXPECT_EQ(parsed->result, 1);
            EXPECT_EQ(parsed->context.failed, 0) << parsed->listing;
        });
    }
}

// ---------------------------------------------------------------------------
// Nesting
// ---------------------------------------------------------------------------

TEST(StmtPages, CaseTagInsideAConditionalEndsTheCase) {
    // The kelcase 2 inside the open kelif is taken as the next case of the select. The kelif is
    // left with only its condition, and "</kelif>D" falls into case 2 as plain text.
    auto parsed = parseText(
        "<kelselectcase #x#><kelcase 1>A<kelif #y#>B<kelcase 2>C</kelif>D</kelselectcase>");
    EXPECT_EQ(parsed->dump(),
              "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: var x\n  body:\n"
              "    OP_CASE 33 line 1\n      slot 0 Value: num 1\n      body:\n"
              "        OP_TEXT 5 line 1 text \"A\"\n"
              "        OP_IF 3 line 1\n          slot 0 Condition: var y\n"
              "    OP_CASE 33 line 1\n      slot 0 Value: num 2\n      body:\n"
              "        OP_TEXT 5 line 1 text \"C</kelif>D\"\n");
    EXPECT_EQ(joinedMessages(*parsed), "1: kelIf block is not endded correctly")
        << "the conditional lost its end tag to the next case";
}

TEST(StmtPages, BranchAfterTheElseStaysInTheElseBody) {
    // A kelelseif after kelelse is not a new branch of the outer kelif. It compiles as a nested
    // OP_IF inside the else list, and that inner kelif has no end tag of its own.
    auto parsed = parseText("<kelif #a#>A<kelelse>B<kelelseif #c#>C</kelif>");
    EXPECT_EQ(parsed->dump(),
              "OP_IF 3 line 1\n  slot 0 Condition: var a\n"
              "  body:\n    OP_TEXT 5 line 1 text \"A\"\n"
              "  else:\n    OP_TEXT 5 line 1 text \"B\"\n"
              "    OP_IF 3 line 1\n      slot 0 Condition: var c\n");
    EXPECT_EQ(joinedMessages(*parsed), "1: kelIf block is not endded correctly");
}

TEST(StmtPages, NestedMailPartReportedOnceAndCompiledInTheBody) {
    // The inner KelMailText is refused with one message, yet it is still compiled as a nested
    // OP_MAIL_TEXT in the outer body. Text on both sides of it stays in order.
    auto parsed = parseText("<KelMailText>A<KelMailText>B</KelMailText>C</KelMailText>");
    EXPECT_EQ(parsed->dump(),
              "OP_MAIL_TEXT 160 line 1\n  slot 0 Encoding: -\n  body:\n"
              "    OP_TEXT 5 line 1 text \"A\"\n"
              "    OP_MAIL_TEXT 160 line 1\n      slot 0 Encoding: -\n"
              "      body:\n        OP_TEXT 5 line 1 text \"B\"\n"
              "    OP_TEXT 5 line 1 text \"C\"\n");
    EXPECT_EQ(joinedMessages(*parsed), "1: Nested KelMailText is not allowed");
}

TEST(StmtPages, ForHeadEndingAfterTheCounterStillCompiles) {
    // With no "=" after the counter, From, To and Step each get an empty string rather than being
    // left unset ("-"), and the body is still compiled.
    auto parsed = parseText("<kelfor i>x</kelfor>");
    EXPECT_EQ(parsed->dump(),
              "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: str \"\"\n"
              "  slot 2 To: str \"\"\n  slot 3 Step: str \"\"\n"
              "  body:\n    OP_TEXT 5 line 1 text \"x\"\n");
    EXPECT_EQ(joinedMessages(*parsed), "1: Missing = after Counter expression in kelfor");
}

TEST(StmtPages, CustomTagsCountAsHeaderStatements) {
    // The kel_ user tag, kelcall and kelsubcall each add one to headerStatementCount, giving 3. A
    // slot shown as "-" is unset, and the subcall's Timeout default is 1 with OPR_NEG.
    auto parsed = parseText("<kel_Show a=1>\n<kelcall Script=\"s\">\n<kelsubcall Name=f>\n");
    EXPECT_EQ(parsed->context.headerStatementCount, 3);
    EXPECT_EQ(parsed->dump(),
              "OP_USER_TAG_CALL 120 line 1\n  slot 0 TagName: str \"Show\"\n"
              "  slot 1 ParamCount: num 3\n  slot 2: var a\n  slot 3: num 1\n  slot 4: num 0\n"
              "OP_CALL 77 line 2\n  slot 0 Script: str \"s\"\n  slot 1 ParamCount: num 0\n"
              "OP_SUB_CALL 91 line 3\n  slot 0 Name: str \"f\"\n  slot 1 NewProcess: num 0\n"
              "  slot 2 Url: -\n  slot 3 Timeout: num 1, OPR_NEG\n  slot 4 ParamCount: num 0\n");
}

}  // namespace

}  // namespace stmt_pages_test
