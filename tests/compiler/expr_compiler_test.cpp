/*
 * Checks the expression compiler, which turns expression text into a postfix chain of ExprNode
 * links. Most cases go through dumpExpr, which prints the chain as text or gives "<refused>" when
 * compiling fails. Others use compileChain to check node fields, and each test frees what it
 * compiled with freeExprChain. Further tests drive the lower entry points directly on a
 * ScriptLexer: pushExprToken, parseExpression, finishExpression, the path builders and the
 * argument and subscript collectors. The nesting and length limits are tested on a thread whose
 * stack is the size a worker gets.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/compiler/builtin_ids.h"
#include "server/compiler/expr_codes.h"
#include "server/compiler/expr_compiler.h"
#include "tests/compiler/compile_helpers.h"

namespace expr_compiler_test {

namespace {

// One table row: the source text and its expected dump, which lists the nodes in postfix order
// joined by ", ".
struct DumpCase {
    const char* text;
    const char* expected;  // "<refused>" for a syntax error
};

// Googletest calls this to name a failing parameter, so a failure shows caseLabel of the text
// rather than the raw bytes of the struct.
void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << caseLabel(c.text);
}

class ExpressionDump : public ::testing::TestWithParam<DumpCase> {};

// Each instantiation below adds its rows to this one test, under the suite prefix given as its
// first argument.
TEST_P(ExpressionDump, CompilesToThePostfixChain) {
    const DumpCase& c = GetParam();
    EXPECT_EQ(dumpExpr(c.text), c.expected) << "text: " << c.text;
}

// Each row fixes a grouping. "2^3^2" shows that ^ groups to the left: 2^3 is computed first.
// "-2^2" shows that negation binds looser than ^. "a & b = c" shows that concatenation binds
// tighter than comparison. "a = b = c" groups to the left as well, and "mod", "%" and "?" are
// alternate spellings of OPR_MOD and CMP_CONTAINS.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ExpressionDump,
    ::testing::Values(
        DumpCase{"a + b * c", "var a, var b, var c, OPR_MUL, OPR_ADD"},
        DumpCase{"(a + b) * c", "var a, var b, OPR_ADD, var c, OPR_MUL"},
        DumpCase{"a - b - c", "var a, var b, OPR_SUB, var c, OPR_SUB"},
        DumpCase{"a / b % c mod d", "var a, var b, OPR_DIV, var c, OPR_MOD, var d, OPR_MOD"},
        DumpCase{"2^3^2", "num 2, num 3, OPR_POW, num 2, OPR_POW"},
        DumpCase{"-2^2", "num 2, num 2, OPR_POW, OPR_NEG"},
        DumpCase{"a ^ -b", "var a, var b, OPR_NEG, OPR_POW"},
        DumpCase{"+a * b", "var a, OPR_PLUS, var b, OPR_MUL"},
        DumpCase{"a & b = c", "var a, var b, OPR_CONCAT, var c, CMP_EQ"},
        DumpCase{"a = b & c", "var a, var b, var c, OPR_CONCAT, CMP_EQ"},
        DumpCase{"a OR b AND c", "var a, var b, var c, OPR_AND, OPR_OR"},
        DumpCase{"a || b && !c", "var a, var b, var c, OPR_NOT, OPR_AND, OPR_OR"},
        DumpCase{"NOT a = b AND c", "var a, var b, CMP_EQ, OPR_NOT, var c, OPR_AND"},
        DumpCase{"a = 1 or b gte 2", "var a, num 1, CMP_EQ, var b, num 2, CMP_GTE, OPR_OR"},
        DumpCase{"a = b = c", "var a, var b, CMP_EQ, var c, CMP_EQ"},
        DumpCase{"(x) mod 2 = 0", "var x, num 2, OPR_MOD, num 0, CMP_EQ"},
        DumpCase{"(a + b) * 2 = c", "var a, var b, OPR_ADD, num 2, OPR_MUL, var c, CMP_EQ"},
        DumpCase{"((a))", "var a"}, DumpCase{"a contains \"x\"", "var a, str \"x\", CMP_CONTAINS"},
        DumpCase{"a !? b", "var a, var b, CMP_NOTCONTAIN"},
        DumpCase{"a != b", "var a, var b, CMP_NE"}, DumpCase{"a =$ b", "var a, var b, CMP_EQS"},
        DumpCase{"a ? b", "var a, var b, CMP_CONTAINS"}));

// An inline if must be written with parentheses and exactly three comma-separated arguments, and
// its keyword is matched in any case. It compiles to the three operand chains followed by OPR_IIF,
// and it nests as an ordinary operand.
INSTANTIATE_TEST_SUITE_P(
    InlineIf, ExpressionDump,
    ::testing::Values(DumpCase{"if(x gt 1, y, z)", "var x, num 1, CMP_GT, var y, var z, OPR_IIF"},
                      DumpCase{"IF(a, b + 1, c) + 1",
                               "var a, var b, num 1, OPR_ADD, var c, OPR_IIF, num 1, OPR_ADD"},
                      DumpCase{"1 + if(a, b, c)", "num 1, var a, var b, var c, OPR_IIF, OPR_ADD"},
                      DumpCase{"if(a, if(b, c, d), e)",
                               "var a, var b, var c, var d, OPR_IIF, var e, OPR_IIF"},
                      DumpCase{"if(a, b)", "<refused>"}, DumpCase{"if(a b c)", "<refused>"},
                      DumpCase{"if a, b, c", "<refused>"}, DumpCase{"if(a, b, c", "<refused>"}));

// Numbers keep their source spelling in the dump ("1e3", ".5"). A doubled quote inside a string
// stands for one quote. A comma inside a string does not split anything.
INSTANTIATE_TEST_SUITE_P(
    Literals, ExpressionDump,
    ::testing::Values(DumpCase{"7", "num 7"}, DumpCase{"1e3", "num 1e3"}, DumpCase{".5", "num .5"},
                      DumpCase{"\"a\"\"b\"", "str \"a\\\"b\""}, DumpCase{"\"\"", "str \"\""},
                      DumpCase{"\"a, b\" & c", "str \"a, b\", var c, OPR_CONCAT"},
                      // The apostrophe is no string quote.
                      DumpCase{"'a'", "<refused>"}));

// A built-in name is matched in any case and resolved to its id, while the dump keeps the spelling
// as written. Empty parentheses give one null argument, and an empty trailing argument also gives
// null. Arguments are joined by "; ". A method called on a path gets 0 unless its name is known
// ("gettext" 5, "At" 50). An unknown bare function name is refused.
INSTANTIATE_TEST_SUITE_P(
    Calls, ExpressionDump,
    ::testing::Values(
        DumpCase{"Len(s)", "call Len#25(var s)"}, DumpCase{"len( s )", "call len#25(var s)"},
        DumpCase{"Len()", "call Len#25(null)"},
        DumpCase{"Mid(s, 1, n + 1)", "call Mid#29(var s; num 1; var n, num 1, OPR_ADD)"},
        DumpCase{"Left(s,)", "call Left#27(var s; null)"},
        DumpCase{"Len(Trim(s)) + 1", "call Len#25(call Trim#40(var s)), num 1, OPR_ADD"},
        DumpCase{"Len(\"a,b)\")", "call Len#25(str \"a,b)\")"},
        DumpCase{"Max((a), (b + 1))", "call Max#162(var a; var b, num 1, OPR_ADD)"},
        DumpCase{"obj.Foo(1)", "call obj.Foo#0(num 1)"},
        DumpCase{"node.gettext()", "call node.gettext#5(null)"},
        DumpCase{"list.At(2)", "call list.At#50(num 2)"},
        DumpCase{"obj.m(out y, inout z, in w, )",
                 "call obj.m#0(out: var y; inout: var z; var w; null)"},
        // Pass words are read for methods outside both tables only.
        DumpCase{"Len(out s)", "<refused>"},
        DumpCase{"obj.list(1).name", "var obj.list(num 1).name"}, DumpCase{"Foo(1)", "<refused>"},
        DumpCase{"Len(s", "<refused>"}, DumpCase{"Len(1 2)", "<refused>"}));

// A client member name is upper-cased ("abc" becomes "ABC"). A scope word such as shared is
// lower-cased only when it comes first in the path. "form" and "url" take one member only, as
// PathGrowthRule shows. Subscripts can be empty or can nest.
INSTANTIATE_TEST_SUITE_P(
    Variables, ExpressionDump,
    ::testing::Values(
        DumpCase{"form.name", "var form.name"}, DumpCase{"client.abc", "var client.ABC"},
        DumpCase{"shared.x", "var shared.x"}, DumpCase{"Caller.x", "var Caller.x"},
        DumpCase{"SHARED.a.b", "var shared.a.b"}, DumpCase{"a.shared.x", "var a.shared.x"},
        DumpCase{"a.b.c", "var a.b.c"}, DumpCase{"Param.a.b", "var Param.a.b"},
        DumpCase{"error.a.b", "var error.a.b"}, DumpCase{"x[]", "var x[]"},
        DumpCase{"x[i+1]", "var x[var i, num 1, OPR_ADD]"},
        DumpCase{"x[a[1]]", "var x[var a[num 1]]"}, DumpCase{"a[1].b", "var a[num 1].b"},
        DumpCase{"ns:tag", "var ns:tag"}, DumpCase{"$x", "var $x"},
        DumpCase{"form.a.b", "<refused>"}, DumpCase{"url.a.b", "<refused>"},
        DumpCase{"5[1]", "<refused>"}, DumpCase{"x[1", "<refused>"}, DumpCase{"x[]y", "<refused>"},
        DumpCase{"ns:", "<refused>"}));

// A "#" ends the expression and whatever follows it is ignored. Blank text, two NOTs in a row, two
// signs in a row, a dangling operator, unbalanced parentheses and an unclosed string are all
// refused.
INSTANTIATE_TEST_SUITE_P(Ends, ExpressionDump,
                         ::testing::Values(DumpCase{"a #", "var a"}, DumpCase{"a # b", "var a"},
                                           DumpCase{"x#", "var x"}, DumpCase{"a b", "<refused>"},
                                           DumpCase{"", "<refused>"}, DumpCase{"   ", "<refused>"},
                                           DumpCase{"NOT NOT a", "<refused>"},
                                           DumpCase{"- -a", "<refused>"},
                                           DumpCase{"a +", "<refused>"},
                                           DumpCase{"(a", "<refused>"}, DumpCase{"a)", "<refused>"},
                                           DumpCase{"\"abc", "<refused>"}));

// An operand missing after an operator, a sign or a path's "." is refused
// wherever the text goes on with something that is no operand: the end of
// the text, a closing "#", ")", "]", ",", or another operator. Taken as a
// variable's name, it made the text compile and fail only when it ran.
INSTANTIATE_TEST_SUITE_P(
    MissingOperand, ExpressionDump,
    ::testing::Values(DumpCase{"1 +#", "<refused>"}, DumpCase{"x *#", "<refused>"},
                      DumpCase{"a AND #", "<refused>"}, DumpCase{"a = #", "<refused>"},
                      DumpCase{"-#", "<refused>"}, DumpCase{"NOT #", "<refused>"},
                      DumpCase{"a + )", "<refused>"}, DumpCase{"(a) + ) * 2", "<refused>"},
                      DumpCase{"a + ]", "<refused>"}, DumpCase{"a + ,", "<refused>"},
                      DumpCase{"a + *", "<refused>"}, DumpCase{"a = =", "<refused>"},
                      DumpCase{"a AND OR", "<refused>"}, DumpCase{"a + @", "<refused>"},
                      DumpCase{"a.#", "<refused>"}, DumpCase{"a.)", "<refused>"},
                      DumpCase{"ns:)", "<refused>"},
                      // A sign or NOT still takes the operand after it.
                      DumpCase{"a * -b", "var a, var b, OPR_NEG, OPR_MUL"},
                      DumpCase{"a AND NOT b#", "var a, var b, OPR_NOT, OPR_AND"},
                      DumpCase{"-(a) + +1", "var a, OPR_NEG, num 1, OPR_PLUS, OPR_ADD"}));

// With every hash mode, a "#" that no second "#" closes still ends the expression at that point.
TEST(ExpressionCompiler, HashModesEndAtAnUnterminatedSegment) {
    for (int hashMode : {-1, 0, 1}) {
        EXPECT_EQ(dumpExpr("a # b", hashMode), "var a") << hashMode;
        EXPECT_EQ(dumpExpr("a + b #", hashMode), "var a, var b, OPR_ADD") << hashMode;
    }
}

TEST(ExpressionCompiler, ModAndPercentCompileAlike) {
    EXPECT_EQ(dumpExpr("(x) mod 2 = 0"), dumpExpr("(x) % 2 = 0"));
    EXPECT_EQ(dumpExpr("a MOD b"), dumpExpr("a % b"));
}

// A lone operand compiles to a single node whose next is null. Len() keeps argCount 1 with a null
// argument slot. In a dotted name the last part goes in text and the earlier parts form the path
// list. A leading shared or caller is kept as the node's scope instead of a path part. A blank
// subscript is marked VT_EMPTY_SUBSCRIPT and has no child. Every number literal is typed
// VT_DOUBLE, "7" included.
TEST(ExpressionCompiler, NodeFields) {
    ExprNode* call = compileChain("Len(s)");
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->next, nullptr);
    EXPECT_EQ(call->kind, NODE_OPERAND);
    EXPECT_EQ(call->operandKind, OPERAND_CALL);
    EXPECT_EQ(call->functionId, static_cast<int>(BuiltinFunctionId::Len));
    EXPECT_EQ(call->functionId, 25);
    ASSERT_EQ(call->argCount, 1);
    ASSERT_NE(call->args[0], nullptr);
    EXPECT_EQ(call->args[0]->passMode, PASS_IN);
    EXPECT_STREQ(call->args[0]->text, "s");
    freeExprChain(call);

    ExprNode* empty = compileChain("Len()");
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->argCount, 1);
    EXPECT_EQ(empty->args[0], nullptr);
    freeExprChain(empty);

    ExprNode* method = compileChain("obj.Foo(1)");
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(method->functionId, 0);
    ASSERT_NE(method->path, nullptr);
    EXPECT_STREQ(method->path->name, "obj");
    EXPECT_EQ(method->path->kind, SCOPE_MEMBER);
    freeExprChain(method);

    ExprNode* client = compileChain("client.abc");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->operandKind, OPERAND_VARIABLE);
    EXPECT_STREQ(client->text, "ABC");
    ASSERT_NE(client->path, nullptr);
    EXPECT_EQ(client->path->kind, SCOPE_CLIENT);
    EXPECT_EQ(client->path->next, nullptr);
    freeExprChain(client);

    ExprNode* shared = compileChain("shared.x");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->scope, SCOPE_SHARED);
    EXPECT_EQ(shared->path, nullptr);
    EXPECT_STREQ(shared->text, "x");
    freeExprChain(shared);

    ExprNode* caller = compileChain("caller.x");
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(caller->scope, SCOPE_CALLER);
    freeExprChain(caller);

    ExprNode* path = compileChain("a.b.c");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path->text, "c");
    ASSERT_NE(path->path, nullptr);
    EXPECT_STREQ(path->path->name, "a");
    ASSERT_NE(path->path->next, nullptr);
    EXPECT_STREQ(path->path->next->name, "b");
    EXPECT_EQ(path->path->next->kind, SCOPE_MEMBER);
    EXPECT_EQ(path->path->next->next, nullptr);
    EXPECT_EQ(path->scope, 0);  // the path marker is never stored
    freeExprChain(path);

    ExprNode* form = compileChain("FORM.x");
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->path, nullptr);
    EXPECT_EQ(form->path->kind, SCOPE_FORM);
    freeExprChain(form);

    ExprNode* blank = compileChain("x[ ]");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->valueType, VT_EMPTY_SUBSCRIPT);
    EXPECT_EQ(blank->child, nullptr);
    freeExprChain(blank);

    ExprNode* quoted = compileChain("\"say \"\"hi\"\"\"");
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->operandKind, OPERAND_LITERAL);
    EXPECT_EQ(quoted->valueType, VT_STRING);
    EXPECT_STREQ(quoted->text, "say \"hi\"");
    freeExprChain(quoted);

    for (const char* number : {"1e3", "7"}) {
        ExprNode* literal = compileChain(number);
        ASSERT_NE(literal, nullptr);
        EXPECT_EQ(literal->valueType, VT_DOUBLE) << number;
        EXPECT_EQ(literal->precedence, PREC_OPERAND);
        freeExprChain(literal);
    }
}

// appendVarPathName returns 1 when it adds a part and 0 when it refuses one, and the first name is
// always taken. After url, form, variables, client, cookie or cgi, every further name, indexed
// name or method call is refused. After an ordinary name, Param or error, the path grows. On
// success the path takes over the index and the args array, and freeVarPath releases them with it.
TEST(ExpressionCompiler, PathGrowthRule) {
    struct {
        const char* first;
        int grows;
    } cases[] = {{"a", 1},         {"Param", 1},  {"error", 1},  {"url", 0}, {"form", 0},
                 {"variables", 0}, {"client", 0}, {"cookie", 0}, {"cgi", 0}};
    for (const auto& c : cases) {
        VarPathPart* path = nullptr;
        ASSERT_EQ(appendVarPathName(path, c.first, nullptr), 1);
        EXPECT_EQ(appendVarPathName(path, "b", nullptr), c.grows) << c.first;
        ExprNode* index = compileChain("1");
        int added = appendVarPathName(path, "c", index);
        EXPECT_EQ(added, c.grows) << c.first;
        if (!added) {
            freeExprChain(index);  // a refused member leaves the index with the caller
        }
        // The array is value-initialised, so its one argument slot is null, the same as an empty
        // argument.
        ExprNode** args = new ExprNode*[1]();
        added = appendVarPathCall(path, "m", args, 1);
        EXPECT_EQ(added, c.grows) << c.first;
        if (!added) {
            delete[] args;
        }
        freeVarPath(path);
    }
    // varScopeOfName matches in any case. "shared" maps to SCOPE_MEMBER here, so as a path name it
    // gets no scope of its own.
    EXPECT_EQ(varScopeOfName("COOKIE"), SCOPE_COOKIE);
    EXPECT_EQ(varScopeOfName("cgi"), SCOPE_CGI);
    EXPECT_EQ(varScopeOfName("param"), SCOPE_PARAM);
    EXPECT_EQ(varScopeOfName("shared"), SCOPE_MEMBER);
}

// On a lexer with an empty operator stack, each setter leaves the stack as it is. The setters that
// return a count return 0, so the refused index stays with the test and the test frees it.
TEST(ExpressionCompiler, SettersLeaveAnEmptyStackAlone) {
    ScriptLexer lexer;
    setTopFunctionId(lexer, 5);
    setTopValueType(lexer, VT_STRING);
    setTopScope(lexer, SCOPE_SHARED);
    ExprNode* index = compileChain("1");
    EXPECT_EQ(setTopIndex(lexer, index), 0);
    freeExprChain(index);
    EXPECT_EQ(setTopPath(lexer, nullptr), 0);
    EXPECT_EQ(setTopArguments(lexer, nullptr, 0), 0);
    EXPECT_EQ(lexer.stackCount, 0);
}

// Texts that must be refused, on a thread with a worker's stack.
std::string repeat(const std::string& piece, int times) {
    // Concatenates piece times times, so a non-positive count gives an empty string.
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += piece;
    }
    return all;
}

// Wraps inner in depth copies of open and close, so nested("(", "a", ")", 2) is "((a))".
std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
    return repeat(open, depth) + inner + repeat(close, depth);
}

// Each text must be refused without crashing, in all three hash modes. The list holds nestings of
// 300 levels and a run of 100000 open parentheses. The last text opens 300 calls and closes only
// one. The texts run on a worker-sized stack, so recursion that went past the depth cap would
// overflow it instead of passing.
TEST(ExpressionLimits, RefusalsWithoutHarmOnAWorkerStack) {
    const std::string refused[] = {
        "Foo(1)",
        "form.a.b",
        "url.a.b",
        "5[1]",
        "a b",
        "",
        "NOT NOT a",
        nested("(", "a", ")", 300),
        nested("Len(", "s", ")", 300),
        nested("x[", "1", "]", 300),
        nested("(Len(", "s", "))", 200),
        nested("if(", "a", ", b, c)", 300),
        repeat("(", 100000),
        repeat("-(", 5000),
        nested("a.m(", "1", ").b", 300),
        "Len(" + repeat("Len(", 299) + ")",
    };
    runOnThreadWithStack(kWorkerStackSize, [&] {
        for (int hashMode : {-1, 0, 1}) {
            for (const std::string& text : refused) {
                // Texts run up to 100000 bytes, so a failure prints only the first 40 characters
                // and the size.
                EXPECT_EQ(dumpExpr(text.c_str(), hashMode), "<refused>")
                    << text.substr(0, 40) << " ... (" << text.size() << " bytes)";
            }
        }
    });
}

// EXPR_MAX_DEPTH - 1 nested calls still compile and EXPR_MAX_DEPTH are refused, so the cap is
// exclusive. 100 parentheses and 100 subscripts stay under it, and parentheses leave no node of
// their own.
TEST(ExpressionLimits, DeepButBoundedNestingCompiles) {
    runOnThreadWithStack(kWorkerStackSize, [&] {
        std::string parens = dumpExpr(nested("(", "a", ")", 100).c_str());
        EXPECT_EQ(parens, "var a");
        std::string calls = dumpExpr(nested("Len(", "s", ")", 200).c_str());
        EXPECT_EQ(calls, nested("call Len#25(", "var s", ")", 200));
        // The deepest nesting the cap lets through, on the worker's stack.
        std::string deepest = dumpExpr(nested("Len(", "s", ")", EXPR_MAX_DEPTH - 1).c_str());
        EXPECT_EQ(deepest, nested("call Len#25(", "var s", ")", EXPR_MAX_DEPTH - 1));
        EXPECT_EQ(dumpExpr(nested("Len(", "s", ")", EXPR_MAX_DEPTH).c_str()), "<refused>");
        std::string subscripts = dumpExpr(nested("x[", "1", "]", 100).c_str());
        EXPECT_EQ(subscripts, nested("var x[", "num 1", "]", 100));
    });
}

// A flat expression of many terms runs through the grammar loops: the C
// stack does not grow with the terms, and each operator pushed reduces the
// one before it, so the operator stack never fills.
TEST(ExpressionLimits, LongFlatExpressionsCompileLeftGrouped) {
    struct {
        const char* op;
        int opcode;
    } cases[] = {{"+", OPR_ADD},   {"&", OPR_CONCAT},  {"*", OPR_MUL},
                 {" OR ", OPR_OR}, {" AND ", OPR_AND}, {"=", CMP_EQ}};
    // 100000 terms give 2 * 100000 - 1 = 199999 nodes. For "a+a+a" the chain is a, a, +, a, + with
    // 5 nodes, and operators fall at the even positions from 2 on.
    const int terms = 100000;
    runOnThreadWithStack(kWorkerStackSize, [&] {
        for (const auto& c : cases) {
            std::string text = "a";
            for (int i = 1; i < terms; ++i) {
                text += c.op;
                text += "a";
            }
            ExprNode* chain = compileChain(text.c_str());
            ASSERT_NE(chain, nullptr) << c.op;
            // a, a, op, a, op, ... with exact links.
            int count = 0;
            bool shapeOk = true;
            const ExprNode* prev = nullptr;
            for (const ExprNode* node = chain; node != nullptr; node = node->next, ++count) {
                // Position 0 and each odd position must be a variable, and each even position from
                // 2 must be the case's binary opcode.
                bool wantOperator = count >= 2 && count % 2 == 0;
                bool isOperator = node->kind == NODE_BINARY && node->opcode == c.opcode;
                bool isOperand =
                    node->kind == NODE_OPERAND && node->operandKind == OPERAND_VARIABLE;
                // The prev check ties each node's back link to the node walked before it, so the
                // chain is doubly linked from end to end.
                if ((wantOperator && !isOperator) || (!wantOperator && !isOperand) ||
                    node->prev != prev) {
                    shapeOk = false;
                }
                prev = node;
            }
            EXPECT_TRUE(shapeOk) << c.op;
            EXPECT_EQ(count, 2 * terms - 1) << c.op;
            freeExprChain(chain);
        }
    });
}

// Filling the stack with EXPR_STACK_SIZE open parentheses makes the next push fail with 0 and
// leaves the count at the bound. finishExpression then returns 0, empties the stack and produces
// no result.
TEST(ExpressionLimits, OperatorStackBound) {
    // Each "(" waits on the stack: past the bound the text is refused and
    // nothing is written beyond the stack.
    ScriptLexer lexer;
    for (int i = 0; i < EXPR_STACK_SIZE; ++i) {
        ASSERT_EQ(pushExprToken(lexer, "", 0, NODE_OPEN, OPR_OPEN, PREC_PAREN), 1);
    }
    EXPECT_EQ(pushExprToken(lexer, "a", OPERAND_VARIABLE, NODE_OPERAND, 0, PREC_OPERAND), 0);
    EXPECT_EQ(lexer.stackCount, EXPR_STACK_SIZE);
    EXPECT_EQ(finishExpression(lexer), 0);
    EXPECT_EQ(lexer.stackCount, 0);
    EXPECT_EQ(lexer.result, nullptr);

    // The lexer is usable again afterwards.
    EXPECT_EQ(parseExpression(lexer, "a + 1"), 1);
    EXPECT_EQ(finishExpression(lexer), 1);
    EXPECT_EQ(exprChainText(lexer.result), "var a, num 1, OPR_ADD");
}

// Each finished expression is appended to lexer.result and does not replace it. position is reset
// before each parse because the parse continues from the lexer's stored position.
TEST(ExpressionCompiler, FinishAppendsToTheResult) {
    ScriptLexer lexer;
    const char* texts[] = {"a", "b + c"};
    for (const char* text : texts) {
        lexer.position = 0;
        ASSERT_EQ(parseExpression(lexer, text), 1);
        ASSERT_EQ(finishExpression(lexer), 1);
    }
    std::string out;
    EXPECT_EQ(printExprChain(lexer.result, out), 1);
    EXPECT_EQ(out, "var a, var b, var c, OPR_ADD");
}

// A parse that fails partway leaves no partial chain behind. The finish after it empties the stack
// and leaves result null.
TEST(ExpressionCompiler, FailedParseLeavesNothingToTake) {
    ScriptLexer lexer;
    EXPECT_EQ(parseExpression(lexer, "a + (b * "), 0);
    finishExpression(lexer);
    EXPECT_EQ(lexer.stackCount, 0);
    EXPECT_EQ(lexer.result, nullptr);
}

// collectArgumentText returns 1 when the argument ends at ",", 2 when it ends at ")", and 0 when
// the text runs out first. Pass words are read only when methodId is 0, and the space after the
// word stays in the argument (" x"). With id 25, "out x" is kept whole as PASS_IN. Nested
// parentheses, quoted strings and #...# in hash mode do not end an argument.
TEST(ExpressionCompiler, ArgumentCollectors) {
    struct {
        const char* text;  // after the "("
        int methodId;
        int result;
        const char* argument;
        int passMode;
    } cases[] = {
        {"a, b)", 25, 1, "a", PASS_IN},
        {" f(x, y) + 1)", 25, 2, " f(x, y) + 1", PASS_IN},
        {"out x)", 0, 2, " x", PASS_OUT},
        {"INOUT x, y)", 0, 1, " x", PASS_INOUT},
        {"out x)", 25, 2, "out x", PASS_IN},
        {")", 0, 2, "", PASS_IN},
        {"\"a)\" & #b#)", 25, 2, "\"a)\" & #b#", PASS_IN},
        {"a, ", 25, 1, "a", PASS_IN},
        {"(a", 25, 0, "(a", PASS_IN},
    };
    for (const auto& c : cases) {
        ScriptLexer lexer;
        // The hash mode is set to 1 so the check at the end shows that the collector restores it
        // after any #...# it crossed.
        lexer.hashMode = 1;
        // code and text hold the lexer state just after the "(" has been read, which is where the
        // collector starts.
        int code = TOK_CHAR;
        vxstring text("(");
        vxstring argument;
        int passMode = 0;
        EXPECT_EQ(collectArgumentText(lexer, c.methodId, c.text, code, text, argument, passMode),
                  c.result)
            << c.text;
        if (c.result != 0) {
            EXPECT_STREQ(argument, c.argument) << c.text;
        }
        EXPECT_EQ(passMode, c.passMode) << c.text;
        EXPECT_EQ(lexer.hashMode, 1) << c.text;
    }

    struct {
        const char* text;  // after the "["
        int result;
        const char* subscript;
    } subscripts[] = {
        {"i + 1] x", 1, "i + 1"}, {"a[b[1]]]", 1, "a[b[1]]"}, {"]", 1, ""}, {"a[1]", 0, ""}};
    // collectSubscriptText returns 1 at the "]" that matches the opening one and skips nested
    // brackets. Text that ends before that "]" returns 0.
    for (const auto& c : subscripts) {
        ScriptLexer lexer;
        int code = TOK_CHAR;
        vxstring text("[");
        vxstring subscript;
        EXPECT_EQ(collectSubscriptText(lexer, c.text, code, text, subscript), c.result) << c.text;
        if (c.result != 0) {
            EXPECT_STREQ(subscript, c.subscript) << c.text;
        }
        EXPECT_EQ(lexer.hashMode, 0);
    }
}

}  // namespace

}  // namespace expr_compiler_test
