/*
 * Tests the script lexer, mostly through tables. tokens() drives one of four readers over a text
 * until TOK_END and renders each token as "code text". The parameterized suites cover words,
 * numbers, operators and #segments in hash modes -1, 0 and 1, and quoted strings through the value
 * readers. The direct tests check the lexer's position, line, tokenStart, tokenLine and
 * leadingSpace fields. They also cover stepping single characters back and forth, saving and
 * restoring state, skipping the rest of a line, the text classifiers and the comparison spellings.
 * The last test checks that the trial compile inside a segment leaves the scanning lexer's
 * expression state alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_compiler.h"
#include "server/compiler/script_lexer.h"
#include "tests/compiler/compile_helpers.h"

namespace script_lexer_test {

namespace {

// Chooses which lexer entry tokens() calls. The KEEP readers pass 1 as the third argument:
// readValue then returns a string with its quotes ("\"a\"\"b\"" rather than a"").
enum Reader { NEXT_TOKEN, READ_VALUE, READ_VALUE_KEEP, READ_SIGNED_KEEP };

// Every token of the text as "code text", joined by " | ", up to the end
// code; a text that reads as the end at once gives "".
std::string tokens(const char* text, int hashMode, Reader reader = NEXT_TOKEN) {
    // Each call starts from a fresh lexer, so position, line and white space start at zero and
    // only the hash mode is set.
    ScriptLexer lexer;
    lexer.hashMode = hashMode;
    std::string all;
    vxstring out;
    // The guard of 100 rounds stops a reader that never reaches TOK_END from hanging the test.
    for (int guard = 0; guard < 100; ++guard) {
        int code = reader == NEXT_TOKEN        ? nextToken(lexer, text, out)
                   : reader == READ_VALUE      ? readValue(lexer, text, 0, out)
                   : reader == READ_VALUE_KEEP ? readValue(lexer, text, 1, out)
                                               : readSignedValue(lexer, text, 1, out);
        // The end code itself is never recorded. A text that ends mid-token, such as "\"abc",
        // gives "" even though out holds the partial text.
        if (code == TOK_END) {
            break;
        }
        if (!all.empty()) {
            all += " | ";
        }
        // The code is printed as its raw number, which is why the tables spell out numeric codes.
        all += std::to_string(code) + " " + static_cast<const char*>(out);
    }
    return all;
}

struct TokenCase {
    const char* text;
    int hashMode;
    const char* expected;
};

// gtest uses this to print a failing parameter. Adding 1 turns hash modes -1, 0 and 1 into mode0,
// mode1 and mode2.
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << caseLabel(c.text) << "_mode" << c.hashMode + 1;
}

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

// Each row's whole token rendering is compared as one string, so any change in codes, splits or
// order fails the row.
TEST_P(TokenTable, CutsTheTextIntoTokens) {
    const TokenCase& c = GetParam();
    EXPECT_EQ(tokens(c.text, c.hashMode), c.expected)
        << "text: " << c.text << " hash mode " << c.hashMode;
}

// "a.b" splits the same way in every hash mode. and/AND/&&, or/||, and not each share a code
// regardless of case. A word that starts with "_", or contains "$", "`", a control byte or a byte
// of 128 or more, gets a different code from a plain name. Spaces, tabs, \r and \n all separate
// tokens.
INSTANTIATE_TEST_SUITE_P(
    Words, TokenTable,
    ::testing::Values(
        TokenCase{"a.b", -1, "116 a | 126 . | 116 b"}, TokenCase{"a.b", 0, "116 a | 126 . | 116 b"},
        TokenCase{"a.b", 1, "116 a | 126 . | 116 b"}, TokenCase{"a1 b_2", 0, "116 a1 | 116 b_2"},
        TokenCase{"and", 0, "106 and"}, TokenCase{"AND", 0, "106 AND"},
        TokenCase{"&&", 0, "106 &&"}, TokenCase{"Or", 0, "107 Or"}, TokenCase{"||", 0, "107 ||"},
        TokenCase{"not", 0, "108 not"}, TokenCase{"_x", 0, "-1 _x"}, TokenCase{"$x", 0, "-1 $x"},
        TokenCase{"a$b", 0, "-1 a$b"}, TokenCase{"`q", 0, "-1 `q"},
        TokenCase{"a\x01"
                  "b",
                  0,
                  "-1 a\x01"
                  "b"},
        // A byte of 128 or more is a word character wherever it stands.
        TokenCase{"caf\xE9s x", 0, "-1 caf\xE9s | 116 x"},
        TokenCase{"\xE9t\xE9", 0, "-1 \xE9t\xE9"},
        TokenCase{"  spaced\t\r\nout ", 0, "116 spaced | 116 out"}));

// A number takes an exponent only when digits follow it ("1e" gives 1 then e; "1e+" gives 1, e,
// +). A second dot starts a new number ("1.2.3" gives 1.2 then .3). ".e5" is a dot followed by a
// name. The minus in "x-1" is a token of its own.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TokenTable,
    ::testing::Values(
        TokenCase{".5", 0, "118 .5"}, TokenCase{"5.", 0, "118 5."},
        TokenCase{"x-1", 0, "116 x | 128 - | 118 1"}, TokenCase{"1e5", 0, "118 1e5"},
        TokenCase{"1E-3", 0, "118 1E-3"}, TokenCase{"2.5e+7", 0, "118 2.5e+7"},
        TokenCase{"1e", 0, "118 1 | 116 e"}, TokenCase{"1e+", 0, "118 1 | 116 e | 130 +"},
        TokenCase{"1e+x", 0, "118 1 | 116 e | 130 + | 116 x"},
        TokenCase{"12abc", 0, "118 12 | 116 abc"}, TokenCase{"1.2.3", 0, "118 1.2 | 118 .3"},
        TokenCase{".5.3", 0, "118 .5 | 118 .3"}, TokenCase{".e5", 0, "126 . | 116 e5"},
        TokenCase{".5e2x", 0, "118 .5e2 | 116 x"}));

// The lexer takes the longest spelling it knows ("!=$" over "!="), but "==" comes out as two "="
// tokens. "::" is one token and a single ":" is another. nextToken returns quotes as
// single-character tokens; strings come out whole only from the value readers.
INSTANTIATE_TEST_SUITE_P(
    Operators, TokenTable,
    ::testing::Values(
        TokenCase{"!=$", 0, "110 !=$"}, TokenCase{"!=", 0, "110 !="}, TokenCase{"!?", 0, "114 !?"},
        TokenCase{"!x", 0, "126 ! | 116 x"}, TokenCase{"=$", 0, "114 =$"},
        TokenCase{"==", 0, "114 = | 114 ="},
        TokenCase{"% * / ^", 0, "114 % | 114 * | 114 / | 114 ^"},
        TokenCase{"+-", 0, "130 + | 128 -"}, TokenCase{"::", 0, "112 ::"},
        TokenCase{": & |", 0, "126 : | 126 & | 126 |"},
        TokenCase{"(a,b)", 0, "126 ( | 116 a | 126 , | 116 b | 126 )"},
        TokenCase{"\"x\" 'y'", 0, "126 \" | 116 x | 126 \" | 126 ' | 116 y | 126 '"},
        TokenCase{"<kelset x=1>", 0, "126 < | 116 kelset | 116 x | 114 = | 118 1 | 126 >"},
        TokenCase{";?@[\\]{}~", 0,
                  "126 ; | 126 ? | 126 @ | 126 [ | 126 \\ | 126 ] | 126 { | 126 } | 126 ~"}));

// Hash mode -1 has no segments, so "#" is an ordinary character. Modes 0 and 1 read "#x#" as one
// token. Inside a segment, "##" closes it only if the text before it compiles ("a" does).
// Otherwise the pair is text: mode 1 collapses it to "#" and mode 0 keeps both. A segment that is
// never closed ends the scan ("x #abc" yields only x).
INSTANTIATE_TEST_SUITE_P(
    Segments, TokenTable,
    ::testing::Values(
        TokenCase{"#x#", -1, "126 # | 116 x | 126 #"}, TokenCase{"#x#", 0, "132 #x#"},
        TokenCase{"#x#", 1, "132 #x#"}, TokenCase{"##", 1, "126 #"}, TokenCase{"##", 0, "126 ##"},
        TokenCase{"##", -1, "126 # | 126 #"},
        // "a" compiles, so the pair ends the first segment.
        TokenCase{"#a##b#", 0, "132 #a# | 132 #b#"}, TokenCase{"#a##b#", 1, "132 #a# | 132 #b#"},
        // 'f(1,' does not compile: the pair is text inside the segment.
        TokenCase{"#f(1,##)#", 1, "132 #f(1,#)#"}, TokenCase{"#f(1,##)#", 0, "132 #f(1,##)#"},
        TokenCase{"#a \"b\"\nc#", 0, "132 #a \"b\"\nc#"}, TokenCase{"x #abc", 0, "116 x"},
        TokenCase{"a#b#c", 0, "116 a | 132 #b# | 116 c"}));

struct ValueCase {
    const char* text;
    int hashMode;
    Reader reader;
    const char* expected;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << caseLabel(c.text) << "_mode" << c.hashMode + 1;
}

class ValueTable : public ::testing::TestWithParam<ValueCase> {};

// Runs the table's chosen reader, mainly to check that readValue returns a quoted string as one
// token.
TEST_P(ValueTable, ReadsQuotedStringsWhole) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(tokens(c.text, c.hashMode, c.reader), c.expected) << "text: " << c.text;
}

// A doubled quote stays inside the string, and readValue without keep strips only the outer
// quotes. A space between two quotes makes two strings. A "#...#" segment shields the quotes
// inside it, but an unclosed "#" runs to the end in mode 0 while mode -1 reads on. readSignedValue
// joins a sign to the value after it across spaces ("- 5" gives -5); a trailing sign is not
// returned.
INSTANTIATE_TEST_SUITE_P(
    Strings, ValueTable,
    ::testing::Values(ValueCase{"\"a\"\"b\"", 0, READ_VALUE_KEEP, "124 \"a\"\"b\""},
                      ValueCase{"\"a\"\"b\"", 0, READ_VALUE, "124 a\"\"b"},
                      // A quote, white space and another quote: two strings.
                      ValueCase{"\"a\" \"b\"", 0, READ_VALUE_KEEP, "124 \"a\" | 124 \"b\""},
                      ValueCase{"\"it is  so\" x", 0, READ_VALUE, "124 it is  so | 116 x"},
                      ValueCase{"\"\" x", 0, READ_VALUE_KEEP, "124 \"\" | 116 x"},
                      ValueCase{"\"\"\"\"", 0, READ_VALUE_KEEP, "124 \"\"\"\""},
                      // A quote inside a #segment does not end the string.
                      ValueCase{"\"x #a\"b# y\"", 0, READ_VALUE_KEEP, "124 \"x #a\"b# y\""},
                      ValueCase{"\"x #a\"b# y\"", 1, READ_VALUE_KEEP, "124 \"x #a\"b# y\""},
                      // Without a closing "#" the segment runs past the quote: the end.
                      ValueCase{"\"a#b\" c", 0, READ_VALUE_KEEP, ""},
                      ValueCase{"\"a#b\" c", -1, READ_VALUE_KEEP, "124 \"a#b\" | 116 c"},
                      ValueCase{"\"a##b\"", 0, READ_VALUE_KEEP, "124 \"a##b\""},
                      ValueCase{"\"a##b\"", 1, READ_VALUE_KEEP, "124 \"a#b\""},
                      ValueCase{"\"abc", 0, READ_VALUE_KEEP, ""},
                      ValueCase{"x \"y\"", 0, NEXT_TOKEN, "116 x | 126 \" | 116 y | 126 \""},
                      ValueCase{"- 5", 0, READ_SIGNED_KEEP, "118 -5"},
                      ValueCase{"-x", 0, READ_SIGNED_KEEP, "116 -x"},
                      ValueCase{"+ \"a\"", 0, READ_SIGNED_KEEP, "124 +\"a\""},
                      ValueCase{"5 -", 0, READ_SIGNED_KEEP, "118 5"}));

// On TOK_END, out keeps what was read so far: the unclosed segment "#abc", or a lone "-" with no
// value after it. A null source also yields TOK_END and leaves position at 0.
TEST(ScriptLexer, EndCodesKeepWhatWasRead) {
    ScriptLexer lexer;
    vxstring out;
    EXPECT_EQ(nextToken(lexer, "#abc", out), TOK_END);
    EXPECT_STREQ(out, "#abc");  // the partial segment stays in out

    ScriptLexer signedLexer;
    EXPECT_EQ(readSignedValue(signedLexer, "  -  ", 1, out), TOK_END);
    EXPECT_STREQ(out, "-");

    ScriptLexer nullSource;
    EXPECT_EQ(nextToken(nullSource, nullptr, out), TOK_END);
    EXPECT_EQ(nullSource.position, 0);
}

// After the closing quote, readValue looks past the white space for another quote and gives that
// look-ahead back. Position is 3 and line is 0, even though a line feed was seen.
TEST(ScriptLexer, StringLookAheadIsGivenBack) {
    const char* text = "\"a\" \n b";
    ScriptLexer lexer;
    vxstring out;
    ASSERT_EQ(readValue(lexer, text, 1, out), TOK_STRING);
    EXPECT_EQ(lexer.position, 3);
    EXPECT_EQ(lexer.line, 0);
    EXPECT_EQ(nextToken(lexer, text, out), TOK_IDENT);
    EXPECT_STREQ(out, "b");
    EXPECT_STREQ(lexer.leadingSpace, " \n ");
    EXPECT_EQ(lexer.line, 1);
    EXPECT_EQ(lexer.tokenStart, 3);
    EXPECT_EQ(lexer.tokenLine, 0);
}

// Only \n advances the line count. A bare \r does not, and line feeds inside segments and strings
// do.
TEST(ScriptLexer, LinesCountLineFeedsOnly) {
    struct {
        const char* text;
        int lines;
    } cases[] = {
        {"a\rb\rc\r", 0}, {"a\nb\nc", 2}, {"a\r\nb\r\n", 2}, {"#x\ny#\n", 2}, {"\"a\nb\" \n", 2}};
    for (const auto& c : cases) {
        ScriptLexer lexer;
        vxstring out;
        while (readValue(lexer, c.text, 1, out) != TOK_END) {
        }
        EXPECT_EQ(lexer.line, c.lines) << c.text;
    }
}

// Words, white space and segments far longer than a token string's spare
// room come out whole, with the line feeds inside them counted.
TEST(ScriptLexer, LongRunsComeOutWhole) {
    // The run lengths go far past a token string's spare room, so they test that text is appended
    // whole instead of being cut off.
    const std::string word(1000, 'w');
    const std::string space = std::string(300, ' ') + "\n\t\n" + std::string(300, '\t');
    const std::string segment = "#" + std::string(700, 'a') + "\n" + std::string(700, 'b') + "#";
    const std::string text = word + space + segment + space + "12345678901234567890e+123";
    ScriptLexer lexer;
    vxstring out;
    ASSERT_EQ(nextToken(lexer, text.c_str(), out), TOK_IDENT);
    EXPECT_EQ(std::string(out), word);
    ASSERT_EQ(nextToken(lexer, text.c_str(), out), TOK_HASH);
    EXPECT_EQ(std::string(out), segment);
    EXPECT_EQ(std::string(lexer.leadingSpace), space);
    // The word has no line feeds, the first white space adds 2 and the segment adds 1, which makes
    // 3.
    EXPECT_EQ(lexer.line, 3);
    ASSERT_EQ(nextToken(lexer, text.c_str(), out), TOK_NUMBER);
    EXPECT_STREQ(out, "12345678901234567890e+123");
    EXPECT_EQ(std::string(lexer.leadingSpace), space);
    EXPECT_EQ(lexer.tokenLine, 3);
    EXPECT_EQ(lexer.line, 5);
    EXPECT_EQ(lexer.position, static_cast<int>(text.size()));
}

// The first token has no white space before it, so leadingSpace is empty. The second keeps "
// \t\r\n " exactly, \r included, starting at offset 1.
TEST(ScriptLexer, LeadingSpaceIsKeptAsItStood) {
    ScriptLexer lexer;
    vxstring out;
    const char* text = "a \t\r\n b";
    nextToken(lexer, text, out);
    EXPECT_STREQ(lexer.leadingSpace, "");
    nextToken(lexer, text, out);
    EXPECT_STREQ(lexer.leadingSpace, " \t\r\n ");
    EXPECT_EQ(lexer.tokenStart, 1);
    EXPECT_EQ(nextToken(lexer, text, out), TOK_END);
}

TEST(ScriptLexer, CharactersGoBackAndForth) {
    const char* text = "a\nb";
    ScriptLexer lexer;
    EXPECT_EQ(lexerNextChar(lexer, text), 'a');
    EXPECT_EQ(lexerNextChar(lexer, text), '\n');
    EXPECT_EQ(lexer.line, 1);
    EXPECT_EQ(lexerNextChar(lexer, text), 'b');
    EXPECT_EQ(lexerNextChar(lexer, text), 0);
    EXPECT_EQ(lexer.position, 3);  // stays on the NUL
    lexerUngetChar(lexer, text, 0);
    EXPECT_EQ(lexer.position, 3);
    unreadText(lexer, text, "\nb");
    EXPECT_EQ(lexer.position, 1);
    EXPECT_EQ(lexer.line, 0);
    setLexerPos(lexer, 0);
    lexerUngetChar(lexer, text, 'x');
    EXPECT_EQ(getLexerPos(lexer), 0);

    // Bytes come back as unsigned values.
    ScriptLexer high;
    // 0xE9 comes back as 233, not as a negative signed char.
    EXPECT_EQ(lexerNextChar(high, "\xE9"), 0xE9);
}

TEST(ScriptLexer, StateIsSavedAndRestored) {
    const char* text = "one\ntwo three";
    ScriptLexer lexer;
    vxstring out;
    nextToken(lexer, text, out);
    LexerState saved;
    saveLexerState(lexer, saved);
    nextToken(lexer, text, out);
    nextToken(lexer, text, out);
    restoreLexerState(lexer, saved);
    EXPECT_EQ(nextToken(lexer, text, out), TOK_IDENT);
    EXPECT_STREQ(out, "two");
    EXPECT_EQ(lexer.line, 1);
    EXPECT_EQ(lexer.tokenLine, 0);
}

// The lexer moves only when nothing but white space is left before a line end. "  x" and a
// line-end-free "   " stay at 0. \r\n counts as one line end, but with keepLineEnd 1 the lexer
// stops before it (position 2). Here a lone "\r" does raise the line to 1.
TEST(ScriptLexer, SkipRestOfLine) {
    struct {
        const char* text;
        int keepLineEnd;
        int position;
        int line;
    } cases[] = {
        {"  \r\nnext", 0, 4, 1}, {"  \r\nnext", 1, 2, 0}, {"  x", 0, 0, 0},
        {"  x", 1, 0, 0},        {"\nx", 0, 1, 1},        {"\rx", 0, 1, 1},
        {" \t\n", 0, 3, 1},      {"", 0, 0, 0},           {"   ", 0, 0, 0},
    };
    for (const auto& c : cases) {
        ScriptLexer lexer;
        lexer.keepLineEnd = c.keepLineEnd;
        skipRestOfLine(lexer, c.text);
        EXPECT_EQ(lexer.position, c.position) << '"' << c.text << "\" keep " << c.keepLineEnd;
        EXPECT_EQ(lexer.line, c.line) << '"' << c.text << "\" keep " << c.keepLineEnd;
    }
}

// Returns 1 for integers and 2 for decimal or exponent forms, signs allowed; anything else is 0.
// That includes hex, surrounding spaces, a dangling "e", two dots or two exponents, and null.
TEST(ScriptLexer, ClassifyNumber) {
    struct {
        const char* text;
        int kind;
    } cases[] = {
        {"12", 1},   {"-12", 1},    {"+7", 1},      {"1.5", 2},   {".5", 2},    {"5.", 2},
        {"1e5", 2},  {"1.5E-3", 2}, {"-2.5e+7", 2}, {"1.2.3", 0}, {"1e", 0},    {"e5", 0},
        {".", 0},    {"0x10", 0},   {"-", 0},       {"", 0},      {"1e5.0", 0}, {"..5", 0},
        {"1.e2", 2}, {" 1", 0},     {"1 ", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyNumber(c.text), c.kind) << '"' << c.text << '"';
    }
    EXPECT_EQ(classifyNumber(nullptr), 0);
}

// Every integer text is also decimal and numeric, and exponent forms are numeric but not decimal.
// An identifier must start with a letter, so "e5" qualifies and "_abc" and "a$" do not.
TEST(ScriptLexer, TextPredicates) {
    struct {
        const char* text;
        int integer, decimal, numeric, quoted, identifier;
    } cases[] = {
        {"12", 1, 1, 1, 0, 0},  {"-12", 1, 1, 1, 0, 0},    {"+", 0, 0, 0, 0, 0},
        {"1.5", 0, 1, 1, 0, 0}, {"1.5.", 0, 0, 0, 0, 0},   {".", 0, 0, 0, 0, 0},
        {"1e5", 0, 0, 1, 0, 0}, {"1.5E-3", 0, 0, 1, 0, 0}, {"1e", 0, 0, 0, 0, 0},
        {"e5", 0, 0, 0, 0, 1},  {"\"x\"", 0, 0, 0, 1, 0},  {"\"\"", 0, 0, 0, 1, 0},
        {"\"", 0, 0, 0, 0, 0},  {"abc_1", 0, 0, 0, 0, 1},  {"_abc", 0, 0, 0, 0, 0},
        {"a$", 0, 0, 0, 0, 0},  {"", 0, 0, 0, 0, 0},       {"A", 0, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isIntegerText(c.text), c.integer) << c.text;
        EXPECT_EQ(isDecimalText(c.text), c.decimal) << c.text;
        EXPECT_EQ(isNumericText(c.text), c.numeric) << c.text;
        EXPECT_EQ(isQuotedText(c.text), c.quoted) << c.text;
        EXPECT_EQ(isIdentifierText(c.text), c.identifier) << c.text;
    }
    // isIdentChar accepts exactly ASCII letters, digits and "_" out of all 256 values; bytes of
    // 128 or more are rejected, although the lexer itself treats them as word characters.
    for (int c = 0; c < 256; ++c) {
        bool expected =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        EXPECT_EQ(isIdentChar(c), expected ? 1 : 0) << c;
    }
}

// Word spellings match in any case, and "contain" and "contains" both work. "==", "<", ">",
// "containss", "e" and the empty text all return 0.
TEST(ScriptLexer, ComparisonSpellings) {
    struct {
        const char* text;
        int code;
    } cases[] = {
        {"=", CMP_EQ},
        {"eq", CMP_EQ},
        {"EQ", CMP_EQ},
        {"=$", CMP_EQS},
        {"eqs", CMP_EQS},
        {"gt", CMP_GT},
        {"Gts", CMP_GTS},
        {"lt", CMP_LT},
        {"lts", CMP_LTS},
        {"!=", CMP_NE},
        {"ne", CMP_NE},
        {"!=$", CMP_NES},
        {"nes", CMP_NES},
        {"gte", CMP_GTE},
        {"gtes", CMP_GTES},
        {"lte", CMP_LTE},
        {"ltes", CMP_LTES},
        {"?", CMP_CONTAINS},
        {"contains", CMP_CONTAINS},
        {"CONTAIN", CMP_CONTAINS},
        {"!?", CMP_NOTCONTAIN},
        {"notcontain", CMP_NOTCONTAIN},
        {"<", 0},
        {">", 0},
        {"==", 0},
        {"", 0},
        {"containss", 0},
        {"e", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(comparisonCodeOf(c.text), c.code) << c.text;
    }
}

// The whole text must match: "andy" is a plain identifier. "_x" and "1a" fall into the word code,
// and an empty text gives 0.
TEST(ScriptLexer, LogicalWordCode) {
    struct {
        const char* text;
        int code;
    } cases[] = {{"", 0},          {"and", TOK_AND}, {"AnD", TOK_AND},
                 {"or", TOK_OR},   {"NOT", TOK_NOT}, {"x1", TOK_IDENT},
                 {"_x", TOK_WORD}, {"1a", TOK_WORD}, {"andy", TOK_IDENT}};
    for (const auto& c : cases) {
        EXPECT_EQ(logicalWordCode(c.text), c.code) << c.text;
    }
}

// The trial compile that decides a "##" inside a segment runs on a lexer of
// its own: the scanning lexer's position, lines, hash mode, white space,
// operator stack and result are as the scan alone leaves them.
TEST(ScriptLexer, SegmentTrialLeavesTheScanningLexerAlone) {
    // For each hash mode, gives the lexer a finished result from "x" and then leaves an open "("
    // and operand "y" on its stack, so that any disturbance from the trial would show.
    for (int hashMode : {0, 1}) {
        ScriptLexer lexer;
        lexer.hashMode = hashMode;
        ASSERT_EQ(parseExpression(lexer, "x"), 1);
        ASSERT_EQ(finishExpression(lexer), 1);
        ExprNode* result = lexer.result;
        ASSERT_EQ(pushExprToken(lexer, "", 0, NODE_OPEN, OPR_OPEN, PREC_PAREN), 1);
        ASSERT_EQ(pushExprToken(lexer, "y", OPERAND_VARIABLE, NODE_OPERAND, 0, PREC_OPERAND), 1);
        ExprNode* top = lexer.stack[1];

        // "a+1" compiles, so the "##" splits into a closing and an opening "#". The first token
        // covers offsets 3 to 7, and position 8 points at the second segment.
        const char* text = " \n #a+1##b#";
        lexer.position = 0;
        vxstring out;
        EXPECT_EQ(nextToken(lexer, text, out), TOK_HASH);
        EXPECT_STREQ(out, "#a+1#");
        EXPECT_EQ(lexer.position, 8);
        EXPECT_EQ(lexer.line, 1);
        EXPECT_EQ(lexer.hashMode, hashMode);
        EXPECT_STREQ(lexer.leadingSpace, " \n ");
        // The stack, the result chain and the failure flag are exactly as they were before the
        // scan.
        EXPECT_EQ(lexer.stackCount, 2);
        EXPECT_EQ(lexer.stack[1], top);
        EXPECT_EQ(lexer.result, result);
        EXPECT_EQ(lexer.result->next, nullptr);
        EXPECT_EQ(lexer.exprFailed, 0);
        EXPECT_EQ(nextToken(lexer, text, out), TOK_HASH);
        EXPECT_STREQ(out, "#b#");
        finishExpression(lexer);  // the open "(" makes it malformed: freed, nothing appended
        // After finishing, the stack is empty, and the result still points at the chain from "x".
        EXPECT_EQ(lexer.stackCount, 0);
        EXPECT_EQ(lexer.result, result);
    }
}

}  // namespace

}  // namespace script_lexer_test
