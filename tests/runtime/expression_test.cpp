// Expression evaluation: arithmetic, text and comparison rules of the
// language, short-circuits, and the errors raised on the way.
#include "tests/runtime/runtime_kit.h"

#include <functional>
#include <string>
#include <utility>

#include "server/builtins/builtin_call.h"
#include "server/compiler/builtin_ids.h"
#include "server/runtime/builtin_dispatch.h"

namespace expression_test {

using namespace runtime_kit;

namespace {

struct ValueCase {
    const char* expression;
    const char* text;
};

class ExpressionValues : public RuntimeTest, public ::testing::WithParamInterface<ValueCase> {};

// No error code may be recorded on the way. "<absent>" is what errorField gives for a field that
// was never set.
TEST_P(ExpressionValues, GiveTheirTextForm) {
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, GetParam().expression), GetParam().text) << GetParam().expression;
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "<absent>") << "nothing raised";
}

// Text that holds a number takes part in arithmetic ("1"+"2" is 3). The % operands act as rounded
// integers: 7.6 % 2.5 acts as 8 % 3 = 2, and 5.5 % 2 acts as 6 % 2 = 0. The sign follows the left
// operand, and -2147483648 % -1 gives 0. The gt operator compares as numbers only when both sides
// are numbers ("10a" gt "9" is 0). if, AND and OR never evaluate the branch they skip, so
// undefinedVar raises nothing there.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionValues,
    ::testing::Values(
        ValueCase{"1+2", "3"}, ValueCase{"\"1\"+\"2\"", "3"}, ValueCase{"\"a\"&1", "a1"},
        ValueCase{"1&2", "12"}, ValueCase{"1/3", "0.33333333333333"}, ValueCase{"0.1+0.2", "0.3"},
        ValueCase{"7/2", "3.5"}, ValueCase{"2^10", "1024"}, ValueCase{"2^-1", "0.5"},
        ValueCase{"7.6 % 2.5", "2"}, ValueCase{"-7 % 3", "-1"}, ValueCase{"5.5 % 2", "0"},
        ValueCase{"7 mod 4", "3"}, ValueCase{"-2147483648 % -1", "0"},
        ValueCase{"2147483647 % 2", "1"}, ValueCase{"-(3)", "-3"}, ValueCase{"+\"4\"", "4"},
        ValueCase{"NOT 0", "1"}, ValueCase{"!\"x\"", "0"}, ValueCase{"\"abc\" eq \"ABC\"", "0"},
        ValueCase{"\"abc\" eqs \"ABC\"", "1"}, ValueCase{"\"abc\" nes \"ABC\"", "0"},
        ValueCase{"\"10\" gt \"9\"", "1"}, ValueCase{"\"10a\" gt \"9\"", "0"},
        ValueCase{"\"b\" gts \"A\"", "1"}, ValueCase{"10 gts 9", "1"}, ValueCase{"9 lts 10", "1"},
        ValueCase{"10 gtes 10", "1"}, ValueCase{"11 ltes 10", "0"}, ValueCase{"3 = 3.0", "1"},
        ValueCase{"3 != 4", "1"}, ValueCase{"123 contains 2", "1"},
        ValueCase{"\"abc\" contains \"\"", "1"}, ValueCase{"\"abc\" contains \"B\"", "0"},
        ValueCase{"\"abc\" notcontain \"d\"", "1"}, ValueCase{"1 AND \"\"", "0"},
        ValueCase{"0 OR 2", "1"}, ValueCase{"if(0, undefinedVar, \"b\")", "b"},
        ValueCase{"if(1, \"a\", undefinedVar)", "a"}, ValueCase{"0 AND undefinedVar", "0"},
        ValueCase{"1 OR undefinedVar", "1"}));

struct ErrorCase {
    const char* expression;
    const char* code;
};

class ExpressionErrors : public RuntimeTest, public ::testing::WithParamInterface<ErrorCase> {};

