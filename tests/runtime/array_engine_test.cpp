// The array engine on stored arrays, the structure operation that runs it on
// a member (keeping the object table in step), and the shared-scope wrappers
// that run it under the scope's lock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/array_engine.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/script_context.h"
#include "tests/runtime/object_test_refs.h"

namespace array_engine_test {

namespace {

// Builds a string-typed value, the form in which all of the sort and edit tables below supply
// their elements.
CScriptValue text(const char* s) {
    CScriptValue v;
    v.setString(s);
    return v;
}

CScriptValue number(double d) {
    CScriptValue v;
    v.setDouble(d);
    return v;
}

CScriptValue integer(int i) {
    CScriptValue v;
    v.setInt(i);
    return v;
}

// Keeps the given order; an empty list gives an empty array, which the list and sort tables rely
// on.
ValueArray texts(const std::vector<const char*>& items) {
    ValueArray array;
    for (const char* item : items)
        array.push_back(text(item));
    return array;
}

// The elements' texts joined by "|", each followed by ":" and its type code
// when `withTypes` is set.
std::string dump(const ValueArray& array, bool withTypes = false) {
    // Element texts go through a copy, so producing the text cannot touch the element; the type
    // code is read from the stored element itself.
    std::string out;
    for (size_t i = 0; i < array.size(); ++i) {
        // The separator goes only between elements, so one element dumps with no bar and an empty
        // array dumps as "".
        if (i)
            out += "|";
        CScriptValue copy = array[i];
        out += copy.asCString();
        if (withTypes)
            out += ":" + std::to_string(static_cast<int>(array[i].type()));
    }
    return out;
}

// Both arguments default to empty values, which is how the aggregates and the unknown-id case are
// called.
ArrayCall callOf(int id, const CScriptValue& first = CScriptValue(),
                 const CScriptValue& second = CScriptValue()) {
    ArrayCall call;
    call.functionId = id;
    call.first = first;
    call.second = second;
    return call;
}

// ---------------------------------------------------------------- aggregates

struct AggregateRow {
    int id;
    // The value the aggregate must write into the result for this function id.
    double expected;
};

// The three elements read as 1, 2 and 0, so the sum is 1 + 2 + 0 = 3, the average is 3 / 3 = 1,
// the maximum is 2 and the minimum is 0. The array is rebuilt on every round, and the dump after
// each call checks that reading it changes neither texts nor order.
TEST(ArrayEngine, AggregatesReadElementsAsNumbers) {
    // The text 1, the integer 2 and the text x (which reads as 0).
    const AggregateRow rows[] = {
        {ARRAY_SUM, 3.0}, {ARRAY_MAX, 2.0}, {ARRAY_MIN, 0.0}, {ARRAY_AVG, 1.0}};
    for (const AggregateRow& row : rows) {
        ValueArray array;
        array.push_back(text("1"));
        array.push_back(integer(2));
        array.push_back(text("x"));
        ArrayCall call = callOf(row.id);
        // Preset to -1 so that a call which never writes the result would show up as a mismatch.
        double result = -1;
        ASSERT_TRUE(applyArrayFunction(array, call, result)) << row.id;
        EXPECT_DOUBLE_EQ(result, row.expected) << row.id;
        EXPECT_EQ(dump(array), "1|2|x") << "reading leaves the array alone";
    }
}

// With no elements every aggregate reports failure and leaves the caller's result alone, here the
// preset 42.
TEST(ArrayEngine, AggregatesOfAnEmptyArrayFailAndLeaveTheResult) {
    for (int id : {ARRAY_MAX, ARRAY_MIN, ARRAY_SUM, ARRAY_AVG}) {
        ValueArray array;
        ArrayCall call = callOf(id);
        double result = 42;
        EXPECT_FALSE(applyArrayFunction(array, call, result)) << id;
        EXPECT_EQ(result, 42) << id;
    }
}

// All elements are negative, so a maximum that started from 0 would answer 0; getting -5 shows it
// starts from element 0 and compares onward, and likewise -7 for the minimum.
TEST(ArrayEngine, MaximumAndMinimumStartFromTheFirstElement) {
    ValueArray array;
    array.push_back(number(-5));
    array.push_back(number(-7));
    array.push_back(number(-6));
    double result = 0;
    ArrayCall max = callOf(ARRAY_MAX);
    ASSERT_TRUE(applyArrayFunction(array, max, result));
    EXPECT_EQ(result, -5);
    ArrayCall min = callOf(ARRAY_MIN);
    ASSERT_TRUE(applyArrayFunction(array, min, result));
    EXPECT_EQ(result, -7);
}

// ---------------------------------------------------------------- sort

struct SortRow {
    // Element texts before the sort, all given as strings.
    std::vector<const char*> elements;
    // The sort type text, matched without regard to case.
    const char* type;
    // The order text; anything other than desc, in any case, sorts ascending.
    const char* order;
    const char* expected;  // texts and type codes of the sorted elements
};

// Runs one sort per SortRow from the table instantiated below.
class ArraySortTable : public ::testing::TestWithParam<SortRow> {};

// sortValueArray leaves its result as an array in call.second; the source array must dump
// identically, types included, before and after.
TEST_P(ArraySortTable, SortsIntoTheSecondArgument) {
    const SortRow& row = GetParam();
    ValueArray array = texts(row.elements);
    const std::string before = dump(array, true);
    ArrayCall call = callOf(ARRAY_SORT, text(row.type), text(row.order));
    ASSERT_TRUE(sortValueArray(array, call));
    ASSERT_NE(call.second.array(), nullptr);
    EXPECT_EQ(dump(*call.second.array(), true), row.expected);
    EXPECT_EQ(dump(array, true), before) << "the sort itself leaves the array alone";
}

// Numeric sorts give type code 2 and text sorts give 3. An unknown type such as bogus sorts as
// text, and the unknown order sideways sorts ascending. A plain text sort puts "C" before "a",
// while textnocase does not. Under numeric, "x" becomes 0, giving -2, 0, 1.5.
INSTANTIATE_TEST_SUITE_P(
    Types, ArraySortTable,
    ::testing::Values(SortRow{{"10", "9", "100"}, "numeric", "desc", "100:2|10:2|9:2"},
                      SortRow{{"10", "9", "100"}, "Numeric", "asc", "9:2|10:2|100:2"},
                      SortRow{{"10", "9", "100"}, "NUMERIC", "sideways", "9:2|10:2|100:2"},
                      SortRow{{"10", "9", "100"}, "text", "asc", "10:3|100:3|9:3"},
                      SortRow{{"10", "9", "100"}, "text", "DESC", "9:3|100:3|10:3"},
                      SortRow{{"10", "9", "100"}, "bogus", "asc", "10:3|100:3|9:3"},
                      SortRow{{"b", "C", "a"}, "text", "asc", "C:3|a:3|b:3"},
                      SortRow{{"b", "C", "a"}, "TextNoCase", "asc", "a:3|b:3|C:3"},
                      SortRow{{"b", "C", "a"}, "textnocase", "desc", "C:3|b:3|a:3"},
                      SortRow{{"x", "1.5", "-2"}, "numeric", "asc", "-2:2|0:2|1.5:2"}));

// A text sort converts numbers to their text forms and compares those: "10" < "2.5" < "9", each
// ending up with type code 3.
TEST(ArrayEngine, NumbersSortAsTextsInTheirTextForm) {
    ValueArray array;
    array.push_back(number(10));
    array.push_back(integer(9));
    array.push_back(number(2.5));
    ArrayCall call = callOf(ARRAY_SORT, text("text"), text("asc"));
    ASSERT_TRUE(sortValueArray(array, call));
    EXPECT_EQ(dump(*call.second.array(), true), "10:3|2.5:3|9:3");
}

// The in-place call still reports success on an empty array, but call.second keeps its string
// "asc" instead of being replaced by an array.
TEST(ArrayEngine, AnEmptyArrayIsNotSorted) {
    ValueArray array;
    ArrayCall call = callOf(ARRAY_SORT, text("numeric"), text("asc"));
    double result = 0;
    ASSERT_TRUE(applyArrayFunctionInPlace(array, call, result));
    EXPECT_EQ(call.second.type(), VT_STRING);
    EXPECT_STREQ(call.second.asCString(), "asc");
    EXPECT_TRUE(array.empty());
}

// Of the 40 elements, every index divisible by 3 (14 of them) is NaN and the rest hold 40 - i.
// After the sort, the numbers must come first in ascending order and every NaN must follow.
TEST(ArrayEngine, NotANumberDoesNotUpsetTheNumericSort) {
    ValueArray array;
    for (int i = 0; i < 40; ++i)
        array.push_back(number(i % 3 == 0 ? std::nan("") : 40 - i));
    ArrayCall call = callOf(ARRAY_SORT, text("numeric"), text("asc"));
    double result = 0;
    ASSERT_TRUE(applyArrayFunctionInPlace(array, call, result));
    ASSERT_EQ(array.size(), 40u);
    // Starts below every value 40 - i can take here, the smallest being 2 at i = 38.
    double last = -1;
    size_t numbers = 0;
    // Walks the leading run of numbers, checking each is at least the one before; the next loop
    // checks that only NaNs remain after it.
    for (; numbers < array.size() && !std::isnan(array[numbers].asDouble()); ++numbers) {
        EXPECT_GE(array[numbers].asDouble(), last);
        last = array[numbers].asDouble();
    }
    for (size_t i = numbers; i < array.size(); ++i)
        EXPECT_TRUE(std::isnan(array[i].asDouble()));
}

// The in-place form reports 1 and writes the sorted, now numeric, elements back into the array;
// call.second is left holding an empty array, not the sorted copy.
TEST(ArrayEngine, InPlaceSortWritesBackAndKeepsNothingOfTheArray) {
    ValueArray array = texts({"10", "9", "100"});
    ArrayCall call = callOf(ARRAY_SORT, text("numeric"), text("asc"));
    double result = 0;
    ASSERT_TRUE(applyArrayFunctionInPlace(array, call, result));
    EXPECT_EQ(result, 1.0);
    EXPECT_EQ(dump(array, true), "9:2|10:2|100:2");
    ASSERT_NE(call.second.array(), nullptr);
    EXPECT_TRUE(call.second.array()->empty());
}

// ---------------------------------------------------------------- edits

struct EditRow {
    // Shown in the failure message of each row.
    const char* label;
    int id;
    // Position or element, depending on the function.
    CScriptValue first;
    CScriptValue second;
    // Dump of the two-element array "a|b" after the edit.
    const char* expected;  // the array afterwards
    // The number the call must leave in the result, which starts at -1.
    double result;
};

// Positions count from 0 and may be given as text ("1"). A delete at the count or below 0 leaves
// the array alone and reports 0, yet the call itself still succeeds. An insert at the count
// appends. Position 4 on two elements pads positions 2 and 3 with empty values: "a|b|||x". An
// unknown id changes nothing and leaves the result at -1.
TEST(ArrayEngine, EditsAndTheirResults) {
    const EditRow rows[] = {
        {"append", ARRAY_APPEND, text("x"), CScriptValue(), "a|b|x", 1.0},
        {"prepend", ARRAY_PREPEND, text("x"), CScriptValue(), "x|a|b", 1.0},
        {"delete first", ARRAY_DELETE_AT, number(0), CScriptValue(), "b", 1.0},
        {"delete last", ARRAY_DELETE_AT, text("1"), CScriptValue(), "a", 1.0},
        {"delete at count", ARRAY_DELETE_AT, number(2), CScriptValue(), "a|b", 0.0},
        {"delete negative", ARRAY_DELETE_AT, number(-1), CScriptValue(), "a|b", 0.0},
        {"insert first", ARRAY_INSERT_AT, number(0), text("x"), "x|a|b", 1.0},
        {"insert inside", ARRAY_INSERT_AT, number(1), text("x"), "a|x|b", 1.0},
        {"insert at count", ARRAY_INSERT_AT, number(2), text("x"), "a|b|x", 1.0},
        {"insert two past", ARRAY_INSERT_AT, number(4), text("x"), "a|b|||x", 1.0},
        {"insert negative", ARRAY_INSERT_AT, number(-1), text("x"), "a|b", 0.0},
        {"unknown id", 999, text("x"), text("y"), "a|b", -1.0},
    };
    for (const EditRow& row : rows) {
        ValueArray array = texts({"a", "b"});
        ArrayCall call = callOf(row.id, row.first, row.second);
        double result = -1.0;
        ASSERT_TRUE(applyArrayFunction(array, call, result)) << row.label;
        EXPECT_EQ(dump(array), row.expected) << row.label;
        EXPECT_EQ(result, row.result) << row.label;
    }
}

// A position as large as 2147483647 makes the call fail, with the array and result untouched,
// rather than padding the gap; the same call object then succeeds once its position lies inside
// the array.
TEST(ArrayEngine, AnInsertFarPastTheEndFailsInsteadOfPadding) {
    ValueArray array = texts({"a", "b"});
    ArrayCall call = callOf(ARRAY_INSERT_AT, number(2147483647.0), text("x"));
    double result = -1;
    EXPECT_FALSE(applyArrayFunction(array, call, result));
    EXPECT_EQ(result, -1);
    EXPECT_EQ(dump(array), "a|b");
    // Inside the array any position is fine, however long it is.
    call.first = number(1);
    ASSERT_TRUE(applyArrayFunction(array, call, result));
    EXPECT_EQ(dump(array), "a|x|b");
}

// The element passed in is array[0] of the same array, held as a copy in call.first. Each insert
// at size + 1 pads one empty element and then places "a", so 20 rounds grow the array from 1 to 1
// + 20 * 2 = 41 with "a" last.
TEST(ArrayEngine, AppendingAnElementOfTheSameArrayCopiesIt) {
    ValueArray array = texts({"a"});
    for (int i = 0; i < 20; ++i) {
        ArrayCall call =
            callOf(ARRAY_INSERT_AT, number(static_cast<double>(array.size() + 1)), array[0]);
        double result = 0;
        ASSERT_TRUE(applyArrayFunction(array, call, result));
    }
    EXPECT_EQ(array.size(), 41u);
    EXPECT_STREQ(array.back().asCString(), "a");
}

struct ListRow {
    // Element texts to join, possibly empty.
    std::vector<const char*> elements;
    const char* delimiter;
    // The joined text, or "untouched" where call.second must keep its preset.
    const char* expected;
};

// Element texts are joined with the delimiter into call.second. Empty elements still get
// delimiters (",x,"), an empty delimiter simply concatenates, and an empty array leaves
// call.second as it was. The result number is never written.
TEST(ArrayEngine, ToListJoinsTheTexts) {
    const ListRow rows[] = {
        {{"a", "b", "c"}, "; ", "a; b; c"},
        {{"only"}, ",", "only"},
        {{"", "x", ""}, ",", ",x,"},
        {{"a", "b"}, "", "ab"},
        {{}, ",", "untouched"},
    };
    for (const ListRow& row : rows) {
        ValueArray array = texts(row.elements);
        ArrayCall call = callOf(ARRAY_TO_LIST, text(row.delimiter), text("untouched"));
        double result = -1;
        ASSERT_TRUE(applyArrayFunction(array, call, result)) << row.expected;
        EXPECT_STREQ(call.second.asCString(), row.expected);
        EXPECT_EQ(result, -1) << "no number for ArrayToList";
    }
    // Numbers join in their text forms, "1.5+2", and the double element keeps its type, so the
    // join does not convert the array.
    ValueArray numbers;
    numbers.push_back(number(1.5));
    numbers.push_back(integer(2));
    ArrayCall call = callOf(ARRAY_TO_LIST, text("+"));
    double result = 0;
    ASSERT_TRUE(applyArrayFunction(numbers, call, result));
    EXPECT_STREQ(call.second.asCString(), "1.5+2");
    EXPECT_EQ(numbers[0].type(), VT_DOUBLE);
}

// Every id from ARRAY_MAX through ARRAY_TO_LIST is checked: only the four aggregates and
// ArrayToList count as readers, and each other id in that range must not.
TEST(ArrayEngine, OnlyTheReadingFunctionsAreReaders) {
    for (int id = ARRAY_MAX; id <= ARRAY_TO_LIST; ++id) {
        bool reads = id == ARRAY_MAX || id == ARRAY_MIN || id == ARRAY_SUM || id == ARRAY_AVG ||
                     id == ARRAY_TO_LIST;
        EXPECT_EQ(arrayFunctionOnlyReads(id), reads) << id;
    }
}

// ---------------------------------------------------------------- structures

TEST(ArrayOnStructure, MemberOperationsRunTheEngine) {
    CZarvAttrObject s(false, "s", true);
    s.addRef();
    ArrayCall append = callOf(ARRAY_APPEND, text("x"));
    double result = 0;
    // A member that was never set cannot be run on, so the call fails.
    EXPECT_FALSE(s.arrayFunction("list", append, result)) << "an absent member";

    CScriptValue whole;
    whole.setArray(texts({"10", "9", "100"}));
    ASSERT_TRUE(s.setMember("list", true, whole, 0));
    // The member name matches without regard to case; the append takes the three stored elements
    // to 4.
    ASSERT_TRUE(s.arrayFunction("LIST", append, result));
    EXPECT_EQ(s.arrayLength("list"), 4);

    ArrayCall sort = callOf(ARRAY_SORT, text("text"), text("asc"));
    // Through the structure, the sort's result replaces the member, unlike sortValueArray on its
    // own.
    ASSERT_TRUE(s.arrayFunction("list", sort, result));
    CScriptValue out;
    ASSERT_TRUE(s.getMember(nullptr, "list", true, 0, out));
    // Byte-wise text order: "10" < "100" < "9" < "x".
    EXPECT_EQ(dump(*out.array()), "10|100|9|x") << "the sort is written back";
}

TEST(ArrayOnStructure, PathOperationsResolveTheParent) {
    CScriptContext context;
    // Creates the structure a in the local scope, which the path "a.list" then resolves through.
    CZarvAttrObject* a = context.localScope.setNestedField("a", 0);
    ASSERT_NE(a, nullptr);
    CScriptValue whole;
    whole.setArray(texts({"p", "q"}));
    ASSERT_TRUE(a->setMember("list", true, whole, 0));
    TestRef ref("a.list");
    TestRef missing("b.list");
    EXPECT_EQ(context.localScope.arrayLengthOf(&context, ref), 2);
    ArrayCall prepend = callOf(ARRAY_PREPEND, text("o"));
    double result = 0;
    ASSERT_TRUE(context.localScope.arrayFunctionOf(&context, ref, prepend, result));
    EXPECT_EQ(context.localScope.arrayLengthOf(&context, ref), 3);
    // With no structure b, the path has no parent to resolve, so the call fails.
    EXPECT_FALSE(context.localScope.arrayFunctionOf(&context, missing, prepend, result));
}

// Elements that hold objects stored through the object operations are in the
// object table under their position; edits that move them keep the table in
// step, so that a later overwrite of a position frees the right object.
TEST(ArrayOnStructure, MovedObjectsKeepTheirTableEntries) {
    // Both objects go into the member objs through storeObjectMember, which records them at
    // positions 0 and 1 in the object table.
    CZarvAttrObject s(false, "s", true);
    s.addRef();
    CZarvAttrObject* first = newAttrObject(&s, "first");
    CZarvAttrObject* second = newAttrObject(&s, "second");
    ASSERT_TRUE(s.storeObjectMember("objs", first));
    ASSERT_TRUE(s.storeObjectMember("objs", second));
    // Lists every table entry as position=name, in the order the table yields them.
    auto entries = [&]() {
        std::string out;
        for (const auto& member : s.objectTable()) {
            for (const auto& entry : member.second) {
                out += std::to_string(entry.first) + "=" +
                       static_cast<const char*>(entry.second.get()->getName()) + " ";
            }
        }
        return out;
    };
    ASSERT_EQ(entries(), "0=first 1=second ");

    double result = 0;
    ArrayCall prepend = callOf(ARRAY_PREPEND, text("t"));
    // Prepending a text moves both objects one place on, and their entries follow: 0 and 1 become
    // 1 and 2.
    ASSERT_TRUE(s.arrayFunction("objs", prepend, result));
    EXPECT_EQ(entries(), "1=first 2=second ");

    // Holds first so it survives its removal and its reference count can be read afterwards.
    CObjectRef keep(first);
    ArrayCall remove = callOf(ARRAY_DELETE_AT, number(1));
    // Deleting position 1 drops first's entry and moves second back from 2 to 1.
    ASSERT_TRUE(s.arrayFunction("objs", remove, result));
    EXPECT_EQ(entries(), "1=second ");
    // A count of 1 is keep alone, so neither the array nor the table still holds first.
    EXPECT_EQ(first->refCount(), 1) << "only this test holds the removed object";

    // A text sort turns the objects into texts: nothing is left in the table.
    ArrayCall sort = callOf(ARRAY_SORT, text("text"), text("asc"));
    ASSERT_TRUE(s.arrayFunction("objs", sort, result));
    EXPECT_EQ(entries(), "");
}

// ---------------------------------------------------------------- shared scope

struct TestScope {
    // The scope takes a reference on construction, before any wrapper runs against it.
    TestScope() : scope(true, "Global", true) { scope.addRef(); }
    CZarvAttrObject scope;
};

TEST(SharedArrays, WrappersCountAndEditUnderTheLock) {
    TestScope t;
    CScriptContext context;
    TestRef list("list");
    TestRef path("s.list");
    // An absent name reads as length 0, while running a function on it fails.
    EXPECT_EQ(sharedArrayLength(&context, t.scope, list), 0);

    ArrayCall append = callOf(ARRAY_APPEND, text("a"));
    double result = 0;
    EXPECT_FALSE(sharedArrayFunction(&context, t.scope, list, append, result)) << "absent";
    CScriptValue whole;
    whole.setArray(texts({"3", "1"}));
    // The name with [] stores the whole array as the variable list.
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, TestRef("list[]"), whole, 0));
    ASSERT_TRUE(sharedArrayFunction(&context, t.scope, list, append, result));
    EXPECT_EQ(result, 1.0);
    EXPECT_EQ(sharedArrayLength(&context, t.scope, list), 3);
    // A share count of 0 on the argument's string shows the scope stored its own copy rather than
    // sharing the caller's buffer.
    EXPECT_EQ(append.first.asString().shareCount(), 0) << "the scope keeps a copy of its own";

