// The array built-ins through the compiler, the evaluator and the dispatcher
// table: the examples, the failures that raise 10810, where the array of each
// kind of variable is found, shared arrays under concurrent requests, and
// the Java conversions behind their seam.
#include "tests/builtins/list_array_helpers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "server/objects/object_factories.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/param_map.h"
#include "tests/runtime/object_test_refs.h"

namespace array_builtins_test {

using listtest::elements;
using listtest::errorField;
using listtest::evaluate;
using listtest::Outcome;
using listtest::storeArray;

namespace {

// The text errorField is compared with when an ERROR field was never set.
constexpr const char* kNoError = "<absent>";

// ---------------------------------------------------------------- examples

// Local arrays every row of the table starts from.
void storeExampleArrays(CScriptContext& context) {
    // The element lists are comma separated. "" gives an array with no elements: ArrayCount(empty)
    // is 0 and ArrayMax(empty) raises 10810.
    storeArray(context.localScope, "two", "a,b");
    storeArray(context.localScope, "nums", "10,9,100");
    storeArray(context.localScope, "mixed", "1,a,2");
    storeArray(context.localScope, "abc", "a,b,c");
    storeArray(context.localScope, "one", "only");
    storeArray(context.localScope, "empty", "");
}

// One row of the table. ok is 1 for success and 0 for failure. On failure, only varName and the
// 10810 code are checked.
struct ArrayRow {
    const char* call;
    int ok;
    const char* text;      // the result's text
    int type;              // the result's type
    const char* variable;  // an array whose elements are checked afterwards, or null
    const char* after;     // its elements joined by "|"
    const char* varName;   // ERROR.VARNAME afterwards
};

// A success row also expects ERROR.VARNAME to stay unset.
ArrayRow gives(const char* call, const char* text, int type, const char* variable = nullptr,
               const char* after = nullptr) {
    return ArrayRow{call, 1, text, type, variable, after, kNoError};
}
// The expected name keeps the row's own spelling, except that some scope prefixes come back
// upper-cased. For example "shared.nothere_b2" is reported as "SHARED.nothere_b2", while "PARAM.p"
// is unchanged.
ArrayRow raises10810(const char* call, const char* varName) {
    return ArrayRow{call, 0, "", 0, nullptr, nullptr, varName};
}
// The built-in fails without a report of its own; the evaluator then
// reports the failed call under the function's name.
ArrayRow failsAsACall(const char* call, const char* name) {
    // Also checked against ERRORCODE 10810 in Evaluates, since the evaluator's report of the
    // failed call uses that code.
    return ArrayRow{call, 0, "", 0, nullptr, nullptr, name};
}

// Lets gtest print a failing parameter as its call text.
std::ostream& operator<<(std::ostream& out, const ArrayRow& row) {
    return out << row.call;
}

class ArrayTable : public ::testing::TestWithParam<ArrayRow> {};

// Each row starts from a fresh context holding the example arrays. Edits from one row therefore
// never reach another.
TEST_P(ArrayTable, Evaluates) {
    const ArrayRow& row = GetParam();
    CScriptContext context;
    storeExampleArrays(context);
    Outcome outcome = evaluate(context, row.call);
    ASSERT_EQ(outcome.ok, row.ok) << row.call << " gave '" << outcome.text << "'";
    // Checked for successes too: a successful call must leave VARNAME unset.
    EXPECT_EQ(errorField(context, "VARNAME"), row.varName) << row.call;
    if (!row.ok) {
        EXPECT_EQ(errorField(context, "ERRORCODE"), "10810") << row.call;
        return;
    }
    EXPECT_EQ(outcome.text, row.text) << row.call;
    EXPECT_EQ(outcome.type, row.type) << row.call;
    // The variable is read whole from the local scope. Its elements are joined with "|", so an
    // empty element shows as two bars in a row.
    if (row.variable) {
        CScriptValue whole;
        ASSERT_TRUE(context.localScope.getMember(&context, row.variable, true, 0, whole))
            << row.call;
        EXPECT_EQ(elements(whole), row.after) << row.call;
    }
}

// The index prefix keeps test names unique when two calls produce the same label.
std::string rowLabel(const ::testing::TestParamInfo<ArrayRow>& info) {
    return std::to_string(info.index) + "_" + caseLabel(info.param.call);
}

// Indexes start at 0. Edits return 1 when done and 0, without an error, for an index out of range.
// Inserting past the end pads with empty elements: inserting at 5 into a,b gives a,b,"","","",v,
// with v at index 5.
INSTANTIATE_TEST_SUITE_P(
    Edits, ArrayTable,
    ::testing::Values(gives(R"(ArrayAppend(two, "x"))", "1", VT_DOUBLE, "two", "a|b|x"),
                      gives(R"(ArrayPrepend(two, "x"))", "1", VT_DOUBLE, "two", "x|a|b"),
                      gives("ArrayDeleteAt(two, 0)", "1", VT_DOUBLE, "two", "b"),
                      gives("ArrayDeleteAt(two, 2)", "0", VT_DOUBLE, "two", "a|b"),
                      gives("ArrayDeleteAt(two, -1)", "0", VT_DOUBLE, "two", "a|b"),
                      gives(R"(ArrayInsertAt(two, 5, "v"))", "1", VT_DOUBLE, "two", "a|b||||v"),
                      gives(R"(ArrayInsertAt(two, 1, "v"))", "1", VT_DOUBLE, "two", "a|v|b"),
                      gives(R"(ArrayInsertAt(two, -1, "v"))", "0", VT_DOUBLE, "two", "a|b"),
                      gives(R"(arrayappend(empty, 7))", "1", VT_DOUBLE, "empty", "7")),
    rowLabel);

// ArraySort returns its order argument as given, "asc" when none is passed. An unknown sort type
// leaves the text order: 10|100|9. An unknown order such as "up" sorts ascending but is still
// returned as given.
INSTANTIATE_TEST_SUITE_P(
    Sorts, ArrayTable,
    ::testing::Values(
        gives(R"(ArraySort(nums, "Numeric"))", "asc", VT_STRING, "nums", "9|10|100"),
        gives(R"(ArraySort(nums, "text"))", "asc", VT_STRING, "nums", "10|100|9"),
        gives(R"(ArraySort(nums, "numeric", "desc"))", "desc", VT_STRING, "nums", "100|10|9"),
        gives(R"(ArraySort(nums, "numeric", "DESC"))", "DESC", VT_STRING, "nums", "100|10|9"),
        gives(R"(ArraySort(nums, "bogus"))", "asc", VT_STRING, "nums", "10|100|9"),
        gives(R"(ArraySort(nums, "numeric", "up"))", "up", VT_STRING, "nums", "9|10|100"),
        gives(R"(ArraySort(empty, "numeric"))", "asc", VT_STRING, "empty", "")),
    rowLabel);

// In ArraySum(mixed), "a" adds nothing but still counts as an element: the average is 3 / 3 = 1.
// ArrayMin only reads, so nums keeps its order. A plain string counts as a one-element array, and
// an undefined name counts 0.
INSTANTIATE_TEST_SUITE_P(
    Reads, ArrayTable,
    ::testing::Values(
        gives("ArraySum(mixed)", "3", VT_DOUBLE, "mixed", "1|a|2"),
        gives("ArrayAvg(mixed)", "1", VT_DOUBLE), gives("ArrayMax(nums)", "100", VT_DOUBLE),
        gives("ArrayMin(nums)", "9", VT_DOUBLE, "nums", "10|9|100"),
        gives(R"(ArrayToList(abc, "; "))", "a; b; c", VT_STRING),
        gives(R"(ArrayToList(one, ","))", "only", VT_STRING),
        gives(R"(ArrayToList(empty, ","))", "", VT_STRING),
        gives(R"(ArrayToList(ListToArray("x;y", ";"), "+"))", "x+y", VT_STRING),
        gives("ArrayCount(abc)", "3", VT_DOUBLE), gives("ArrayCount(nothere)", "0", VT_DOUBLE),
        gives("ArrayCount(empty)", "0", VT_DOUBLE), gives(R"(ArrayCount("abc"))", "1", VT_DOUBLE),
        gives(R"(ArrayCount(ListToArray("a,b")))", "2", VT_DOUBLE),
        gives(R"(ArrayMax(ListToArray("4,12,7")))", "12", VT_DOUBLE),
        gives(R"(ArrayMax("5"))", "5", VT_DOUBLE)),
    rowLabel);

// Max, min, sum and average of an empty array raise 10810 naming the array. So do missing
// variables in each scope and an insert index too large to pad to. Too few arguments make the call
// itself fail under the function's name.
INSTANTIATE_TEST_SUITE_P(
    Failures, ArrayTable,
    ::testing::Values(
        raises10810("ArrayMax(empty)", "empty"), raises10810("ArrayMin(empty)", "empty"),
        raises10810("ArraySum(empty)", "empty"), raises10810("ArrayAvg(empty)", "empty"),
        raises10810(R"(ArrayAppend(nothere, "x"))", "nothere"),
        raises10810(R"(ArrayToList(s.nothere, ","))", "s.nothere"),
        raises10810(R"(ArrayAppend(shared.nothere_b2, "x"))", "SHARED.nothere_b2"),
        raises10810(R"(ArrayAppend(PARAM.p, "x"))", "PARAM.p"),
        raises10810(R"(ArrayAppend(Caller.x, "x"))", "CALLER.x"),
        raises10810(R"(ArrayAppend(url.x, "x"))", "URL.x"),
        raises10810(R"(ArrayInsertAt(two, 2000000000, "v"))", "two"),
        failsAsACall("ArrayAppend(two)", "ArrayAppend"),
        failsAsACall("ArrayPrepend(two)", "ArrayPrepend"),
        failsAsACall("ArrayDeleteAt(two)", "ArrayDeleteAt"),
        failsAsACall("ArrayToList(abc)", "ArrayToList"),
        failsAsACall("ArraySort(nums)", "ArraySort"),
        failsAsACall("ArrayInsertAt(two, 1)", "ArrayInsertAt"),
        failsAsACall("ArrayCount()", "ArrayCount"), failsAsACall("ArrayMax()", "ArrayMax")),
    rowLabel);

// An append is visible both to ArrayCount and to indexing at the new last position, 2.
TEST(ArrayBuiltins, AnAppendedElementIsCountedAndRead) {
    CScriptContext context;
    storeExampleArrays(context);
    ASSERT_EQ(evaluate(context, R"(ArrayAppend(two, "x"))").ok, 1);
    EXPECT_EQ(evaluate(context, "ArrayCount(two)").text, "3");
    EXPECT_EQ(evaluate(context, "two[2]").text, "x");
}

// A numeric sort leaves VT_DOUBLE elements, and a later text sort turns them back into strings.
TEST(ArrayBuiltins, ANumericSortStoresNumbers) {
    CScriptContext context;
    storeExampleArrays(context);
    ASSERT_EQ(evaluate(context, R"(ArraySort(nums, "numeric", "desc"))").ok, 1);
    for (const char* element : {"nums[0]", "nums[1]", "nums[2]"})
        EXPECT_EQ(evaluate(context, element).type, VT_DOUBLE) << element;
    ASSERT_EQ(evaluate(context, R"(ArraySort(nums, "text"))").ok, 1);
    EXPECT_EQ(evaluate(context, "nums[0]").type, VT_STRING);
}

TEST(ArrayBuiltins, TheFirstArgumentIsNotEvaluatedButItsIndexesAre) {
    CScriptContext context;
    storeExampleArrays(context);
    // An undefined name is no error for ArrayCount: the reference is resolved,
    // not read.
    EXPECT_EQ(evaluate(context, "ArrayCount(nothere)").ok, 1);
    // ERRORCODE stays unset, not just ok == 1.
    EXPECT_EQ(errorField(context, "ERRORCODE"), kNoError);
    // A failing index in a path is reported once, as the failed variable.
    EXPECT_EQ(evaluate(context, R"(ArrayAppend(s[undefinedindex].list, "x"))").ok, 0);
    // The name reported is the failing index, not s or the whole path.
    EXPECT_EQ(errorField(context, "VARNAME"), "undefinedindex");
}

// ---------------------------------------------------------------- error page

class ArrayErrorPage : public runtime_kit::RuntimeTest {};

// The message file's 10810c template substitutes #Error.VarName#. Log level 3 is set so that
// undefined variables are written to the log.
TEST_F(ArrayErrorPage, ArrayMaxOfAnEmptyArrayShowsTheErrorPage) {
    writeMessageFile("[ErrorMsg]\n10810c=Variable #Error.VarName# is not defined\n");
    auto context = newRoot();
    storeArray(context->localScope, "emptyarr", "");
    storeArray(context->localScope, "emptyarr2", "");
    setLogLevel(3);
    EXPECT_EQ(evaluate(*context, "ArrayMax(emptyarr)").ok, 0);
    // One page collects the error reports of both calls made below.
    const std::string& page = pageOf(*context).page;
    EXPECT_NE(page.find("Error Code = 10810: Variable emptyarr is not defined"), std::string::npos)
        << page;
    EXPECT_EQ(errorField(*context, "ERRORCODE"), "10810");
    EXPECT_EQ(errorField(*context, "VARNAME"), "emptyarr");
    // A second failing call is a failure of its own: one more page, and the
    // call is not taken for an undefined variable named ArrayMin. (The same
    // variable failing again at the same place would be reported no more.)
    EXPECT_EQ(evaluate(*context, "ArrayMin(emptyarr2)").ok, 0);
    // The search starts one past the first report, so this finds the second one.
    size_t second = page.find("Error Code = ", page.find("Error Code = ") + 1);
    ASSERT_NE(second, std::string::npos) << page;
    EXPECT_NE(page.find("Error Code = 10810: Variable emptyarr2 is not defined", second),
              std::string::npos)
        << page;
    // Exactly two reports: nothing follows the second.
    EXPECT_EQ(page.find("Error Code = ", second + 1), std::string::npos) << page;
    // Logged as every undefined variable is.
    EXPECT_NE(logText().find("undefined variable emptyarr\n"), std::string::npos) << logText();
    EXPECT_NE(logText().find("undefined variable emptyarr2\n"), std::string::npos) << logText();
    // Neither call is logged as an undefined variable named after the function.
    EXPECT_EQ(logText().find("undefined variable ArrayM"), std::string::npos) << logText();
}

// ---------------------------------------------------------------- resolution

// Every home of an array, each holding a and b: in the calling context a
// local array, a member path, an ERROR field, a shared array, an array
// passed by value as p, one passed by reference as r, and one the callee
// reaches as Caller.carr.
class ArrayHomes {
public:
    // Every home starts with a and b, so the untouched check in ResolutionTable can expect a count
    // of 2. If either setNestedField returns null, a.b.list is never stored.
    ArrayHomes() {
        storeArray(caller.localScope, "arr", "a,b");
        CZarvAttrObject* a = caller.localScope.setNestedField("a", 0);
        CZarvAttrObject* b = a ? a->setNestedField("b", 0) : nullptr;
        if (b)
            storeArray(*b, "list", "a,b");
        // ERROR.LIST is built element by element, at index 0 and then index 1.
        setErrorFieldText(&caller, "LIST", "a", 0);
        setErrorFieldText(&caller, "LIST", "b", 1);
        CScriptValue shared;
        ValueArray ab(2);
        ab[0].setString("a");
        ab[1].setString("b");
        shared.setArray(ab);
        // The trailing [] in the name stores the value as the whole shared array resolved_b2.
        sharedSetVariable(&caller, GlobalScope, TestRef("resolved_b2[]"), shared, 0);
        // parr and carr are only there to be checked: PARAM.p is a separate by-value copy of ab,
        // and carr is what Caller.carr names from the callee.
        storeArray(caller.localScope, "parr", "a,b");
        storeArray(caller.localScope, "rarr", "a,b");
        storeArray(caller.localScope, "carr", "a,b");
        // The parameters must be in place before initChildContext links the callee, so that the
        // callee can see PARAM.p and PARAM.r.
        caller.outgoingParams = new ParamMap;
        caller.outgoingParams->byValue[vxstring("p")] = ab;
        // r is bound through boundRef's expression "rarr", so appends through PARAM.r land in the
        // caller's rarr.
        caller.outgoingParams->bindReference("r", boundRef.get(), false);
        initChildContext(&caller, &callee, "/callee.kls");
    }
    // The shared array is process-wide, so it is removed here to keep it out of later tests.
    ~ArrayHomes() { sharedDeleteVariable(&caller, GlobalScope, TestRef("resolved_b2")); }