// A failed evaluation records its code and sets stopRequested, so the rest of the page does not
// run.
TEST_P(ExpressionErrors, RaiseTheirCode) {
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, GetParam().expression), "<fail>") << GetParam().expression;
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), GetParam().code);
    EXPECT_EQ(context->stopRequested, 1) << "a shown error stops the page";
}

// A divisor of 1e-21 counts as zero, and 0.4 as a % operand rounds to zero; both give 10240. A %
// operand beyond the 32-bit range (4294967296, 3000000000) gives 11012, the same code as text that
// is not a number.
INSTANTIATE_TEST_SUITE_P(Table, ExpressionErrors,
                         ::testing::Values(ErrorCase{"1/0", "10240"}, ErrorCase{"1/1e-21", "10240"},
                                           ErrorCase{"5 % 0.4", "10240"},
                                           ErrorCase{"\"a\"+1", "11012"},
                                           ErrorCase{"1*\"x\"", "11012"},
                                           ErrorCase{"4294967296 % 3", "11012"},
                                           ErrorCase{"7 % 3000000000", "11012"},
                                           ErrorCase{"undefinedVar + 1", "10810"}));

// A null chain is not an error: the call returns 1 and leaves the value exactly as the caller set
// it.
TEST_F(RuntimeTest, AnAbsentChainLeavesTheValueAsItWas) {
    auto context = newRoot();
    CScriptValue value;
    value.setString("kept");
    EXPECT_EQ(evaluateExpression(context.get(), nullptr, value), 1);
    EXPECT_STREQ(value.asCString(), "kept");
}

// Quote doubling applies to values read from variables, never to literals, and turning it off
// restores plain output at once.
TEST_F(RuntimeTest, QuoteDoublingTouchesVariablesOnly) {
    auto context = newRoot();
    CScriptValue quote;
    quote.setString("O'Neil");
    context->localScope.setMember("name", false, quote, 0);
    context->quoteDoubling = 1;
    EXPECT_EQ(evalText(*context, "name"), "O''Neil");
    EXPECT_EQ(evalText(*context, "\"O'Neil\""), "O'Neil") << "a literal stays as written";
    context->quoteDoubling = 0;
    EXPECT_EQ(evalText(*context, "name"), "O'Neil");
}

// Text compiled at run time accepts a name with a leading '#'. Inside a string literal, #n# is
// replaced by the value of n, and a doubled quote stands for one quote.
TEST_F(RuntimeTest, RunTimeTextsEvaluateWithHashParts) {
    auto context = newRoot();
    CScriptValue number;
    number.setInt(4);
    context->localScope.setMember("n", false, number, 0);
    struct {
        const char* text;
        const char* result;
    } cases[] = {{"n * 2", "8"},
                 {"#n + 1", "5"},
                 {"\"Total #n# items\"", "Total 4 items"},
                 {"\"say \"\"hi\"\"\"", "say \"hi\""}};
    for (const auto& c : cases) {
        CScriptValue value;
        ASSERT_EQ(evaluateExpressionText(context.get(), c.text, value), 1) << c.text;
        EXPECT_STREQ(value.asCString(), c.result) << c.text;
    }
}

// Log level 3 makes the syntax error line appear in logText. ERROR.EXPRESSION keeps the failing
// text exactly as written.
TEST_F(RuntimeTest, ASyntaxErrorAtRunTimeIsLoggedAndRaised) {
    setLogLevel(3);
    auto context = newRoot();
    CScriptValue value;
    EXPECT_EQ(evaluateExpressionText(context.get(), "1 +* 2", value), 0);
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "11010");
    EXPECT_EQ(errorField(*context, PredefinedName::EXPRESSION), "1 +* 2");
    EXPECT_NE(logText().find("Error: Syntax error with 1 +* 2\n"), std::string::npos) << logText();
}

// Once the registrations are cleared, Len still compiles but has no function behind it. The
// registrations are restored right after the evaluation so that the tests that follow find every
// built-in again.
TEST_F(RuntimeTest, ABuiltinWhoseFunctionIsMissingFailsByName) {
    setLogLevel(3);
    clearBuiltinRegistrations();
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, "Len(\"abc\")"), "<fail>");
    registerAllBuiltins();
    EXPECT_NE(logText().find("Error: built-in Len is not available"), std::string::npos)
        << logText();
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "10810");
}

