// kelvarexistcheck and kelbeep at compile time: the On/Off rule, the value
// forms, the tag endings and their messages, and what each leaves in the
// instruction list.
#include <gtest/gtest.h>

#include <string>

#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/var_exist_check.h"
#include "server/compiler/tags/util_tags.h"
#include "tests/compiler/parse_test_helpers.h"
#include "tests/support/test_waits.h"

namespace varexist_beep_test {

namespace {

using zarvtest::contains;
struct TagCase {
    const char* label;
    const char* script;
    const char* dump;     // the main list
    int result;           // of parseBlock: 0 the compile stopped
    int failed;           // the compile as a whole fails
    const char* message;  // "" none
};

const TagCase kCases[] = {
    // The On/Off rule: any case of the bare words becomes the string literal.
    {"OnAnyCase", "<kelvarexistcheck ON>",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: str \"On\"\n", 1, 0, ""},
    {"OnLower", "<kelvarexistcheck on>",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: str \"On\"\n", 1, 0, ""},
    {"OffAnyCase", "<kelvarexistcheck oFF>",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: str \"Off\"\n", 1, 0, ""},
    // Anything else compiles as written: a quoted text keeps its case.
    {"QuotedKeepsCase", "<kelvarexistcheck \"on\">",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: str \"on\"\n", 1, 0, ""},
    {"Expression", "<kelvarexistcheck #mode#>",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: var mode\n", 1, 0, ""},
    {"OtherWord", "<kelvarexistcheck maybe>",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: str \"maybe\"\n", 1, 0, ""},
    // No value: a message, no instruction, and the compile goes on (the
    // text after it is still compiled) but fails as a whole.
    {"MissingValue", "<kelvarexistcheck>after", "OP_TEXT 5 line 1 text \"after\"\n", 1, 1,
     "Missing parameter in kelvarexistcheck"},
    {"MissingValueBeforeTag", "<kelvarexistcheck <kelbeep>", "OP_BEEP 46 line 1\n", 1, 1,
     "Missing parameter in kelvarexistcheck"},
    {"BrokenExpression", "<kelvarexistcheck #(#>",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: -\n", 1, 1,
     "Syntax error with the expression in kelvarexistcheck"},
    // A "<" after the value: the tag counts as ended before it.
    {"LessThanEndsTheTag", "<kelvarexistcheck Off<kelbeep>",
     "OP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: str \"Off\"\nOP_BEEP 46 line 1\n", 1, 1,
     "Missing > in kelvarexistcheck"},
    // A second token after the value stops the compile, so that the rest of
    // the tag never reaches the page as text.
    {"SecondTokenStops", "<kelvarexistcheck On Off>after", "", 0, 1,
     "Inproper ending of kelvarexistcheck"},
    {"CutOffAfterValue", "<kelvarexistcheck On", "", 0, 1, "Missing > in kelvarexistcheck"},
    {"CutOffBeforeValue", "<kelvarexistcheck", "", 0, 1, "Missing > in kelvarexistcheck"},
    // kelbeep: one instruction without slots.
    {"Beep", "a<kelbeep>b",
     "OP_TEXT 5 line 1 text \"a\"\nOP_BEEP 46 line 1\nOP_TEXT 5 line 1 text \"b\"\n", 1, 0, ""},
    {"BeepWithWordStops", "<kelbeep x>after", "", 0, 1, "Inproper ending of kelbeep"},
    {"BeepBeforeTagGoesOn", "<kelbeep <kelbeep>", "OP_BEEP 46 line 1\nOP_BEEP 46 line 1\n", 1, 1,
     "Inproper ending of kelbeep"},
    {"BeepCutOff", "<kelbeep", "", 0, 1, "Missing > in kelbeep"},
};

class VarExistBeepCase : public testing::TestWithParam<TagCase> {};

TEST_P(VarExistBeepCase, CompilesAsExpected) {
    const TagCase& c = GetParam();
    auto parsed = parseText(c.script, 0);
    EXPECT_EQ(parsed->result, c.result) << c.script;
    EXPECT_EQ(parsed->context.failed, c.failed) << c.script;
    if (c.result != 0) {
        EXPECT_EQ(parsed->dump(), c.dump) << c.script;
    }
    if (c.message[0] != '\0') {
        EXPECT_TRUE(contains(parsed->listing, c.message)) << c.script << "\n" << parsed->listing;
    } else {
        EXPECT_EQ(parsed->listing, "") << c.script;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VarExistBeepCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TagCase>& info) {
                             return std::string(info.param.label);
                         });

// No instruction is left with a slot count but no slots, and a kelbeep keeps
// none at all.
TEST(VarExistBeep, SlotCountsMatchTheSlots) {
    auto parsed = parseText("<kelvarexistcheck Off><kelbeep><kelvarexistcheck #(#>", 0);
    int seen = 0;
    for (const Instruction* i = parsed->list(); i != nullptr; i = i->next) {
        if (i->opcode == OP_BEEP) {
            EXPECT_EQ(i->slotCount, 0);
            EXPECT_EQ(i->slots, nullptr);
        } else if (i->opcode == OP_VAR_EXIST_CHECK) {
            EXPECT_EQ(i->slotCount, 1);
            EXPECT_NE(i->slots, nullptr);
        }
        ++seen;
    }
    EXPECT_EQ(seen, 3);
}

// The tags are dispatched in any case of their names, and neither counts as
// a header statement.
TEST(VarExistBeep, DispatchedWithoutRegardToCaseAndNoHeaders) {
    auto parsed = parseText("<KELBEEP><KelVarExistCheck off>", 0);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->dump(),
              "OP_BEEP 46 line 1\nOP_VAR_EXIST_CHECK 53 line 1\n  slot 0 Value: str \"Off\"\n");
    EXPECT_EQ(parsed->context.headerStatementCount, 0);
}

}  // namespace

}  // namespace varexist_beep_test