    ArrayCall sort = callOf(ARRAY_SORT, text("numeric"), text("desc"));
    ASSERT_TRUE(sharedArrayFunction(&context, t.scope, list, sort, result));
    ArrayCall join = callOf(ARRAY_TO_LIST, text(","));
    ASSERT_TRUE(sharedArrayFunction(&context, t.scope, list, join, result));
    // The numeric sort read "3", "1", "a" as 3, 1, 0 and wrote them back in descending order
    // before the join read them.
    EXPECT_STREQ(join.second.asCString(), "3,1,0") << "sorted and written back; 'a' reads as 0";
    EXPECT_EQ(join.second.asString().shareCount(), 0);

    // A member path below a structure of the scope.
    ASSERT_TRUE(lockedStoreObject(&context, t.scope, TestRef("s"), newAttrObject(&t.scope, "s")));
    // Sets s.list to a single text, which the append below treats as a one-element array, giving
    // length 2.
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, path, text("x"), 0));
    ArrayCall max = callOf(ARRAY_MAX);
    ASSERT_TRUE(sharedArrayFunction(&context, t.scope, path, append, result));
    EXPECT_EQ(sharedArrayLength(&context, t.scope, path), 2);
    EXPECT_TRUE(sharedArrayFunction(&context, t.scope, path, max, result));
    // With no structure t in the scope, the path has no parent and the length reads as 0.
    EXPECT_EQ(sharedArrayLength(&context, t.scope, TestRef("t.list")), 0);
}

TEST(SharedArrays, ObjectsAddedToTheScopeBecomeShared) {
    TestScope t;
    CScriptContext context;
    CScriptValue whole;
    whole.setArray(ValueArray());
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, TestRef("objs[]"), whole, 0));
    // Created with no parent, so it starts out unshared.
    CZarvAttrObject* local = newAttrObject(nullptr, "local");
    CScriptValue holder;
    holder.setObject(local);
    ArrayCall append = callOf(ARRAY_APPEND, holder);
    double result = 0;
    ASSERT_TRUE(sharedArrayFunction(&context, t.scope, TestRef("objs"), append, result));
    // Appending the object into an array of the shared scope marks it shared.
    EXPECT_TRUE(local->isShared());
}

}  // namespace

}  // namespace array_engine_test