// The dispatcher returns the call's own function id, which shows that a call to Len went through
// it and not through the table.
int fakeDispatcher(CScriptContext*, ExprNode* call, CScriptValue& value) {
    value.setInt(call->functionId);
    return 1;
}

// installBuiltinTable puts the normal dispatcher back. Without it, later tests would still get
// function ids in place of results.
TEST_F(RuntimeTest, AnInstalledDispatcherGetsEveryCall) {
    installBuiltinDispatcher(fakeDispatcher);
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, "Len(\"abc\")"),
              std::to_string(static_cast<int>(BuiltinFunctionId::Len)));
    installBuiltinTable();
}

// Only the first argument is evaluated, and its failure is passed on as the call's failure. A call
// without arguments succeeds and leaves the value as it was.
int evaluatingDispatcher(CScriptContext* context, ExprNode* call, CScriptValue& value) {
    return call->argCount > 0 ? evaluateExpression(context, call->args[0], value) : 1;
}

// The argument fails and the call then fails with it, yet only one error page may appear. A second
// search, started just past the first "Error Code = ", must find nothing.
TEST_F(RuntimeTest, AFailedArgumentIsReportedOnceNotAgainForItsCall) {
    writeMessageFile("[ErrorMsg]\n");
    installBuiltinDispatcher(evaluatingDispatcher);
    auto context = newRoot();
    EXPECT_EQ(evalText(*context, "Len(undefinedVar)"), "<fail>");
    installBuiltinTable();
    EXPECT_EQ(errorField(*context, PredefinedName::VARNAME), "undefinedVar");
    const std::string& page = pageOf(*context).page;
    EXPECT_NE(page.find("Error Code = 10810"), std::string::npos) << page;
    EXPECT_EQ(page.find("Error Code = ", page.find("Error Code = ") + 1), std::string::npos)
        << "one page only: " << page;
}

// What a compiled chain remembers per operator (its operands' roots) must
// be what walking the chain finds, in the chain and in a copy of it; a chain
// whose nodes remember nothing (built at run time) evaluates the same.
const char* const kPreparedTexts[] = {
    "total + i * 3 - 1",
    "((1 + 2) * (3 - 4)) / -(5 ^ 2) & \"x\"",
    "if(a gt 1 AND b, if(c, 1, 2) + 3, Len(\"ab\" & d) * 2) - e",
    "NOT a OR b[i - 2] & Mid(s, 1 + 2, 3 * 4)",
    "0.5 + 1e3 - 007 + 123456789012345678 - 2147483648",
};

// Operands come before their operator in a chain. For a binary node, the right operand's subtree
// ends at node->prev, and the left operand's root is the node just before that subtree starts. For
// a ternary node, the same step is taken twice: the middle root comes before the third operand's
// start, and the left root before the middle's start. The check also recurses into argument lists
// and children and confirms that each chain's remembered last node is its real tail.
void expectPreparedRoots(ExprNode* chain, const char* text) {
    if (chain != nullptr) {
        ExprNode* tail = chain;
        while (tail->next != nullptr)
            tail = tail->next;
        EXPECT_EQ(chain->last, tail) << text;
    }
    for (ExprNode* node = chain; node != nullptr; node = node->next) {
        for (int i = 0; node->args != nullptr && i < node->argCount; ++i)
            expectPreparedRoots(node->args[i], text);
        expectPreparedRoots(node->child, text);
        if (node->kind == NODE_BINARY) {
            ExprNode* rightStart = nullptr;
            ASSERT_EQ(findSubtreeStart(nullptr, node->prev, rightStart), 1) << text;
            EXPECT_EQ(node->left, rightStart->prev) << text;
            EXPECT_NE(node->left, nullptr) << text;
        } else if (node->kind == NODE_TERNARY) {
            ExprNode* thirdStart = nullptr;
            ExprNode* secondStart = nullptr;
            ASSERT_EQ(findSubtreeStart(nullptr, node->prev, thirdStart), 1) << text;
            ASSERT_EQ(findSubtreeStart(nullptr, thirdStart->prev, secondStart), 1) << text;
            EXPECT_EQ(node->middle, thirdStart->prev) << text;
            EXPECT_EQ(node->left, secondStart->prev) << text;
        }
    }
}

