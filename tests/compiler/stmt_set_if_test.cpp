// kelset, kelif and kelselectcase handed their tag directly, the way the
// dispatcher hands it over. Whole pages with nested branches are in the
// compile-dump cases (cases/stmt_*.kls).
#include <gtest/gtest.h>

#include "server/compiler/opcodes/if.h"
#include "server/compiler/opcodes/select_case.h"
#include "server/compiler/opcodes/set.h"
#include "server/compiler/tags/set_if_tags.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/compiler/parse_test_helpers.h"

namespace stmt_set_if_test {

namespace {

// One kelset, kelif or kelselectcase case. An empty dump means nothing was put in the main list,
// and an empty messages string means no message was expected.
struct DumpRow {
    const char* text;
    const char* dump;      // the main list in the compile-dump form
    const char* messages;  // the message lines joined by " | "
};

// Prefixing the row index makes each generated test name distinct, whatever caseLabel makes of the
// text.
std::string rowLabel(const testing::TestParamInfo<DumpRow>& info) {
    return std::to_string(info.index) + "_" + caseLabel(info.param.text);
}

// ---------------------------------------------------------------------------
// kelset
// ---------------------------------------------------------------------------

const DumpRow kSetRows[] = {
    {"<kelset x = 5>\n", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 5\n", ""},
    // The short forms; the line end after them is not skipped.
    {"<kelset x>\n",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 1\n"
     "OP_TEXT 5 line 1 text \"\\n\"\n",
     ""},
    {"<kelset #!x#>", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 0\n", ""},
    {"<kelset x = abc>", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: str \"abc\"\n",
     ""},
    {"<kelset x = -5>",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 5, OPR_NEG\n", ""},
    {"<kelset x = #y#>", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: var y\n", ""},
    {"<kelset x = \"a #y# b\">",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n"
     "  slot 1 Value: str \"a \", var y, OPR_CONCAT, str \" b\", OPR_CONCAT\n",
     ""},
    // Eval=0 keeps the value as literal text; nothing turns it back.
    {"<kelset x = #y# Eval=0>",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: str \"#y#\"\n", ""},
    {"<kelset x = #y# eval = 0 Eval=1>",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: str \"#y#\"\n", ""},
    {"<kelset x = #y# Eval=1>",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: var y\n", ""},
    // Trailing unknown tokens are passed over.
    {"<kelset x = 5 junk more>",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 5\n", ""},
    // Errors.
    {"<kelset x 5>\n", "OP_TEXT 5 line 1 text \"\\n\"\n",
     "1: Missing = after variable in kelset | 1: Missing expression for x in kelset"},
    {"<kelset x = >", "", "1: Missing expression for x in kelset"},
    {"<kelset x <b>", "OP_TEXT 5 line 1 text \"<b>\"\n", "1: Missing = after variable in kelset"},
    {"<kelset x = 1 <b>",
     "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 1\n"
     "OP_TEXT 5 line 1 text \"<b>\"\n",
     "1: Inproper end of kelset"},
    {"<kelset x = 1 Eval 0>", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 1\n",
     "1: Missing = after Eval in kelset | 1: Missing expression for Eval in kelset"},
    {"<kelset x = 1 Eval>", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 1\n",
     "1: Missing = after Eval in kelset"},
    {"<kelset x = 1 Eval=>", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: num 1\n",
     "1: Missing expression for Eval in kelset"},
    {"<kelset #(# = 1>", "OP_SET 1 line 1\n  slot 0 Variable: -\n  slot 1 Value: num 1\n",
     "1: Syntax error with left variable in kelset"},
    {"<kelset x = #(#>", "OP_SET 1 line 1\n  slot 0 Variable: var x\n  slot 1 Value: -\n",
     "1: Syntax error with right expression in kelset"},
};

// A parameterised fixture over kSetRows. Each row is handed to parseSetTag as the first tag of its
// text.
class SetTag : public testing::TestWithParam<DumpRow> {};

// Every row, error rows included, must leave result at 1 so the compile continues. The failed
// count must follow the messages.
TEST_P(SetTag, CompilesAsExpected) {
    const DumpRow& row = GetParam();
    auto parsed = parseWithFirstTag(row.text, parseSetTag);
    EXPECT_EQ(parsed->dump(), row.dump);
    EXPECT_EQ(joinedMessages(*parsed), row.messages);
    // A row is treated as failing exactly when its messages are non-empty. For example, "<kelset x
    // = >" expects failed 1, and "<kelset x = 5>" expects 0.
    EXPECT_EQ(parsed->context.failed, row.messages[0] != '\0' ? 1 : 0);
    EXPECT_EQ(parsed->result, 1) << "these all let the compile go on";
}

// Instantiates SetTag over every row of kSetRows, naming each case with rowLabel.
INSTANTIATE_TEST_SUITE_P(Table, SetTag, testing::ValuesIn(kSetRows), rowLabel);

// The in-place append is chosen when the kelset compiles: only the target's
// own plain name, "&" and one operand qualify.
TEST(SetTagSelfAppend, DecidedOncePerTag) {
    // Each row pairs a kelset with whether its target's selfAppend flag is expected to be set.
    const struct {
        const char* text;
        bool selfAppend;
    } rows[] = {
        {"<kelset t = #t & \"x\"#>", true},
        {"<kelset T = #t & u#>", true},
        {"<kelset t = #t & t#>", true},
        {"<kelset t = #u & \"x\"#>", false},
        {"<kelset t = #t & \"x\" & \"y\"#>", false},
        {"<kelset t = #\"x\" & t#>", false},
        {"<kelset t = #t + 1#>", false},
        {"<kelset t = #t & Len(t)#>", true},
        {"<kelset t[2] = #t & \"x\"#>", false},
        {"<kelset a.t = #a.t & \"x\"#>", false},
        {"<kelset shared.t = #shared.t & \"x\"#>", false},
        {"<kelset Caller.t = #Caller.t & \"x\"#>", false},
        {"<kelset t = \"#t#x\">", true},
    };
    // The rows cover both sides of the rule. Qualifying forms are the target's own name in either
    // case, then "&", then one operand, even t itself or a call. A second "&", the operand order
    // swapped, "+", an index and dotted names do not qualify. The quoted form "#t#x" is expected
    // to qualify as well.
    for (const auto& row : rows) {
        auto parsed = parseWithFirstTag(row.text, parseSetTag);
        // list() gives the first compiled instruction, which must be the OP_SET.
        const Instruction* set = parsed->list();
        ASSERT_NE(set, nullptr) << row.text;
        // The flag is read from the expression node in the Variable slot, not from the value. This
        // is where the compile records its decision.
        const ExprNode* target = instructionSlot(set, SetSlot::Variable);
        ASSERT_NE(target, nullptr) << row.text;
        EXPECT_EQ(target->selfAppend != 0, row.selfAppend) << row.text;
    }
}

// Each text is cut off at a different point of the kelset head, from right after the name to right
// after "Eval =".
TEST(SetTagStops, TextEndingInsideTheHead) {
    for (const char* text : {"<kelset", "<kelset x", "<kelset x =", "<kelset x = 1",
                             "<kelset x = 1 Eval", "<kelset x = 1 Eval ="}) {
        // A head cut off by the end of the text stops the compile (result 0) and emits nothing.
        auto parsed = parseWithFirstTag(text, parseSetTag);
        EXPECT_EQ(parsed->result, 0) << text;
        EXPECT_EQ(parsed->dump(), "") << text;
        // Exactly one message is required. Only "Missing" is checked, since the wording differs by
        // the point where the text ends.
        ASSERT_EQ(parsed->messages().size(), 1u) << text;
        std::string message = parsed->messages()[0];
        EXPECT_TRUE(message.find("Missing") != std::string::npos) << text << ": " << message;
    }
}

// The listing of a file compile: the source up to the error, then the lines
// with their markup.
TEST(SetTagListing, MissingEqualsShowsTheSourceAndBothMessages) {
    auto parsed = parseText("<a>\n<kelset x 5>\n", 0, 1);
    // Until the dispatcher hands kelset over, compile the tag directly.
    if (findTagEntry("kelset")->parse != parseSetTag) {
        // The hand-driven compile reads the tokens the dispatcher would read before calling
        // parseSetTag.
        parsed = runParse("<a>\n<kelset x 5>\n", 1,
                          [](CompileContext& context, ScriptLexer& lexer, char* source) {
                              vxstring token;
                              nextToken(lexer, source, token);  // "<"
                              nextToken(lexer, source, token);  // "a"
                              nextToken(lexer, source, token);  // ">"
                              // The "<a>\n" line is emitted as the dispatcher would, so the dump
                              // keeps its leading OP_TEXT.
                              emitLiteralText(context, "<a>\n", 4);
                              nextToken(lexer, source, token);  // "<"
                              nextToken(lexer, source, token);  // "kelset"
                              context.tagLine = sourceLineOf(context, lexer.tokenStart, lexer.line);
                              // The current token is "kelset", as parseSetTag expects on entry.
                              TagParse parse{context, lexer, source, token, 0, OP_SET, 0, 0};
                              return parseSetTag(parse);
                          });
    }
    // The listing shows the source up to the error inside a PRE block, with "<" and ">" escaped as
    // &lt; and &gt;.
    EXPECT_NE(parsed->listing.find("<PRE>&lt;a&gt;\n&lt;kelset x 5&gt;\n</PRE>"), std::string::npos)
        << parsed->listing;
    // Both messages appear in order, each with its line number, the red blinking markup and a
    // <BR>.
    EXPECT_NE(parsed->listing.find(
                  "2: <blink><FONT COLOR=RED>Missing = after variable in kelset</FONT></blink>"
                  "<BR>\n2: <blink><FONT COLOR=RED>Missing expression for x in kelset</FONT>"
                  "</blink><BR>\n"),
              std::string::npos)
        << parsed->listing;
    // The missing "=" and the missing expression leave no OP_SET, yet the literal "<a>\n" text is
    // still in the dump.
    EXPECT_EQ(parsed->dump().find("OP_SET"), std::string::npos) << parsed->dump();
    EXPECT_NE(parsed->dump().find("OP_TEXT 5 line "), std::string::npos) << parsed->dump();
    EXPECT_NE(parsed->dump().find(" text \"<a>\\n\""), std::string::npos) << parsed->dump();
}

// ---------------------------------------------------------------------------
// kelif
// ---------------------------------------------------------------------------

int parseIfPlain(TagParse& parse) {
    // Forcing hash mode off keeps "#...#" in kelif bodies as literal text; BodiesFollowTheHashFlag
    // shows the other setting.
    parse.hashMode = 0;
    return parseIfTag(parse);
}

// Each row's dump is the whole main list, so text after the end tag shows up as a following
// OP_TEXT.
const DumpRow kIfRows[] = {
    // The tag lines leave no empty lines; the end tag's indentation stays out.
    {"<kelif #x gt 1#>\n  A\n<kelelse>\n  B\n  </kelif>\nafter\n",
     "OP_IF 3 line 1\n  slot 0 Condition: var x, num 1, CMP_GT\n"
     "  body:\n    OP_TEXT 5 line 1 text \"  A\\n\"\n"
     "  else:\n    OP_TEXT 5 line 1 text \"  B\\n\"\n"
     "OP_TEXT 5 line 1 text \"after\\n\"\n",
     ""},
    // No branch: no else list. An end tag after text ends the body at its "<".
    {"<kelif #x#>A</kelif>",
     "OP_IF 3 line 1\n  slot 0 Condition: var x\n"
     "  body:\n    OP_TEXT 5 line 1 text \"A\"\n",
     ""},
    {"<KELIF #x#>A<KelElse>B</KelIf >",
     "OP_IF 3 line 1\n  slot 0 Condition: var x\n"
     "  body:\n    OP_TEXT 5 line 1 text \"A\"\n  else:\n    OP_TEXT 5 line 1 text \"B\"\n",
     ""},
    // A condition without segment marks is one value: a bare word is a string.
    {"<kelif x>A</kelif>",
     "OP_IF 3 line 1\n  slot 0 Condition: str \"x\"\n"
     "  body:\n    OP_TEXT 5 line 1 text \"A\"\n",
     ""},
    {"<kelif #x# y>A</kelif>",
     "OP_IF 3 line 1\n  slot 0 Condition: var x\n  body:\n    OP_TEXT 5 line 1 text \">A\"\n",
     "1: Missing > in kelif"},
    {"<kelif #(#>A</kelif>",
     "OP_IF 3 line 1\n  slot 0 Condition: -\n"
     "  body:\n    OP_TEXT 5 line 1 text \"A\"\n",
     "1: Syntax error with the conditional expression in kelif"},
};

// A parameterised fixture over kIfRows, with each text compiled through parseIfPlain.
class IfTag : public testing::TestWithParam<DumpRow> {};

// The row messages cover a missing ">" and a bad condition. Both still give result 1, so the
// compile goes on past them.
TEST_P(IfTag, CompilesAsExpected) {
    const DumpRow& row = GetParam();
    auto parsed = parseWithFirstTag(row.text, parseIfPlain);
    EXPECT_EQ(parsed->dump(), row.dump);
    EXPECT_EQ(joinedMessages(*parsed), row.messages);
    // Every row in kIfRows, including the ones with messages, must leave result at 1.
    EXPECT_EQ(parsed->result, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, IfTag, testing::ValuesIn(kIfRows), rowLabel);

// Without an end tag, the kelif stops the compile (result 0) and reports its own message.
TEST(IfTagErrors, MissingEndTagStopsTheCompile) {
    auto parsed = parseWithFirstTag("<kelif #x#>\nA\nB\n", parseIfPlain);
    EXPECT_EQ(parsed->result, 0);
    EXPECT_EQ(joinedMessages(*parsed), "1: kelIf block is not endded correctly")
        << "reported with the lexer set back to the body start, on the tag's line";
}

// The same text is compiled with hash mode on and then off. With it on, #a# and #b# become
// OP_OUTPUT_EXPR; with it off, they stay literal OP_TEXT.
TEST(IfTagErrors, BodiesFollowTheHashFlag) {
    const char* text = "<kelif #x#>#a#<kelelse>#b#</kelif>";
    auto hashed = parseWithFirstTag(text, [](TagParse& parse) {
        parse.hashMode = 1;
        return parseIfTag(parse);
    });
    EXPECT_EQ(hashed->dump(),
              "OP_IF 3 line 1\n  slot 0 Condition: var x\n"
              "  body:\n    OP_OUTPUT_EXPR 6 line 1\n      slot 0 Expr: var a\n"
              "  else:\n    OP_OUTPUT_EXPR 6 line 1\n      slot 0 Expr: var b\n");
    // parseIfPlain turns hash mode off before parsing, so the same bodies are kept as literal
    // text.
    auto plain = parseWithFirstTag(text, parseIfPlain);
    EXPECT_EQ(plain->dump(),
              "OP_IF 3 line 1\n  slot 0 Condition: var x\n"
              "  body:\n    OP_TEXT 5 line 1 text \"#a#\"\n"
              "  else:\n    OP_TEXT 5 line 1 text \"#b#\"\n");
}

// Runs findIfEnd and findElseTag directly on a text whose nested kelif has its own kelelse. The
// scan must skip that nested block as a unit.
TEST(IfScans, ThenEndAndElsePartOfAChain) {
    // The then-part stops before the first branch of its level; the else part
    // of a kelelseif chain runs from its "<" to just after the end tag.
    std::string text = "<kelif #a#>T<kelif #b#>U<kelelse>V</kelif><kelelseif #c#>W</kelif>Z";
    // The lexer reads a NUL-terminated char buffer, so the text is copied into a vector and ends
    // with '\0'.
    std::vector<char> source(text.begin(), text.end());
    source.push_back('\0');
    CompileContext context;
    std::unique_ptr<ScriptLexer> lexer(new ScriptLexer);
    // The lexer starts at "T", just past the head, where a kelif's body begins.
    lexer->position = static_cast<int>(text.find('T'));
    lexer->hashMode = -1;
    LexerState bodyStart;
    int thenEnd = 0;
    // The token passed in is "kelif", so the scans match end tags and branches against that name.
    TagParse parse{context, *lexer, source.data(), "kelif", 0, OP_IF, 0, 0};
    // findIfEnd returns 1 when it finds the end tag. It fills bodyStart and thenEnd, and leaves
    // the lexer just after "</kelif>", so only "Z" remains.
    ASSERT_EQ(findIfEnd(parse, bodyStart, thenEnd), 1);
    // The then-part keeps the whole nested kelif, including its kelelse, and stops before the
    // outer kelelseif.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(bodyStart.position),
                          static_cast<std::size_t>(thenEnd - bodyStart.position)),
              "T<kelif #b#>U<kelelse>V</kelif>");
    EXPECT_EQ(text.substr(static_cast<std::size_t>(lexer->position)), "Z");

    // Both scans begin at the body start, so the lexer is set back there before the second scan.
    restoreLexerState(*lexer, bodyStart);
    LexerState elseStart;
    int elseEnd = 0;
    // findElseTag finds the else part starting at the "<" of kelelseif and ending just after the
    // outer end tag.
    ASSERT_EQ(findElseTag(parse, elseStart, elseEnd), 1);
    EXPECT_EQ(text.substr(static_cast<std::size_t>(elseStart.position),
                          static_cast<std::size_t>(elseEnd - elseStart.position)),
              "<kelelseif #c#>W</kelif>");
}

// ---------------------------------------------------------------------------
// kelselectcase
// ---------------------------------------------------------------------------

int parseSelectPlain(TagParse& parse) {
    // Turns hash mode off so that case bodies keep their text as written.
    parse.hashMode = 0;
    return parseSelectCaseTag(parse);
}

// Each row's dump is the main list. The OP_SELECT_CASE body holds the cases in source order, and
// each case has its own body.
const DumpRow kSelectRows[] = {
    // Text before the first case is dropped.
    {"<kelselectcase #x#>junk<kelcase 1>A<kelcaseelse>B</kelselectcase>",
     "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: var x\n  body:\n"
     "    OP_CASE 33 line 1\n      slot 0 Value: num 1\n"
     "      body:\n        OP_TEXT 5 line 1 text \"A\"\n"
     "    OP_CASE_ELSE 34 line 1\n      slot 0 Value: -\n"
     "      body:\n        OP_TEXT 5 line 1 text \"B\"\n",
     ""},
    // Each case carries the line of its own tag; indentation of the case tags
    // and of the end tag stays out of the bodies.
    {"<kelselectcase #x#>\n  <kelcase 1>\n    A\n  <KelCase \"b\">\n    B\n"
     "  <kelcaseelse>\n    C\n</kelselectcase>\nafter\n",
     "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: var x\n  body:\n"
     "    OP_CASE 33 line 2\n      slot 0 Value: num 1\n"
     "      body:\n        OP_TEXT 5 line 2 text \"    A\\n\"\n"
     "    OP_CASE 33 line 4\n      slot 0 Value: str \"b\"\n"
     "      body:\n        OP_TEXT 5 line 4 text \"    B\\n\"\n"
     "    OP_CASE_ELSE 34 line 6\n      slot 0 Value: -\n"
     "      body:\n        OP_TEXT 5 line 6 text \"    C\\n\"\n"
     "OP_TEXT 5 line 6 text \"after\\n\"\n",
     ""},
    // Several kelcaseelse, and kelcase after one, in source order.
    {"<kelselectcase #x#><kelcaseelse>A<kelcase 2>B<kelcaseelse>C</kelselectcase>",
     "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: var x\n  body:\n"
     "    OP_CASE_ELSE 34 line 1\n      slot 0 Value: -\n"
     "      body:\n        OP_TEXT 5 line 1 text \"A\"\n"
     "    OP_CASE 33 line 1\n      slot 0 Value: num 2\n"
     "      body:\n        OP_TEXT 5 line 1 text \"B\"\n"
     "    OP_CASE_ELSE 34 line 1\n      slot 0 Value: -\n"
     "      body:\n        OP_TEXT 5 line 1 text \"C\"\n",
     ""},
    // A case value written as a segment is read whole.
    {"<kelselectcase #x#><kelcase #a + 1#>A</kelselectcase>",
     "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: var x\n  body:\n"
     "    OP_CASE 33 line 1\n      slot 0 Value: var a, num 1, OPR_ADD\n"
     "      body:\n        OP_TEXT 5 line 1 text \"A\"\n",
     ""},
    {"<kelselectcase #x#><kelcase #(#>A</kelselectcase>",
     "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: var x\n  body:\n"
     "    OP_CASE 33 line 1\n      slot 0 Value: -\n"
     "      body:\n        OP_TEXT 5 line 1 text \"A\"\n",
     "1: Syntax error with the kelCase expression"},
    {"<kelselectcase #(#><kelcase 1>A</kelselectcase>",
     "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: -\n  body:\n"
     "    OP_CASE 33 line 1\n      slot 0 Value: num 1\n"
     "      body:\n        OP_TEXT 5 line 1 text \"A\"\n",
     "1: Syntax error with the select expression in kelselectcase"},
    {"<kelselectcase #x# y><kelcase 1 2>A</kelselectcase x>",
     "OP_SELECT_CASE 32 line 1\n  slot 0 Expr: var x\n  body:\n"
     "    OP_CASE 33 line 1\n      slot 0 Value: num 1\n"
     "      body:\n        OP_TEXT 5 line 1 text \">A\"\n"
     "OP_TEXT 5 line 1 text \">\"\n",
     "1: Inproper ending of kelselectcase | 1: Inproper ending of kelCase(or kelOther) | "
     "1: Inproper ending of kelSelectCase"},
    {"<kelselectcase >", "", "1: Missing expression for KelSelectCase in kelselectcase"},
};

// A parameterised fixture over kSelectRows, compiled through parseSelectPlain.
class SelectCaseTag : public testing::TestWithParam<DumpRow> {};

// The rows include several errors in the head, in case values and in end tags. Each must still
// leave result at 1.
TEST_P(SelectCaseTag, CompilesAsExpected) {
    const DumpRow& row = GetParam();
    auto parsed = parseWithFirstTag(row.text, parseSelectPlain);
    EXPECT_EQ(parsed->dump(), row.dump);
    EXPECT_EQ(joinedMessages(*parsed), row.messages);
    // A result of 1 means that none of these rows stops the compile.
    EXPECT_EQ(parsed->result, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SelectCaseTag, testing::ValuesIn(kSelectRows), rowLabel);

// Each text ends at a different point inside the select. Every row must stop the compile with
// result 0 and give the listed message, or none at all.
TEST(SelectCaseErrors, StopsWhereTheTextEnds) {
    // Each row pairs a cut-off select text with the messages it must produce, joined.
    struct Row {
        const char* text;
        const char* messages;
    } rows[] = {
        {"<kelselectcase #x#>junk</kelselectcase>", "1: Inproper ending of kelSelectCase"},
        {"<kelselectcase #x#><kelcase 1>A</kelselectcase", "1: Inproper ending of kelSelectCase"},
        {"<kelselectcase #x#><kelcase 1>A", "1: Inproper ending of kelSelectCase"},
        {"<kelselectcase #x#><kelcase", "1: Missing case expression in kelCase"},
        {"<kelselectcase #x#><kelcase 1", "1: Inproper ending of kelCase(or kelOther)"},
        {"<kelselectcase #x#", "1: Missing > in kelselectcase"},
        {"<kelselectcase", "1: Missing expression for KelSelectCase in kelselectcase"},
        // A "<" at the very end of the text before any case: no message of its own.
        {"<kelselectcase #x#>junk<", ""},
    };
    // The messages are compared whole, so an extra message at a different stopping point fails the
    // row.
    for (const Row& row : rows) {
        auto parsed = parseWithFirstTag(row.text, parseSelectPlain);
        EXPECT_EQ(parsed->result, 0) << row.text;
        EXPECT_EQ(joinedMessages(*parsed), row.messages) << row.text;
    }
}

// The builder is filled up to MAX_OPEN_BLOCKS before the tag is parsed, so the first level that
// kelselectcase opens, for its case list, is refused.
TEST(SelectCaseLimits, ARefusedCaseListStopsTheCompile) {
    auto parsed =
        runParse("<kelselectcase #x#><kelcase 1>A</kelselectcase>", 0,
                 [](CompileContext& context, ScriptLexer& lexer, char* source) {
                     // Pushing MAX_OPEN_BLOCKS blocks leaves no free level in the builder.
                     for (int i = 0; i < MAX_OPEN_BLOCKS; ++i) {
                         pushBlock(context.builder);
                     }
                     vxstring token;
                     // The first read gives "<" and the second gives "kelselectcase", which is the
                     // current token parseSelectCaseTag expects.
                     nextToken(lexer, source, token);
                     nextToken(lexer, source, token);
                     TagParse parse{context, lexer, source, token, 0, OP_SELECT_CASE, 0, 0};
                     return parseSelectCaseTag(parse);
                 });
    // A refused case list is not something the compile can go past: result is 0.
    EXPECT_EQ(parsed->result, 0);
    // The message names kelselectcase, the tag whose level was refused.
    EXPECT_EQ(joinedMessages(*parsed), "1: Too many nested blocks in kelselectcase");
}

}  // namespace

}  // namespace stmt_set_if_test
