// Line tracing: once kelTrace has compiled, every later statement but text,
// #expr# output and kelTrace itself is preceded by an OP_LINE marker with its
// line, in the same list, also inside bodies compiled later.

#include <gtest/gtest.h>

#include <string>

#include "server/compiler/instruction_builder.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/output_expr.h"
#include "server/compiler/opcodes/set.h"
#include "server/compiler/opcodes/trace.h"
#include "tests/compiler/parse_test_helpers.h"

namespace tracing_test {

namespace {

// Every instruction but text, output and trace must follow an OP_LINE of its
// line; markers appear nowhere else.
void expectMarkers(const Instruction* list, std::string& trail) {
    // previous holds the instruction before `at` in the same list only, so a marked statement that
    // opens a list, or a body, has no predecessor and fails the check below.
    const Instruction* previous = nullptr;
    for (const Instruction* at = list; at != nullptr; at = at->next) {
        // Text, #expr# output and the trace instruction itself are never marked, so they may
        // follow anything and are skipped by the predecessor check.
        bool unmarked =
            at->opcode == OP_TEXT || at->opcode == OP_OUTPUT_EXPR || at->opcode == OP_TRACE;
        // A marker must be followed by an instruction of its own line that is itself a marked
        // kind; a marker at the end of a list or followed by another marker fails.
        if (at->opcode == OP_LINE) {
            ASSERT_NE(at->next, nullptr) << trail;
            EXPECT_EQ(at->next->line, at->line) << trail;
            EXPECT_FALSE(at->next->opcode == OP_TEXT || at->next->opcode == OP_OUTPUT_EXPR ||
                         at->next->opcode == OP_TRACE || at->next->opcode == OP_LINE)
                << trail;
        } else if (!unmarked) {
            // A marked statement first in its list, such as an OP_SLEEP opening a kelNoOutput body
            // without its OP_LINE, stops here with previous null.
            ASSERT_NE(previous, nullptr) << trail << " " << at->opcode;
            EXPECT_EQ(previous->opcode, OP_LINE) << trail << " " << at->opcode;
        }
        // The trail grows by the opcode of each enclosing instruction, e.g. "main/93/93" for the
        // beep in the inner kelNoOutput, so a failure says where it sat.
        std::string inner = trail + "/" + std::to_string(at->opcode);
        expectMarkers(at->body, inner);
        expectMarkers(at->elseList, inner);
        previous = at;
    }
}

}  // namespace

TEST(Tracing, StatementsAfterTraceCarryLineMarkers) {
    auto parsed = parseText(
        "<kelbeep>\n"
        "<kelTrace Host=\"127.0.0.1\">\n"
        "text #x#\n"
        "<kelbeep>\n"
        "<kelNoOutput>\n"
        "  <kelsleep Seconds=1> #y#\n"
        "  <kelNoOutput><kelbeep></kelNoOutput>\n"
        "</kelNoOutput>\n"
        "<kel_Show a=1>\n",
        1);
    ASSERT_EQ(parsed->result, 1);
    ASSERT_EQ(parsed->context.failed, 0) << parsed->listing;
    // Before the trace tag nothing is marked.
    EXPECT_EQ(parsed->list()->opcode, OP_BEEP);
    EXPECT_EQ(parsed->list()->next->opcode, OP_TRACE);
    std::string trail = "main";
    expectMarkers(parsed->list()->next, trail);
    EXPECT_EQ(parsed->dump(),
              "OP_BEEP 46 line 1\n"
              "OP_TRACE 125 line 2\n"
              "  slot 0 Host: str \"127.0.0.1\"\n"
              "  slot 1 Port: -\n"
              "OP_TEXT 5 line 2 text \"text \"\n"
              "OP_OUTPUT_EXPR 6 line 2\n"
              "  slot 0 Expr: var x\n"
              "OP_TEXT 5 line 4 text \"\\n\"\n"
              "OP_LINE 126 line 4\n"
              "OP_BEEP 46 line 4\n"
              "OP_LINE 126 line 5\n"
              "OP_NO_OUTPUT 93 line 5\n"
              "  body:\n"
              "    OP_LINE 126 line 6\n"
              "    OP_SLEEP 47 line 6\n"
              "      slot 0 Seconds: num 1\n"
              "    OP_TEXT 5 line 6 text \" \"\n"
              "    OP_OUTPUT_EXPR 6 line 6\n"
              "      slot 0 Expr: var y\n"
              "    OP_TEXT 5 line 7 text \"\\n\"\n"
              "    OP_LINE 126 line 7\n"
              "    OP_NO_OUTPUT 93 line 7\n"
              "      body:\n"
              "        OP_LINE 126 line 7\n"
              "        OP_BEEP 46 line 7\n"
              "OP_LINE 126 line 9\n"
              "OP_USER_TAG_CALL 120 line 9\n"
              "  slot 0 TagName: str \"Show\"\n"
              "  slot 1 ParamCount: num 3\n"
              "  slot 2: var a\n"
              "  slot 3: num 1\n"
              "  slot 4: num 0\n");
}

TEST(Tracing, BuilderMarksOnlyWhileTracing) {
    InstructionBuilder builder;
    ASSERT_EQ(addInstruction(builder, OP_BEEP, 1), 1);
    setLineTracing(builder, 1);
    for (int opcode : {OP_TEXT, OP_OUTPUT_EXPR, OP_TRACE, OP_SET}) {
        ASSERT_EQ(addInstruction(builder, opcode, 2), 1);
    }
    setLineTracing(builder, 0);
    ASSERT_EQ(addInstruction(builder, OP_BEEP, 3), 1);
    EXPECT_EQ(opcodesOf(builder.head), (std::vector<int>{OP_BEEP, OP_TEXT, OP_OUTPUT_EXPR, OP_TRACE,
                                                         OP_LINE, OP_SET, OP_BEEP}));
}

}  // namespace tracing_test