void setLocal(CScriptContext& context, const char* name, const char* text) {
    CScriptValue value;
    value.setString(text);
    context.localScope.setMember(name, false, value, 0);
}

// The cached roots, the literal type and the number-only levels are cleared at every depth, so
// that evaluation must walk the chain as it does for one built at run time.
void forgetPreparation(ExprNode* chain) {
    for (ExprNode* node = chain; node != nullptr; node = node->next) {
        for (int i = 0; node->args != nullptr && i < node->argCount; ++i)
            forgetPreparation(node->args[i]);
        forgetPreparation(node->child);
        node->left = nullptr;
        node->middle = nullptr;
        node->last = nullptr;
        node->literalType = 0;
        node->numberOnlyLevels = 0;
    }
}

// The copy is checked while it is still prepared, then stripped and evaluated. Its return code and
// text must equal those of the prepared original. Only the copy is freed by hand, because expr
// owns the original.
TEST_F(RuntimeTest, PreparedChainsMatchTheWalkAndEvaluateAsUnprepared) {
    for (const char* text : kPreparedTexts) {
        auto context = newRoot();
        setLocal(*context, "total", "10");
        for (const char* name : {"i", "a", "b", "c", "d", "e"})
            setLocal(*context, name, "2");
        setLocal(*context, "s", "abcdef");
        Expr expr(text);
        ASSERT_TRUE(expr) << text;
        expectPreparedRoots(expr.get(), text);
        ExprNode* copy = nullptr;
        ASSERT_EQ(copyExprChain(expr.get(), copy), 1) << text;
        expectPreparedRoots(copy, text);

        CScriptValue prepared;
        CScriptValue unprepared;
        const int preparedResult = evaluateExpression(context.get(), expr.get(), prepared);
        forgetPreparation(copy);
        EXPECT_EQ(evaluateExpression(context.get(), copy, unprepared), preparedResult) << text;
        EXPECT_STREQ(prepared.asCString(), unprepared.asCString()) << text;
        freeExprChain(copy);
    }
}

// Arithmetic whose operands are number literals and local variables that
// hold numbers is computed without a value per operand; an unprepared copy
// of the chain takes the road of values. Both give the same result, and the
// same error where one is raised (the number-only road leaves it to the
// other), whatever the variables hold.
struct NumberOnlyCase {
    const char* expression;
    const char* result;  // the text form, or the error code raised
};

// A failed evaluation is reported by the code it recorded, so a successful result and an error can
// be compared to one expected string.
class NumberOnlyArithmetic : public RuntimeTest,
                             public ::testing::WithParamInterface<NumberOnlyCase> {
public:
    // The result text of evaluating, or the error code raised.
    static std::string resultOrError(CScriptContext& context, ExprNode* chain) {
        CScriptValue value;
        if (evaluateExpression(&context, chain, value))
            return value.asCString();
        return errorField(context, PredefinedName::ERRORCODE);
    }
};

// The locals are whole numbers, doubles, a text that holds a number ("4") and one that does not
// ("x"). Both contexts receive the same set, so their results can be compared.
void setNumberLocals(CScriptContext& context) {
    CScriptValue value;
    for (auto [name, number] : {std::pair<const char*, int>{"total", 10},
                                {"i", 7},
                                {"zero", 0},
                                {"big", 2147483647},
                                {"minus", -3}}) {
        value.setInt(number);
        context.localScope.setMember(name, false, value, 0);
    }
    for (auto [name, number] : {std::pair<const char*, double>{"half", 0.5}, {"tiny", 1e-21}}) {
        value.setDouble(number);
        context.localScope.setMember(name, false, value, 0);
    }
    setLocal(context, "digits", "4");
    setLocal(context, "word", "x");
}