    // Picks the context a row or check is evaluated in.
    CScriptContext& in(bool inCallee) { return inCallee ? callee : caller; }

    // Declared before caller and callee, so it is constructed before the constructor body binds it
    // as PARAM.r.
    runtime_kit::Expr boundRef{"rarr"};
    CScriptContext caller;
    CScriptContext callee;
};

// One expression evaluated after the append, with the text it must give. inCallee picks the
// context.
struct Check {
    bool inCallee;
    const char* expression;
    const char* text;
};

struct ResolutionRow {
    const char* label;
    bool inCallee;
    const char* call;
    std::vector<Check> checks;
};

std::ostream& operator<<(std::ostream& out, const ResolutionRow& row) {
    return out << row.label;
}

class ResolutionTable : public ::testing::TestWithParam<ResolutionRow> {};

// The append must succeed with "1" in the row's context. Then every check runs, and every home not
// named in a check must still count 2 from the caller.
TEST_P(ResolutionTable, TheAppendLandsWhereTheVariableLives) {
    const ResolutionRow& row = GetParam();
    ArrayHomes homes;
    Outcome outcome = evaluate(homes.in(row.inCallee), row.call);
    ASSERT_EQ(outcome.ok, 1) << row.call;
    EXPECT_EQ(outcome.text, "1") << row.call;
    for (const Check& check : row.checks) {
        EXPECT_EQ(evaluate(homes.in(check.inCallee), check.expression).text, check.text)
            << row.call << " then " << check.expression << (check.inCallee ? " in the callee" : "");
    }
    // Nothing else changed.
    for (const char* untouched :
         {"arr", "parr", "carr", "rarr", "a.b.list", "ERROR.LIST", "shared.resolved_b2"}) {
        bool changed = false;
        for (const Check& check : row.checks)
            changed = changed || std::string(check.expression).find(untouched) != std::string::npos;
        if (changed)
            continue;
        std::string count = std::string("ArrayCount(") + untouched + ")";
        EXPECT_EQ(evaluate(homes.caller, count.c_str()).text, "2")
            << row.call << " changed " << untouched;
    }
}

// byValue changes only the callee's copy, so parr stays at 2. caller shows the callee has no carr
// of its own (count 0) while Caller.carr reaches the caller's array. computed appends to a
// temporary and checks nothing beyond the returned 1.
INSTANTIATE_TEST_SUITE_P(
    Homes, ResolutionTable,
    ::testing::Values(
        ResolutionRow{"local",
                      false,
                      R"(ArrayAppend(arr, "x"))",
                      {{false, "ArrayCount(arr)", "3"}, {false, "arr[2]", "x"}}},
        ResolutionRow{"member",
                      false,
                      R"(ArrayAppend(a.b.list, "x"))",
                      {{false, "ArrayCount(a.b.list)", "3"}, {false, "a.b.list[2]", "x"}}},
        ResolutionRow{"error",
                      true,
                      R"(ArrayAppend(ERROR.LIST, "x"))",
                      {{false, "ArrayCount(ERROR.LIST)", "3"}, {false, "ERROR.LIST[2]", "x"}}},
        ResolutionRow{"byValue",
                      true,
                      R"(ArrayAppend(PARAM.p, "x"))",
                      {{true, "ArrayCount(PARAM.p)", "3"},
                       {true, "PARAM.p[2]", "x"},
                       {false, "ArrayCount(parr)", "2"}}},
        ResolutionRow{"byReference",
                      true,
                      R"(ArrayAppend(PARAM.r, "x"))",
                      {{false, "ArrayCount(rarr)", "3"},
                       {false, "rarr[2]", "x"},
                       {true, "ArrayCount(PARAM.r)", "3"}}},
        ResolutionRow{"caller",
                      true,
                      R"(ArrayAppend(Caller.carr, "x"))",
                      {{false, "ArrayCount(carr)", "3"},
                       {true, "ArrayCount(carr)", "0"},
                       {true, "ArrayCount(Caller.carr)", "3"}}},
        ResolutionRow{"shared",
                      true,
                      R"(ArrayAppend(shared.resolved_b2, "x"))",
                      {{false, "ArrayCount(shared.resolved_b2)", "3"},
                       {false, "shared.resolved_b2[2]", "x"}}},
        ResolutionRow{"computed", false, R"(ArrayAppend(ListToArray("a,b"), "c"))", {}}),
    [](const ::testing::TestParamInfo<ResolutionRow>& info) {
        // The row label becomes the test name.
        return std::string(info.param.label);
    });

// evaluateWholeArray returns the array an argument names or gives. An indexed element or a plain
// string becomes a one-element array. An undefined name, local or PARAM, fails with 0.
TEST(WholeArray, FromEachKindOfArgument) {
    ArrayHomes homes;
    struct Row {
        bool inCallee;
        const char* argument;
        int ok;
        const char* elements;
    } rows[] = {
        {false, "arr", 1, "a|b"},
        {false, "a.b.list", 1, "a|b"},
        {false, "shared.resolved_b2", 1, "a|b"},
        {true, "PARAM.p", 1, "a|b"},
        {true, "PARAM.r", 1, "a|b"},
        {true, "Caller.carr", 1, "a|b"},
        {false, "arr[1]", 1, "b"},
        {false, R"("one")", 1, "one"},
        {false, R"(ListToArray("x,y,z"))", 1, "x|y|z"},
        {false, "nothere", 0, ""},
        {true, "PARAM.nothere", 0, ""},
    };
    for (const Row& row : rows) {
        runtime_kit::Expr expr(row.argument);
        ASSERT_TRUE(expr) << row.argument;
        CScriptValue value;
        ASSERT_EQ(evaluateWholeArray(&homes.in(row.inCallee), expr.get(), value), row.ok)
            << row.argument;
        if (row.ok) {
            EXPECT_EQ(elements(value), row.elements) << row.argument;
        }
    }
}

// The shared object s_b2 holds list as the single string "a", and shared.i_b2 holds index 0. The
// append turns list into a, x, and the text sort in descending order gives x,a.
TEST(SharedArrays, AnIndexReadingASharedVariableIsEvaluatedBeforeTheLock) {
    CScriptContext context;
    ASSERT_TRUE(lockedStoreObject(&context, GlobalScope, TestRef("s_b2"),
                                  newAttrObject(&GlobalScope, "s_b2")));
    CScriptValue value;
    value.setString("a");
    ASSERT_TRUE(sharedSetVariable(&context, GlobalScope, TestRef("s_b2.list"), value, 0));
    value.setDouble(0);
    ASSERT_TRUE(sharedSetVariable(&context, GlobalScope, TestRef("i_b2"), value, 0));
    Outcome outcome = evaluate(context, R"(ArrayAppend(shared.s_b2[shared.i_b2].list, "x"))");
    EXPECT_EQ(outcome.ok, 1);
    EXPECT_EQ(evaluate(context, "ArrayCount(shared.s_b2[shared.i_b2].list)").text, "2");
    EXPECT_EQ(evaluate(context, R"(ArraySort(shared.s_b2[shared.i_b2].list, "text", "desc"))").ok,
              1);
    EXPECT_EQ(evaluate(context, R"(ArrayToList(shared.s_b2[shared.i_b2].list, ","))").text, "x,a");
    sharedDeleteVariable(&context, GlobalScope, TestRef("s_b2"));
    sharedDeleteVariable(&context, GlobalScope, TestRef("i_b2"));
}

// Eight requests append 100 values each to one shared array while others
// read its maximum and whole text and sort it. Every append arrives, every
// read sees whole elements, and the count only grows for a reader.
TEST(SharedArrays, ConcurrentAppendsReadsAndSorts) {
    // Appenders write the texts 1..8, so every element, including the "0" seed, is one character.
    constexpr int kAppenders = 8;
    constexpr int kAppends = 100;
    constexpr int kReaderRounds = 150;
    {
        CScriptContext setup;
        CScriptValue seed;
        ValueArray zero(1);
        zero[0].setString("0");
        seed.setArray(zero);
        ASSERT_TRUE(sharedSetVariable(&setup, GlobalScope, TestRef("conc_b2[]"), seed, 0));
    }
    std::atomic<int> failures{0};
    // Slots 0 and 1 belong to the readers and slots 2 and 3 to the sorters. Each thread writes
    // only its own slot, so no lock is needed.
    std::vector<std::string> problems(kAppenders + 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < kAppenders; ++t) {
        threads.emplace_back([t, &failures] {
            CScriptContext context;
            std::string call = "ArrayAppend(shared.conc_b2, \"" + std::to_string(t + 1) + "\")";
            runtime_kit::Expr expr(call.c_str());
            for (int i = 0; i < kAppends; ++i) {
                CScriptValue value;
                if (!evaluateExpression(&context, expr.get(), value))
                    ++failures;
            }
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([r, &failures, &problems] {
            CScriptContext context;
            runtime_kit::Expr max("ArrayMax(shared.conc_b2)");
            runtime_kit::Expr list("ArrayToList(shared.conc_b2, \",\")");
            size_t lastCount = 0;
            for (int i = 0; i < kReaderRounds; ++i) {
                CScriptValue value;
                if (!evaluateExpression(&context, max.get(), value))
                    ++failures;
                // All values are 0..8, so any maximum outside that range means a bad read.
                double top = value.asDouble();
                if (top < 0 || top > kAppenders)
                    problems[r] = "maximum out of range";
                if (!evaluateExpression(&context, list.get(), value))
                    ++failures;
                std::string text = value.asCString();
                // Elements = commas + 1, and a reader's count may only grow between rounds.
                size_t count = 1;
                for (size_t at = 0; (at = text.find(',', at)) != std::string::npos; ++at)
                    ++count;
                if (count < lastCount)
                    problems[r] = "the array shrank";
                lastCount = count;
                // Stepping by 2 relies on one-character elements: each must be a digit 0..8, and
                // any character after it must be a comma.
                for (size_t at = 0; at < text.size(); at += 2) {
                    char c = text[at];
                    if (c < '0' || c > '0' + kAppenders ||
                        (at + 1 < text.size() && text[at + 1] != ','))
                        problems[r] = "a torn element: " + text.substr(at, 8);
                }
            }
        });
        threads.emplace_back([r, &failures, &problems] {
            CScriptContext context;
            // One sorter sorts numerically with the default "asc", and the other sorts text in
            // "desc" order. Each must get its own order text back every round.
            runtime_kit::Expr sort(r == 0 ? "ArraySort(shared.conc_b2, \"numeric\")"
                                          : "ArraySort(shared.conc_b2, \"text\", \"desc\")");
            for (int i = 0; i < kReaderRounds; ++i) {
                CScriptValue value;
                if (!evaluateExpression(&context, sort.get(), value))
                    ++failures;
                if (std::string(value.asCString()) != (r == 0 ? "asc" : "desc"))
                    problems[2 + r] = "sort result " + std::string(value.asCString());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (const std::string& problem : problems)
        EXPECT_EQ(problem, "");

    CScriptContext context;
    // 1 seed + 8 × 100 appends = 801 elements.
    EXPECT_EQ(evaluate(context, "ArrayCount(shared.conc_b2)").text, "801")
        << "the seed and 8 x 100 appends";
    // 100 × (1 + 2 + … + 8) = 100 × 36 = 3600. The seed "0" adds nothing.
    EXPECT_EQ(evaluate(context, "ArraySum(shared.conc_b2)").text, "3600");
    Outcome all = evaluate(context, "ArrayToList(shared.conc_b2, \",\")");
    std::map<std::string, int> perValue;
    size_t start = 0;
    // Splits the list on commas and counts each value. The last piece, with no comma after it,
    // ends the loop.
    for (;;) {
        size_t comma = all.text.find(',', start);
        ++perValue[all.text.substr(start,
                                   comma == std::string::npos ? std::string::npos : comma - start)];
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Each value 1..8 must occur exactly 100 times, and the seed exactly once.
    EXPECT_EQ(perValue["0"], 1);
    for (int t = 1; t <= kAppenders; ++t)
        EXPECT_EQ(perValue[std::to_string(t)], kAppends) << t;
    // The shared array is process-wide and is removed here.
    sharedDeleteVariable(&context, GlobalScope, TestRef("conc_b2"));
}

// ---------------------------------------------------------------- Java

TEST(JavaArrays, FailWithoutTheBridge) {
    // obj is an attribute object with no Java wrapper. Each call must fail (ok 0) and leave
    // ERRORCODE unset, since these built-ins make no report of their own.
    CScriptContext context;
    storeExampleArrays(context);
    ASSERT_TRUE(
        context.localScope.storeObjectMember("obj", newAttrObject(&context.localScope, "obj")));
    const char* calls[] = {
        R"(JavaArrayObjectToZarv("abc"))",  // no object
        "JavaArrayObjectToZarv(obj)",       // an object, but no Java wrapper
        "JavaArrayObjectToZarv()",
        R"(ZarvArrayToJavaObject("int", 2))",  // the bridge is not there
        R"(ZarvArrayToJavaObject("int", 2, two))",
        R"(ZarvArrayToJavaObject("int", 3, two))",  // shorter than asked for
        R"(ZarvArrayToJavaObject("int", -1))",
        R"(ZarvArrayToJavaObject("int"))",
    };
    for (const char* call : calls) {
        EXPECT_EQ(listtest::callDirect(context, call).ok, 0) << call;
        EXPECT_EQ(errorField(context, "ERRORCODE"), kNoError) << call << ": no report of its own";
    }
}

}  // namespace

}  // namespace array_builtins_test
