// The dispatcher: literal text around script tags, blanks and line ends,
// tags that are no script tags, stray end tags, user tags and the end of
// the text, in both hash modes.

#include <gtest/gtest.h>

#include <string>

#include "server/compiler/attr_compile.h"
#include "server/compiler/expr_chain.h"
#include "server/compiler/opcodes/none.h"
#include "tests/compiler/parse_test_helpers.h"

namespace dispatcher_test {

namespace {

// One row of the table: `text` is compiled by parseText, and both its `result` and its `dump()`
// must match exactly. `name` only labels a failing row through SCOPED_TRACE.
struct DispatchCase {
    const char* name;
    const char* text;
    const char* dump;
    int result;
};

const DispatchCase kCases[] = {
    {"tag after text keeps its blank and the line end after it", "abc <kelbeep>\ndef",
     "OP_TEXT 5 line 1 text \"abc \"\n"
     "OP_BEEP 46 line 1\n"
     "OP_TEXT 5 line 1 text \"\\ndef\"\n",
     1},
    {"tag alone on its line leaves no empty line", "a\n   <kelbeep>\nb\n",
     "OP_TEXT 5 line 2 text \"a\\n\"\n"  // text before a tag is emitted at the tag
     "OP_BEEP 46 line 2\n"
     "OP_TEXT 5 line 2 text \"b\\n\"\n",
     1},
    {"two tags on one line lose the blank between them", "<kelbeep> <kelbeep>\n",
     "OP_BEEP 46 line 1\n"
     "OP_BEEP 46 line 1\n",
     1},
    {"unknown kel tag is text without its indentation", "x\n  <kelFoo a>\n",
     "OP_TEXT 5 line 2 text \"x\\n\"\n"
     "OP_TEXT 5 line 2 text \"<kelFoo a>\\n\"\n",
     1},
    {"html markup is text", "<b class=\"x\">bold</b> <!-- c -->",
     "OP_TEXT 5 line 0 text \"<b class=\\\"x\\\">bold</b> <!-- c -->\"\n", 1},
    {"user tag compiles to a custom tag call", "<kel_Show a=1>",
     "OP_USER_TAG_CALL 120 line 1\n"
     "  slot 0 TagName: str \"Show\"\n"
     "  slot 1 ParamCount: num 3\n"
     "  slot 2: var a\n"
     "  slot 3: num 1\n"
     "  slot 4: num 0\n",
     1},
    {"stray keldbquery end tag vanishes, html end tag stays", "a</keldbquery>b</b>",
     "OP_TEXT 5 line 0 text \"ab</b>\"\n", 1},
    {"stray keldbquery end tag in any case", "a</KelDbQuery >b", "OP_TEXT 5 line 0 text \"ab\"\n",
     1},
    {"trailing < is output", "abc <", "OP_TEXT 5 line 0 text \"abc <\"\n", 1},
    {"trailing </ stops the compile", "abc </", "", 0},
    {"empty text", "", "", 1},
    {"blanks only", " \n\t", "OP_TEXT 5 line 0 text \" \\n\\t\"\n", 1},
    {"less-than followed by a blank and a word", "a < b", "OP_TEXT 5 line 0 text \"a < b\"\n", 1},
};

// The parameter is the hash mode handed to parseText. The table itself is not parameterised.
class DispatcherCases : public ::testing::TestWithParam<int> {};

}  // namespace

// All rows run inside one test per hash mode, so a failure shows as this test plus the
// SCOPED_TRACE name of the failing row.
TEST_P(DispatcherCases, TextAroundTagsIsKeptCharacterForCharacter) {
    for (const DispatchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseText(c.text, GetParam());
        EXPECT_EQ(parsed->result, c.result);
        EXPECT_EQ(parsed->dump(), c.dump);
    }
}

// Hash mode 0 and hash mode 1 give the two instances of the table test.
INSTANTIATE_TEST_SUITE_P(HashModes, DispatcherCases, ::testing::Values(0, 1));

// Each user tag adds one to headerStatementCount, so two tags give 2, and neither one sets failed.
TEST(Dispatcher, UserTagCountsAsHeaderStatement) {
    auto parsed = parseText("<kel_Show a=1>\n<kel_Other>", 0);
    EXPECT_EQ(parsed->result, 1);
    EXPECT_EQ(parsed->context.headerStatementCount, 2);
    EXPECT_EQ(parsed->context.failed, 0);
}

TEST(Dispatcher, HeaderTagsCountOnlyWhenTheyCompile) {
    struct HeaderCase {
        const char* text;
        int count;
    };
    // A tag counts only when it compiles and may write a header. kelset and kelbeep give 0, and a
    // tag cut off by the end of the text gives 0.
    const HeaderCase cases[] = {
        {"<kelinclude script=\"a.kls\">", 1},
        {"<kelcookie name=a value=b><kelHeader Name=x Value=y>", 2},
        {"<kelset x = 1><kelbeep>", 0},
        {"<kelClient Name=\"c\">", 1},               // no Action: may write a header
        {"<kelClient Name=\"c\" Action=\"x\">", 0},  // Action: does not
        {"<kelsavehtml File=\"f\">body</kelsavehtml>", 1},
        {"<kelinclude script=\"a.kls\"", 0},  // the text ends inside the tag
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseText(c.text, 0);
        EXPECT_EQ(parsed->context.headerStatementCount, c.count);
    }
}

TEST(Dispatcher, TagNamesMatchWithoutRegardToCase) {
    auto parsed = parseText("<KELBEEP><KelBeep><kelbeep>", 0);
    EXPECT_EQ(opcodesOf(parsed->list()), (std::vector<int>{OP_BEEP, OP_BEEP, OP_BEEP}));
}

TEST(Dispatcher, InstructionsCarryTheDisplayLineOfTheirTag) {
    auto parsed = parseText("line1\n\n<kelbeep>x\n<kelsleep Seconds=1>", 0);
    const Instruction* beep = parsed->list()->next;
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(beep->opcode, OP_BEEP);
    EXPECT_EQ(beep->line, 3);
    // Text is emitted when the next tag is met, with that tag's line.
    EXPECT_EQ(beep->next->line, 4);
    EXPECT_EQ(beep->next->next->line, 4);
}

// The source given to parseBlock has the comment already removed. The comment recorded at offset 0
// adds its newlineCount to the line of every tag after it, so the beep shows the line it has in
// the file as written.
TEST(Dispatcher, RemovedCommentsCountInTheDisplayLine) {
    ParsedText parsed;
    RemovedComment comment;
    comment.offset = 0;
    comment.text = "<!--- one\ntwo --->\n";
    comment.newlineCount = 2;
    parsed.context.removedComments.push_back(comment);
    char source[] = "a\n<kelbeep>";
    ScriptLexer lexer;
    EXPECT_EQ(parseBlock(parsed.context, lexer, source, 0), 1);
    ASSERT_NE(parsed.list()->next, nullptr);
    EXPECT_EQ(parsed.list()->next->line, 4);  // raw line 1, two comment lines before it
}

// After nextToken reads "<" from "<x", checkTagEnd returns 2 and sets the lexer back to position
// 0, giving the less-than back to be read again. The token ">" returns 1, and any other token
// returns 0, ">>" included.
TEST(Dispatcher, CheckTagEndGivesBackALessThan) {
    CompileContext context;
    char source[] = "<x";
    ScriptLexer lexer;
    vxstring token;
    nextToken(lexer, source, token);
    EXPECT_EQ(checkTagEnd(context, lexer, source, token), 2);
    EXPECT_EQ(lexer.position, 0);
    EXPECT_EQ(checkTagEnd(context, lexer, source, ">"), 1);
    EXPECT_EQ(checkTagEnd(context, lexer, source, "a"), 0);
    EXPECT_EQ(checkTagEnd(context, lexer, source, ">>"), 0);
}

// The lexer starts just past the start tag's ">" with hashMode -1. A nested opening of the same
// tag is reported, which makes failed 1, but the search still returns 1. The end offset points at
// the blanks before the end tag, and the lexer is left just after that tag's ">".
TEST(Dispatcher, FindBlockEndReportsNestingAndTrimsTheEndTagIndentation) {
    auto parsed = std::make_unique<ParsedText>();
    std::string text =
        ">body\n<KelDbProcedure x>inner</KelDbProcedure>\n  </kelDbProcedure>\nafter";
    parsed->source.assign(text.begin(), text.end());
    parsed->source.push_back('\0');
    ScriptLexer lexer;
    lexer.hashMode = -1;
    vxstring token;
    nextToken(lexer, parsed->source.data(), token);  // the start tag's ">"
    int end = -1;
    TagParse parse{parsed->context, lexer, parsed->source.data(), "KelDbProcedure", 0, 0, 0, 0};
    ASSERT_EQ(findBlockEnd(parse, end), 1);
    EXPECT_EQ(end, static_cast<int>(text.find("  </kelDbProcedure>")));
    EXPECT_EQ(parsed->context.failed, 1);  // the nested opening was reported
    EXPECT_EQ(std::string(parsed->source.data() + lexer.position), "\nafter");

    // The end of the text before the end tag: 0, no message.
    CompileContext quiet;
    // Text that ends before any end tag returns 0 without a message, so failed stays 0.
    char unterminated[] = ">body <b>";
    ScriptLexer other;
    EXPECT_EQ(findBlockEnd(TagParse{quiet, other, unterminated, "kelSoapCall", 0, 0, 0, 0}, end),
              0);
    EXPECT_EQ(quiet.failed, 0);
}

// The attribute compile helpers every tag parser uses.
TEST(AttributeHelpers, ValueAttributes) {
    // `chain` holds the exprChainText form of the compiled value, or "<refused>" when
    // compileValueAttr returns 0.
    struct ValueCase {
        const char* text;
        const char* chain;  // "<refused>" when it does not compile
    };
    // Bare text compiles to a string and number text to a number. In quoted text each #...# joins
    // with OPR_CONCAT, and an empty value, quoted or not, gives an empty string.
    const ValueCase cases[] = {
        {"abc", "str \"abc\""},
        {"12.5", "num 12.5"},
        {"\"abc\"", "str \"abc\""},
        {"\"a#x#b\"", "str \"a\", var x, OPR_CONCAT, str \"b\", OPR_CONCAT"},
        {"#x#", "var x"},
        {"", "str \"\""},
        {"\"\"", "str \"\""},
        {"#(#", "<refused>"},
    };
    CompileContext context;
    for (const ValueCase& c : cases) {
        ExprNode* chain = nullptr;
        int ok = compileValueAttr(context, c.text, chain);
        EXPECT_EQ(ok ? exprChainText(chain) : std::string("<refused>"), c.chain) << c.text;
        // A chain exists exactly when the compile succeeds, so a refused value leaves nothing to
        // free.
        EXPECT_EQ(ok != 0, chain != nullptr) << c.text;
        freeExprChain(chain);
    }
}

// compileNameAttr refuses an expression such as "a+b", takes a quoted name as one literal node
// without its quotes, and compiles a #...# name as an expression. compileLiteralText keeps its
// text exactly as written, hashes included.
TEST(AttributeHelpers, NameVariableAndLiteralAttributes) {
    CompileContext context;
    ExprNode* chain = nullptr;
    EXPECT_EQ(compileNameAttr(context, "a+b", chain), 0);
    EXPECT_EQ(chain, nullptr);
    ASSERT_EQ(compileNameAttr(context, "\"counter\"", chain), 1);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->next, nullptr);
    EXPECT_EQ(chain->operandKind, OPERAND_LITERAL);
    EXPECT_EQ(std::string(chain->text), "counter");
    freeExprChain(chain);
    ASSERT_EQ(compileNameAttr(context, "#n#", chain), 1);  // computed name: an expression
    EXPECT_EQ(exprChainText(chain), "var n");
    freeExprChain(chain);

    ASSERT_EQ(compileVariable(context, "#x", chain), 1);
    EXPECT_EQ(exprChainText(chain), "var x");
    freeExprChain(chain);

    ASSERT_EQ(compileLiteralText(context, "#x#", chain), 1);  // exactly the text
    EXPECT_EQ(exprChainText(chain), "str \"#x#\"");
    freeExprChain(chain);
    ASSERT_EQ(compileLiteralText(context, "12", chain), 1);
    EXPECT_EQ(exprChainText(chain), "str \"12\"");
    freeExprChain(chain);

    // An empty expression still takes a pending slot: pendingSlotCount becomes 1 with a null
    // entry.
    EXPECT_EQ(compileSingleExpr(context, ""), 1);
    EXPECT_EQ(context.pendingSlotCount, 1);
    EXPECT_EQ(context.pendingSlots[0], nullptr);
    // The failed compile returns 0, and the first pending slot is still null afterwards.
    EXPECT_EQ(compileSingleExpr(context, "#(#"), 0);
    EXPECT_EQ(context.pendingSlots[0], nullptr);
}

}  // namespace dispatcher_test
