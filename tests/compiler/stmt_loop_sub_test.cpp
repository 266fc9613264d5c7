// Loops, exits, subroutines and calls, structures: each tag handed to its
// parser directly, the way the dispatcher hands it over.
#include <gtest/gtest.h>

#include "server/compiler/tags/loop_tags.h"
#include "server/compiler/tags/struct_tags.h"
#include "server/compiler/tags/sub_tags.h"
#include "tests/compiler/compile_helpers.h"
#include "tests/compiler/parse_test_helpers.h"

namespace stmt_loop_sub_test {

namespace {

// One table row: the tag text, the parser it is handed to, and the expected result, dump and
// messages. An empty dump means nothing was emitted, and an empty messages string means the
// compile reported nothing.
struct ParserRow {
    const char* text;
    TagParser parser;
    // Expected return of parseWithFirstTag. Many rows that report an error still expect 1, since
    // those parsers report and carry on.
    int result;
    const char* dump;      // main list, then "subs:" and the definitions
    const char* messages;  // joined by " | "
};

// Prefixes the row index so every generated test name is distinct, even when two texts give the
// same caseLabel.
std::string rowLabel(const testing::TestParamInfo<ParserRow>& info) {
    return std::to_string(info.index) + "_" + caseLabel(info.param.text);
}

// forTag and whileTag pass the parse straight through; the loop rows hold them in their parser
// field.
int forTag(TagParse& parse) {
    return parseForTag(parse);
}
int whileTag(TagParse& parse) {
    return parseWhileTag(parse);
}

// Parameterised on ParserRow; the three tables below are each instantiated against it.
class StmtTag : public testing::TestWithParam<ParserRow> {};

// Hands the row's text straight to its parser, as the dispatcher would, then compares the whole
// dump and every message. An extra emitted instruction or an extra message therefore fails the
// row.
TEST_P(StmtTag, CompilesAsExpected) {
    const ParserRow& row = GetParam();
    // Only the first tag of the text goes to row.parser, and what follows compiles normally. That
    // is why a trailing "after" or a stray "<b>" appears in the dumps.
    auto parsed = parseWithFirstTag(row.text, row.parser);
    EXPECT_EQ(parsed->result, row.result);
    // The dump lists the main list and then, when definitions exist, a "subs:" section; "-" marks
    // a slot that holds no expression.
    EXPECT_EQ(parsed->dump(), row.dump);
    // Messages are compared joined by " | " in the order reported; the kelStruct "Name" row
    // expects two.
    EXPECT_EQ(joinedMessages(*parsed), row.messages);
}

// ---------------------------------------------------------------------------
// kelfor, kelwhile and the exits
// ---------------------------------------------------------------------------

const ParserRow kLoopRows[] = {
    // Keywords in any case; the sign joins the step.
    {"<kelfor i = 1 TO 10 Step -1>\n  body\n  </kelfor>\nafter\n", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: num 1\n  slot 2 To: num 10\n"
     "  slot 3 Step: num 1, OPR_NEG\n  body:\n    OP_TEXT 5 line 1 text \"  body\\n\"\n"
     "OP_TEXT 5 line 1 text \"after\\n\"\n",
     ""},
    {"<kelfor i = 1 to #n#>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: num 1\n  slot 2 To: var n\n"
     "  slot 3 Step: num 1\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     ""},
    // The last step wins; other trailing tokens are passed over.
    {"<kelfor i = 1 to 10 step 2 junk STEP 3>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: num 1\n  slot 2 To: num 10\n"
     "  slot 3 Step: num 3\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     ""},
    // A head ending after the counter still compiles: empty texts.
    {"<kelfor i>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: str \"\"\n  slot 2 To: str \"\"\n"
     "  slot 3 Step: str \"\"\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     "1: Missing = after Counter expression in kelfor"},
    {"<kelfor i = 1 til 10>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: num 1\n  slot 2 To: num 10\n"
     "  slot 3 Step: num 1\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     "1: Missing keyword To in kelfor"},
    {"<kelfor i = 1 to 10 <b>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: num 1\n  slot 2 To: num 10\n"
     "  slot 3 Step: num 1\n  body:\n    OP_TEXT 5 line 1 text \"<b>x\"\n",
     "1: Incorrect ending of kelfor"},
    {"<kelfor i = 1 to 2 step>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: num 1\n  slot 2 To: num 2\n"
     "  slot 3 Step: num 1\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     "1: Missing expression for Step in kelfor"},
    {"<kelfor #(# = 1 to 2>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: -\n  slot 1 From: num 1\n  slot 2 To: num 2\n"
     "  slot 3 Step: num 1\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     "1: Syntax error with counter expression in kelfor"},
    {"<kelfor i = #(# to 2>x</kelfor>", forTag, 1,
     "OP_FOR 2 line 1\n  slot 0 Counter: var i\n  slot 1 From: -\n  slot 2 To: num 2\n"
     "  slot 3 Step: num 1\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     "1: Syntax error with from expression in kelfor"},
    // The name as written.
    {"<KelFor i = 1 to 3>\nx\n", forTag, 0, "", "1: KelFor is not endded correctly"},
    {"<kelfor i = 1 to", forTag, 0, "", "1: Missing expression for To in kelfor"},
    {"<kelfor i = 1", forTag, 0, "", "1: Missing > in kelfor"},

    // One token before ">" is tolerated; two are reported.
    {"<kelwhile #x lt 3# />x</kelwhile>", whileTag, 1,
     "OP_WHILE 29 line 1\n  slot 0 Condition: var x, num 3, CMP_LT\n"
     "  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     ""},
    {"<kelwhile #x lt 3# a b>x</kelwhile>", whileTag, 1,
     "OP_WHILE 29 line 1\n  slot 0 Condition: var x, num 3, CMP_LT\n"
     "  body:\n    OP_TEXT 5 line 1 text \">x\"\n",
     "1: Inproper ending of kelwhile"},
    {"<kelwhile #(#>x</kelwhile>", whileTag, 1,
     "OP_WHILE 29 line 1\n  slot 0 Condition: -\n  body:\n    OP_TEXT 5 line 1 text \"x\"\n",
     "1: Syntax error with the while expression in kelwhile"},
    {"<kelwhile >x", whileTag, 1, "OP_TEXT 5 line 1 text \"x\"\n",
     "1: Missing expression for While in kelwhile"},
    {"<kelwhile #x#>x", whileTag, 0, "OP_WHILE 29 line 1\n  slot 0 Condition: var x\n",
     "1: kelwhile is not endded correctly"},

    {"<kelexitfor>", parseExitForTag, 1, "OP_EXIT_FOR 31 line 1\n", ""},
    {"<kelexitfor x>", parseExitForTag, 1, "OP_EXIT_FOR 31 line 1\n", ""},
    {"<kelexitfor x y>", parseExitForTag, 0, "", "1: Inproper ending of kelexitfor"},
    {"<kelexitfor x <b>", parseExitForTag, 1,
     "OP_EXIT_FOR 31 line 1\nOP_TEXT 5 line 1 text \"<b>\"\n", "1: Inproper ending of kelexitfor"},
    {"<kelexitfor", parseExitForTag, 0, "", "1: Missing > in kelexitfor"},
    {"<kelexitwhile>", parseExitWhileTag, 1, "OP_EXIT_WHILE 30 line 1\n", ""},
    {"<kelexitwhile x>", parseExitWhileTag, 0, "", "1: Inproper ending of kelexitwhile"},
    {"<kelexitwhile <b>", parseExitWhileTag, 1,
     "OP_EXIT_WHILE 30 line 1\nOP_TEXT 5 line 1 text \"<b>\"\n",
     "1: Inproper ending of kelexitwhile"},
    {"<kelexitwhile", parseExitWhileTag, 0, "", "1: Inproper ending of kelexitwhile"},
    {"<kelabort>", parseAbortTag, 1, "OP_ABORT 16 line 1\n", ""},
    {"<kelabort x>", parseAbortTag, 0, "", "1: Inproper ending of kelabort"},
    {"<kelabort", parseAbortTag, 0, "", "1: Missing > in kelabort"},
};

// kelfor keywords match in any case, a minus before the step becomes OPR_NEG on num 1, the last
// Step wins, and a Step without a value keeps 1. A bad head part is reported while the instruction
// still compiles. A missing "=" leaves From, To and Step as empty strings, a syntax error leaves
// that slot "-", and "<b>" before ">" joins the body. A missing end tag gives result 0 and names
// the tag as written, as in KelFor. kelwhile without a condition emits nothing. kelexitfor
// tolerates one token before ">"; kelexitwhile and kelabort tolerate none.
INSTANTIATE_TEST_SUITE_P(Loops, StmtTag, testing::ValuesIn(kLoopRows), rowLabel);

// ---------------------------------------------------------------------------
// kelsub, kelcall, kelsubcall, kel_NAME, KelReturn
// ---------------------------------------------------------------------------

const ParserRow kSubRows[] = {
    // The count slot holds the number of parameter slots; the body's #...#
    // stays text; the definition leaves the statement list.
    {"<kelsub Name=f a b byref c>\n  #x# body\n</kelsub>\nafter\n", parseSubTag, 1,
     "OP_TEXT 5 line 1 text \"after\\n\"\n"
     "subs:\n  OP_SUB 90 line 1\n    slot 0 Name: str \"f\"\n    slot 1 ParamCount: num 6\n"
     "    slot 2: var a\n    slot 3: num 0\n    slot 4: var b\n    slot 5: num 1\n"
     "    slot 6: var c\n    slot 7: num 0\n"
     "    body:\n      OP_TEXT 5 line 1 text \"  #x# body\\n\"\n",
     ""},
    // A second Name is a parameter; BYVAL in any case.
    {"<kelsub Name=f Name x BYVAL>x</KELSUB>", parseSubTag, 1,
     "subs:\n  OP_SUB 90 line 1\n    slot 0 Name: str \"f\"\n    slot 1 ParamCount: num 4\n"
     "    slot 2: var Name\n    slot 3: num 0\n    slot 4: var x\n    slot 5: num 0\n"
     "    body:\n      OP_TEXT 5 line 1 text \"x\"\n",
     ""},
    // Nested definitions come first.
    {"<kelsub Name=outer><kelsub Name=inner>i</kelsub>o</kelsub>", parseSubTag, 1,
     "subs:\n  OP_SUB 90 line 1\n    slot 0 Name: str \"inner\"\n    slot 1 ParamCount: num 0\n"
     "    body:\n      OP_TEXT 5 line 1 text \"i\"\n"
     "  OP_SUB 90 line 1\n    slot 0 Name: str \"outer\"\n    slot 1 ParamCount: num 0\n"
     "    body:\n      OP_TEXT 5 line 1 text \"o\"\n",
     ""},
    {"<kelsub a>x</kelsub>", parseSubTag, 1,
     "subs:\n  OP_SUB 90 line 1\n    slot 0 Name: str \"\"\n    slot 1 ParamCount: num 2\n"
     "    slot 2: var a\n    slot 3: num 0\n    body:\n      OP_TEXT 5 line 1 text \"x\"\n",
     "1: Name parameter can not be empty in kelsub"},
    {"<kelsub Name=f>x", parseSubTag, 0, "", "1: kelsub is not endded correctly"},

    {"<kelcall Script=\"s.kls\" a=1 b=#v# byref>", parseCallTag, 1,
     "OP_CALL 77 line 1\n  slot 0 Script: str \"s.kls\"\n  slot 1 ParamCount: num 6\n"
     "  slot 2: var a\n  slot 3: num 1\n  slot 4: num 0\n"
     "  slot 5: var b\n  slot 6: var v\n  slot 7: num 1\n",
     ""},
    // A later Script replaces the first; a parameter without "=" takes the
    // token after the unexpected one as its value.
    {"<kelcall Script=\"a\" SCRIPT=\"b\" x y 2 z=3 BYVAL>", parseCallTag, 1,
     "OP_CALL 77 line 1\n  slot 0 Script: str \"b\"\n  slot 1 ParamCount: num 6\n"
     "  slot 2: var x\n  slot 3: num 2\n  slot 4: num 0\n"
     "  slot 5: var z\n  slot 6: num 3\n  slot 7: num 0\n",
     "1: Missing = after x in kelcall"},
    {"<kelcall a=1>", parseCallTag, 1,
     "OP_CALL 77 line 1\n  slot 0 Script: str \"\"\n  slot 1 ParamCount: num 3\n"
     "  slot 2: var a\n  slot 3: num 1\n  slot 4: num 0\n",
     "1: Script parameter can not be empty in kelcall"},
    {"<kelcall Script=\"s\" a=>", parseCallTag, 1,
     "OP_CALL 77 line 1\n  slot 0 Script: str \"s\"\n  slot 1 ParamCount: num 0\n",
     "1: Missing expression for a in kelcall"},
    {"<kelcall Script=\"s\" a=#(#>", parseCallTag, 1,
     "OP_CALL 77 line 1\n  slot 0 Script: str \"s\"\n  slot 1 ParamCount: num 3\n"
     "  slot 2: var a\n  slot 3: -\n  slot 4: num 0\n",
     "1: Syntax error in kelcall"},
    {"<kelcall Script=\"s\" a", parseCallTag, 0, "", "1: Missing = after a in kelcall"},

    {"<kelsubcall Name=f 5 #x#>", parseSubCallTag, 1,
     "OP_SUB_CALL 91 line 1\n  slot 0 Name: str \"f\"\n  slot 1 NewProcess: num 0\n"
     "  slot 2 Url: -\n  slot 3 Timeout: num 1, OPR_NEG\n  slot 4 ParamCount: num 2\n"
     "  slot 5: num 5\n  slot 6: var x\n",
     ""},
    // name = value is three positional values; a second Name is one too.
    {"<kelsubcall Name=\"f\" NewProcess=1 URL=\"http://h/x\" Timeout=30 a = b Name>",
     parseSubCallTag, 1,
     "OP_SUB_CALL 91 line 1\n  slot 0 Name: str \"f\"\n  slot 1 NewProcess: num 1\n"
     "  slot 2 Url: str \"http://h/x\"\n  slot 3 Timeout: num 30\n  slot 4 ParamCount: num 4\n"
     "  slot 5: str \"a\"\n  slot 6: str \"=\"\n  slot 7: str \"b\"\n  slot 8: str \"Name\"\n",
     ""},
    {"<kelsubcall 5>", parseSubCallTag, 1,
     "OP_SUB_CALL 91 line 1\n  slot 0 Name: str \"\"\n  slot 1 NewProcess: num 0\n"
     "  slot 2 Url: -\n  slot 3 Timeout: num 1, OPR_NEG\n  slot 4 ParamCount: num 1\n"
     "  slot 5: num 5\n",
     "1: Name parameter can not be empty in kelsubcall"},

    {"<kel_Show>", parseUserTagCall, 1,
     "OP_USER_TAG_CALL 120 line 1\n  slot 0 TagName: str \"Show\"\n  slot 1 ParamCount: num 0\n",
     ""},
    // A name alone has no value; byref and byval in any case.
    {"<kel_Show a=1 b c=\"x\" ByRef d=#y# byval>", parseUserTagCall, 1,
     "OP_USER_TAG_CALL 120 line 1\n  slot 0 TagName: str \"Show\"\n  slot 1 ParamCount: num 12\n"
     "  slot 2: var a\n  slot 3: num 1\n  slot 4: num 0\n"
     "  slot 5: var b\n  slot 6: -\n  slot 7: num 0\n"
     "  slot 8: var c\n  slot 9: str \"x\"\n  slot 10: num 1\n"
     "  slot 11: var d\n  slot 12: var y\n  slot 13: num 0\n",
     ""},
    {"<kel_Show a=>", parseUserTagCall, 1,
     "OP_USER_TAG_CALL 120 line 1\n  slot 0 TagName: str \"Show\"\n  slot 1 ParamCount: num 0\n",
     "1: Missing expression for a in kel_Show"},
    {"<kel_Show a", parseUserTagCall, 0, "", "1: Missing > in kel_Show"},

    {"<KelReturn>", parseReturnTag, 1, "OP_RETURN 141 line 1\n", ""},
    {"<KelReturn x>", parseReturnTag, 0, "", "1: Inproper ending of KelReturn"},
    {"<KelReturn <b>", parseReturnTag, 1, "OP_RETURN 141 line 1\nOP_TEXT 5 line 1 text \"<b>\"\n",
     "1: Inproper ending of KelReturn"},
};

// ParamCount counts parameter slots, not parameters. kelsub stores a name and a byref flag for
// each parameter, so "a b byref c" gives 3 × 2 = 6, with the flag set on b, the parameter before
// byref. kelcall and kel_NAME store a value between name and flag, making 3 slots each, so four
// parameters in kel_Show make 12. kelsubcall stores one value per token, so "a = b Name" makes 4.
// Definitions go to subs, with nested ones first. A missing Name or Script is reported but still
// compiled as "". kelsubcall defaults to NewProcess 0, no Url, and Timeout num 1 with OPR_NEG.
INSTANTIATE_TEST_SUITE_P(Subs, StmtTag, testing::ValuesIn(kSubRows), rowLabel);

// ---------------------------------------------------------------------------
// kelStruct and kelGlobalize
// ---------------------------------------------------------------------------

const ParserRow kStructRows[] = {
    {"<kelStruct Name=s>", parseStructTag, 1,
     "OP_STRUCT 89 line 1\n  slot 0 Name: name s\n  slot 1 From: -\n", ""},
    {"<kelstruct NAME=\"s\" from=-5 junk=1>", parseStructTag, 1,
     "OP_STRUCT 89 line 1\n  slot 0 Name: name s\n  slot 1 From: num 5, OPR_NEG\n", ""},
    {"<kelStruct Name=#n# From=#y#>", parseStructTag, 1,
     "OP_STRUCT 89 line 1\n  slot 0 Name: var n\n  slot 1 From: var y\n", ""},
    {"<kelStruct Name=s Name=t>", parseStructTag, 1,
     "OP_STRUCT 89 line 1\n  slot 0 Name: name t\n  slot 1 From: -\n", ""},
    {"<kelStruct Name=s From=#(#>", parseStructTag, 1,
     "OP_STRUCT 89 line 1\n  slot 0 Name: name s\n  slot 1 From: -\n",
     "1: Syntax error with CopyValueFrom expression in kelStruct"},
    {"<kelStruct Name=s <b>", parseStructTag, 1,
     "OP_STRUCT 89 line 1\n  slot 0 Name: name s\n  slot 1 From: -\nOP_TEXT 5 line 1 text "
     "\"<b>\"\n",
     "1: Missing > in kelStruct"},
    {"<kelStruct From=1>", parseStructTag, 1, "",
     "1: Name parameter can not be empty in kelStruct"},
    {"<kelStruct Name>", parseStructTag, 1, "",
     "1: Missing = after Name in kelStruct | 1: Name parameter can not be empty in kelStruct"},
    {"<kelStruct Name=s", parseStructTag, 0, "", "1: Missing > in kelStruct"},
    {"<kelGlobalize Name=s>", parseGlobalizeTag, 1,
     "OP_GLOBALIZE 106 line 1\n  slot 0 Name: str \"s\"\n", ""},
    {"<kelGlobalize Name=#s#>", parseGlobalizeTag, 1,
     "OP_GLOBALIZE 106 line 1\n  slot 0 Name: var s\n", ""},
    {"<kelGlobalize>", parseGlobalizeTag, 1, "",
     "1: Name parameter can not be empty in kelGlobalize"},
};

// kelStruct stores a plain or quoted Name as a name and #n# as a var. The last Name wins, From=-5
// becomes num 5 with OPR_NEG, and unknown attributes are dropped. Without a Name nothing is
// emitted, though the result stays 1; "Name" alone reports both the missing "=" and the empty
// Name. A stray "<b>" reports a missing ">", but the instruction is kept and "<b>" compiles as
// text. kelGlobalize stores a plain Name as a str, not as a name.
INSTANTIATE_TEST_SUITE_P(Structs, StmtTag, testing::ValuesIn(kStructRows), rowLabel);

}  // namespace

}  // namespace stmt_loop_sub_test