// The prepared original takes the number-only road and the stripped copy takes the road of values.
// Each runs in its own context, so an error recorded by one cannot show up in the other.
TEST_P(NumberOnlyArithmetic, GivesWhatTheRoadOfValuesGives) {
    const char* text = GetParam().expression;
    Expr expr(text);
    ASSERT_TRUE(expr) << text;
    ExprNode* copy = nullptr;
    ASSERT_EQ(copyExprChain(expr.get(), copy), 1) << text;
    forgetPreparation(copy);

    auto numberOnly = newRoot();
    setNumberLocals(*numberOnly);
    auto values = newRoot();
    setNumberLocals(*values);
    EXPECT_EQ(resultOrError(*numberOnly, expr.get()), GetParam().result) << text;
    EXPECT_EQ(resultOrError(*values, copy), GetParam().result) << text;
    freeExprChain(copy);
}

// "big + big" is not cut to 32 bits, but (big + 1) as a % operand gives 11012. half rounds to 1,
// so i % half is 0, while tiny rounds to 0 and gives 10240. "i * tiny" appended as text comes out
// as "0", which gives "70-0.5".
INSTANTIATE_TEST_SUITE_P(
    Table, NumberOnlyArithmetic,
    ::testing::Values(NumberOnlyCase{"total + i * 3 - 1", "30"},
                      NumberOnlyCase{"(total - i) * (i + half)", "22.5"},
                      NumberOnlyCase{"i / 2", "3.5"}, NumberOnlyCase{"i ^ 2", "49"},
                      NumberOnlyCase{"i mod minus", "1"}, NumberOnlyCase{"big % -1", "0"},
                      NumberOnlyCase{"big + big", "4294967294"},
                      NumberOnlyCase{"i + i + i + i + i + i + i + i + i + i + i + i", "84"},
                      NumberOnlyCase{"-i + total", "3"}, NumberOnlyCase{"i + digits", "11"},
                      NumberOnlyCase{"i & total", "710"}, NumberOnlyCase{"i / zero", "10240"},
                      NumberOnlyCase{"i / tiny", "10240"}, NumberOnlyCase{"i % half", "0"},
                      NumberOnlyCase{"i % tiny", "10240"}, NumberOnlyCase{"(big + 1) % 2", "11012"},
                      NumberOnlyCase{"i * word", "11012"}, NumberOnlyCase{"i + absent", "10810"},
                      // Arithmetic appended to a text as its number's text.
                      NumberOnlyCase{"word & ((i mod 12) + 1) & \"/\" & (total / 4)", "x8/2.5"},
                      NumberOnlyCase{"i & i * tiny & -half", "70-0.5"},
                      NumberOnlyCase{"word & i / zero", "10240"},
                      NumberOnlyCase{"word & i * word", "11012"}));

// Which subtrees may be computed on numbers alone is settled once, when the
// chain is prepared; what the variables hold is not. One prepared chain run
// again and again follows its variables through every change of kind, a
// removal and a new member under the same name, as the road of values does.
TEST_F(RuntimeTest, NumberOnlyArithmeticFollowsItsVariablesFromRunToRun) {
    // One prepared chain and one stripped copy are reused for every step, so each step also tests
    // results kept from the step before.
    Expr expr("total + i * 3 - 1");
    ASSERT_TRUE(expr);
    ExprNode* copy = nullptr;
    ASSERT_EQ(copyExprChain(expr.get(), copy), 1);
    forgetPreparation(copy);
    auto numberOnly = newRoot();
    setNumberLocals(*numberOnly);
    auto values = newRoot();
    setNumberLocals(*values);
    auto setNumber = [](CScriptContext& context, const char* name, double number) {
        CScriptValue value;
        value.setDouble(number);
        context.localScope.setMember(name, false, value, 0);
    };
    struct Step {
        const char* change;
        std::function<void(CScriptContext&)> apply;
        const char* result;  // the text form, or the error code raised
    };
    // Traced with total 10: i = "4" gives 10 + 12 - 1 = 21, i = 2 gives 15, and i = 5 gives 24.
    // With total 0.5 and i 1 the result is 0.5 + 3 - 1 = 2.5. Quote doubling leaves numbers
    // unchanged.
    const Step steps[] = {
        {"as set", [](CScriptContext&) {}, "30"},
        {"i a text", [](CScriptContext& c) { setLocal(c, "i", "x"); }, "11012"},
        {"i a number's text", [](CScriptContext& c) { setLocal(c, "i", "4"); }, "21"},
        {"i a number again", [&](CScriptContext& c) { setNumber(c, "i", 2); }, "15"},
        {"i removed", [](CScriptContext& c) { c.localScope.deleteMember("i"); }, "10810"},
        {"i anew", [&](CScriptContext& c) { setNumber(c, "i", 5); }, "24"},
        {"total removed and i anew",
         [&](CScriptContext& c) {
             c.localScope.deleteMember("total");
             c.localScope.deleteMember("i");
             setNumber(c, "i", 1);
             setNumber(c, "total", 0.5);
         },
         "2.5"},
        {"quotes doubled", [](CScriptContext& c) { c.quoteDoubling = 1; }, "2.5"},
    };
    // Each change is applied to both contexts before either is evaluated, so the two roads always
    // see the same variables.
    for (const Step& step : steps) {
        step.apply(*numberOnly);
        step.apply(*values);
        EXPECT_EQ(NumberOnlyArithmetic::resultOrError(*numberOnly, expr.get()), step.result)
            << step.change;
        EXPECT_EQ(NumberOnlyArithmetic::resultOrError(*values, copy), step.result) << step.change;
        // An error raised stops the request: the next step starts afresh.
        numberOnly->stopRequested = 0;
        values->stopRequested = 0;
    }
    freeExprChain(copy);
}

// The root remembered on a chain's first node is where the evaluation
// starts; a chain that grew after it was prepared is evaluated to its new
// end, not to the root it had.
TEST_F(RuntimeTest, AChainGrownAfterPreparationIsEvaluatedToItsEnd) {
    // The prepared "1" remembers itself as its last node. Appending "2" and "+" turns the chain
    // into 1 2 +, and the evaluation must reach the "+" to give 3.
    auto context = newRoot();
    Expr expr("1");
    ASSERT_TRUE(expr);
    ExprNode* chain = expr.get();
    ASSERT_EQ(chain->last, chain);
    ExprNode* two = nullptr;
    ASSERT_EQ(newLiteralNode("2", VT_INT, two), 1);
    appendExprNode(chain, two);
    // The "+" node is built by hand with only its kind and opcode set, so it carries none of the
    // cached roots that preparation would add.
    ExprNode* plus = new ExprNode;
    plus->kind = NODE_BINARY;
    plus->opcode = OPR_ADD;
    appendExprNode(chain, plus);
    CScriptValue value;
    ASSERT_EQ(evaluateExpression(context.get(), chain, value), 1);
    EXPECT_STREQ(value.asCString(), "3");
}

// Five thousand "+1" terms make a very long chain. Evaluation must end with code 11010 rather than
// run out of stack, and the test is skipped when the compiler refuses such a text.
TEST_F(RuntimeTest, AVeryLongFlatExpressionFailsInsteadOfExhaustingTheStack) {
    auto context = newRoot();
    std::string text = "1";
    for (int i = 0; i < 5000; ++i)
        text += "+1";
    Expr expr(text.c_str());
    if (!expr)
        GTEST_SKIP() << "the compiler refuses a text this long";
    CScriptValue value;
    EXPECT_EQ(evaluateExpression(context.get(), expr.get(), value), 0);
    EXPECT_EQ(errorField(*context, PredefinedName::ERRORCODE), "11010");
}

}  // namespace

}  // namespace expression_test
