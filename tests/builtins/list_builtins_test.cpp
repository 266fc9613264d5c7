// The list built-ins through the compiler, the evaluator and the dispatcher
// table, and the value lists over a query object built by the program.
#include "tests/builtins/list_array_helpers.h"

#include "server/objects/zarv_recordset.h"
#include "server/objects/shared_scope.h"
#include "tests/runtime/object_test_refs.h"

namespace list_builtins_test {

using listtest::evaluate;
using listtest::Outcome;

namespace {

// One expected evaluation: the script call, whether it must succeed (1) or fail (0), and on
// success the value's text and type; failing rows leave text empty and type 0 because the test
// returns before reading them.
struct ListRow {
    const char* call;
    int ok;
    const char* text;  // the value's text, or the elements of an array joined by "|"
    int type;
};

// Builds a succeeding row whose type defaults to VT_STRING, so callers name a type only for other
// results.
ListRow gives(const char* call, const char* text, int type = VT_STRING) {
    return ListRow{call, 1, text, type};
}
// A succeeding row whose result must be a VT_DOUBLE, still compared through its text, so "3" or
// "-1" must match what the evaluator prints.
ListRow number(const char* call, const char* text) {
    return ListRow{call, 1, text, VT_DOUBLE};
}
// A succeeding row whose result must be a VT_ARRAY; the expected string is compared with
// listtest::elements of the value, joined by "|", so "a||b" means three elements with an empty
// middle one.
ListRow array(const char* call, const char* elements) {
    return ListRow{call, 1, elements, VT_ARRAY};
}
// A row that must fail; its text and type are never compared.
ListRow fails(const char* call) {
    return ListRow{call, 0, "", 0};
}

// Lets gtest print a row as its script call in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const ListRow& row) {
    return out << row.call;
}

// Empty fixture: each row builds its own CScriptContext inside the test body.
class ListTable : public ::testing::TestWithParam<ListRow> {};

TEST_P(ListTable, Evaluates) {
    const ListRow& row = GetParam();
    // A fresh context per row keeps rows independent, so no variable set by one call can reach
    // another.
    CScriptContext context;
    Outcome outcome = evaluate(context, row.call);
    // ASSERT stops at a success mismatch, since type and text mean nothing when the outcome flag
    // differs; the message shows the text that came back.
    ASSERT_EQ(outcome.ok, row.ok) << row.call << " gave '" << outcome.text << "'";
    if (!row.ok)
        return;
    EXPECT_EQ(outcome.type, row.type) << row.call;
    // An array has no single text to compare, so its elements are joined and compared instead;
    // every other type compares the outcome's text.
    if (row.type == VT_ARRAY) {
        EXPECT_EQ(listtest::elements(outcome.value), row.text) << row.call;
    } else {
        EXPECT_EQ(outcome.text, row.text) << row.call;
    }
}

// The name is the row's index in its suite plus caseLabel of the call; the index keeps names
// unique when two calls give the same label.
std::string rowLabel(const ::testing::TestParamInfo<ListRow>& info) {
    return std::to_string(info.index) + "_" + caseLabel(info.param.call);
}

// An empty list counts 0, empty elements between delimiters count ("a,,b" is 3, ",a" is 2), a
// multi-character delimiter matches only whole ("a:::b" with "::" is 2), the name matches in any
// case, and a missing argument fails.
INSTANTIATE_TEST_SUITE_P(
    Count, ListTable,
    ::testing::Values(number(R"(ListCount(""))", "0"), number(R"(ListCount("a"))", "1"),
                      number(R"(ListCount("a,,b"))", "3"), number(R"(ListCount(",a"))", "2"),
                      number(R"(ListCount("a::b::c", "::"))", "3"),
                      number(R"(ListCount("a:::b", "::"))", "2"),
                      number(R"(ListCount("a,b", ";"))", "1"), number(R"(LISTCOUNT("a,b,c"))", "3"),
                      fails("ListCount()")),
    rowLabel);

// GetListElement is 1-based: index 2 of "a,b,c" is "b", no index means 1, past the end or an empty
// element gives "", and 0 or a negative index fails.
INSTANTIATE_TEST_SUITE_P(Element, ListTable,
                         ::testing::Values(gives(R"(GetListElement("a,b,c", 2))", "b"),
                                           gives(R"(GetListElement("a,b,c"))", "a"),
                                           gives(R"(GetListElement("a,b,c", 3))", "c"),
                                           gives(R"(GetListElement("a,b", 5))", ""),
                                           gives(R"(GetListElement("a,,b", 2))", ""),
                                           gives(R"(GetListElement("a::b", 2, "::"))", "b"),
                                           gives(R"(GetListElement("", 1))", ""),
                                           fails(R"(GetListElement("a,b,c", 0))"),
                                           fails(R"(GetListElement("a,b,c", -1))"),
                                           fails("GetListElement()")),
                         rowLabel);

// ListFind and ListFindNoCase match whole elements and give a 0-based index or -1, so "b" is found
// at 1 in "ab,b"; ListContains matches inside elements, "ea" in "pear" giving 1, and an empty
// search text is found in the first element.
INSTANTIATE_TEST_SUITE_P(Search, ListTable,
                         ::testing::Values(number(R"(ListFind("a,b,c", "a"))", "0"),
                                           number(R"(ListFind("a,b,c", "c"))", "2"),
                                           number(R"(ListFind("a,b,c", "d"))", "-1"),
                                           number(R"(ListFind("A,b", "a"))", "-1"),
                                           number(R"(ListFindNoCase("A,b", "a"))", "0"),
                                           number(R"(ListFind("a,,b", ""))", "1"),
                                           number(R"(ListFind("ab,b", "b"))", "1"),
                                           number(R"(ListContains("apple,pear", "ea"))", "1"),
                                           number(R"(ListContains("apple,pear", "EA"))", "-1"),
                                           number(R"(ListContainsNoCase("apple,pEAr", "ea"))", "1"),
                                           number(R"(ListContains("apple,pear", ""))", "0"),
                                           number(R"(ListContains("a;b;cat", "at", ";"))", "2"),
                                           fails(R"(ListFind("a"))"),
                                           fails(R"(ListContains("a"))")),
                         rowLabel);

// ListDeleteAt and ListInsertAt take 0-based positions, unlike GetListElement: deleting at 1 of
// "a,b,c" gives "a,c", an out-of-range delete leaves the list as it was, and insert positions are
// clamped, 9 appending and -4 prepending. Appending to or prepending onto an empty list still
// writes the delimiter, giving ",x" and "x,".
INSTANTIATE_TEST_SUITE_P(
    Edit, ListTable,
    ::testing::Values(
        gives(R"(ListAppend("", "x"))", ",x"), gives(R"(ListAppend("a", "x"))", "a,x"),
        gives(R"(ListPrepend("", "x"))", "x,"), gives(R"(ListPrepend("a", "x", "; "))", "x; a"),
        gives(R"(ListDeleteAt("a,b,c", 0))", "b,c"), gives(R"(ListDeleteAt("a,b,c", 1))", "a,c"),
        gives(R"(ListDeleteAt("a,b,c", 2))", "a,b"), gives(R"(ListDeleteAt("a", 0))", ""),
        gives(R"(ListDeleteAt("a,b", 2))", "a,b"), gives(R"(ListDeleteAt("a,b", 7))", "a,b"),
        gives(R"(ListDeleteAt("a,b", -1))", "a,b"),
        gives(R"(ListDeleteAt("a::b::c", 1, "::"))", "a::c"),
        gives(R"(ListInsertAt("a,b", 0, "x"))", "x,a,b"),
        gives(R"(ListInsertAt("a,b", 1, "x"))", "a,x,b"),
        gives(R"(ListInsertAt("a,b", 2, "x"))", "a,b,x"),
        gives(R"(ListInsertAt("a,b", 9, "x"))", "a,b,x"),
        gives(R"(ListInsertAt("a,b", -4, "x"))", "x,a,b"),
        gives(R"(ListInsertAt("", 3, "x"))", "x"), fails(R"(ListInsertAt("a,b", 1))"),
        fails(R"(ListAppend("a"))"), fails(R"(ListDeleteAt("a"))")),
    rowLabel);

// Empty elements are kept, so "a,," would split like "a,,b" does; "a," joins to "a|", an element
// "a" and an empty one, while an empty list joins to the empty text.
INSTANTIATE_TEST_SUITE_P(ToArray, ListTable,
                         ::testing::Values(array(R"(ListToArray("a,,b"))", "a||b"),
                                           array(R"(ListToArray(""))", ""),
                                           array(R"(ListToArray("a,"))", "a|"),
                                           array(R"(ListToArray("a::b", "::"))", "a|b"),
                                           fails("ListToArray()")),
                         rowLabel);

// An empty delimiter makes the whole list one element, in every built-in.
INSTANTIATE_TEST_SUITE_P(EmptyDelimiter, ListTable,
                         ::testing::Values(number(R"(ListCount("a,b", ""))", "1"),
                                           number(R"(ListCount("", ""))", "0"),
                                           gives(R"(GetListElement("a,b", 1, ""))", "a,b"),
                                           gives(R"(GetListElement("a,b", 2, ""))", ""),
                                           number(R"(ListFind("a,b", "a,b", ""))", "0"),
                                           number(R"(ListFind("a,b", "a", ""))", "-1"),
                                           number(R"(ListFindNoCase("A,B", "a,b", ""))", "0"),
                                           number(R"(ListContains("a,b", "b", ""))", "0"),
                                           number(R"(ListContainsNoCase("a,b", "x", ""))", "-1"),
                                           gives(R"(ListDeleteAt("a,b", 0, ""))", ""),
                                           gives(R"(ListDeleteAt("a,b", 1, ""))", "a,b"),
                                           gives(R"(ListInsertAt("a,b", 0, "x", ""))", "xa,b"),
                                           gives(R"(ListInsertAt("a,b", 1, "x", ""))", "a,bx"),
                                           gives(R"(ListAppend("a", "x", ""))", "ax"),
                                           array(R"(ListToArray("a,b", ""))", "a,b")),
                         rowLabel);

// ---------------------------------------------------------------- value lists

// A query object built by the program, with the column NAME holding O'Neil
// and Li, stored as the local variable q; its cursor on the second row.
class ValueListTest : public ::testing::Test {
protected:
    // Builds the two-row query, stores it as q and leaves the cursor on row 2, the position every
    // test then expects a value list to leave behind.
    void SetUp() override {
        query_ = newRecordset(&context_.localScope, "q", 2);
        ASSERT_NE(query_, nullptr);
        fill(*query_);
        // Only once stored in the local scope can script text such as q.name resolve to this
        // query.
        ASSERT_TRUE(context_.localScope.storeObjectMember("q", query_));
        // moveFirst then moveNext puts the cursor on the second row, so rowNumber reads 2.
        query_->rows().moveFirst();
        query_->rows().moveNext();
    }

    // Maps column NAME to cell 0 and id to cell 1 and writes the rows O'Neil/7 and Li/9; the mixed
    // case of these names against the scripts' q.name and q.ID checks that columns are found in
    // any case.
    static void fill(CZarvRecordset& query) {
        query.columns()["NAME"] = 0;
        query.columns()["id"] = 1;
        RowList& rows = query.rows();
        // Each appendEmptyRow(2) must return 1 for a new row of two cells.
        ASSERT_EQ(rows.appendEmptyRow(2), 1);
        ASSERT_EQ(rows.appendEmptyRow(2), 1);
        // setCell writes into the current row, so the cursor is moved onto each row before its
        // cells are set.
        rows.moveFirst();
        rows.setCell(0, "O'Neil");
        rows.setCell(1, "7");
        rows.moveNext();
        rows.setCell(0, "Li");
        rows.setCell(1, "9");
    }

    // Read after every call to check the walk over the column put the cursor back.
    int rowNumber() const { return query_->rows().rowNumber; }

    CScriptContext context_;
    CZarvRecordset* query_ = nullptr;
};

// Each call must give the whole column as one string and leave the cursor on row 2. The quoted
// form puts single quotes around every value and leaves the quote inside O'Neil as it is; a
// delimiter such as " OR " or ";" replaces the comma, and the column may be named by text built at
// run time, "q." & "name".
TEST_F(ValueListTest, JoinsAColumnAndPutsTheCursorBack) {
    struct Row {
        const char* call;
        const char* text;
    } rows[] = {
        {"quotedvaluelist(q.name)", "'O'Neil','Li'"},  {"valuelist(q.name)", "O'Neil,Li"},
        {"valuelist(q.ID, \" OR \")", "7 OR 9"},       {"quotedvaluelist(q.id, \";\")", "'7';'9'"},
        {"valuelist(\"q.\" & \"name\")", "O'Neil,Li"},
    };
    for (const Row& row : rows) {
        Outcome outcome = evaluate(context_, row.call);
        ASSERT_EQ(outcome.ok, 1) << row.call;
        EXPECT_EQ(outcome.text, row.text) << row.call;
        EXPECT_EQ(outcome.type, VT_STRING) << row.call;
        // Checked after each row, so a call that moves the cursor is caught at that very call.
        EXPECT_EQ(rowNumber(), 2) << row.call;
    }
    // Past the last row the cursor stays past it.
    query_->rows().moveNext();
    // The cursor is already past the last row, and the walk must still succeed.
    ASSERT_EQ(evaluate(context_, "valuelist(q.name)").ok, 1);
    // After the walk the row number still reads 2 and there is no current row, so the cursor went
    // back to past the end rather than onto a row.
    EXPECT_EQ(rowNumber(), 2) << "a walk off the end keeps the last number";
    EXPECT_FALSE(query_->rows().hasCurrentRow());
}

// Each call whose argument names no column of a query object must fail, and none may move q's
// cursor.
TEST_F(ValueListTest, WhatNamesNoColumnOfAQueryFails) {
    // Both s.x and ref hold the text "q.name", which names a real column, so their failures show
    // these arguments are resolved as the references they spell, not through the text they hold.
    CZarvAttrObject* s = context_.localScope.setNestedField("s", 0);
    ASSERT_NE(s, nullptr);
    CScriptValue x;
    x.setString("q.name");
    s->setMember("x", false, x, 0);
    context_.localScope.setMember("ref", false, x, 0);
    const char* calls[] = {
        "valuelist(q.nope)",     // no such column
        "valuelist(s.x)",        // a structure, not a query
        "valuelist(ref)",        // a plain name: its container is the local scope
        "valuelist(nothere.x)",  // no container at all
        "valuelist(1 + 1)",      // "2" is no reference
        "valuelist()",
    };
    for (const char* call : calls) {
        EXPECT_EQ(evaluate(context_, call).ok, 0) << call;
        EXPECT_EQ(rowNumber(), 2) << call;
    }
}

// t holds the text t & "", so the argument evaluates to a text that, read as an expression again,
// gives itself once more; the call must fail rather than repeat this without end.
TEST_F(ValueListTest, ATextThatEvaluatesToItselfFailsInsteadOfRecursing) {
    CScriptValue self;
    self.setString("t & \"\"");
    context_.localScope.setMember("t", false, self, 0);
    // On its own thread with kWorkerStackSize of stack, an endless recursion would exhaust that
    // thread's stack rather than the test runner's.
    runOnThreadWithStack(kWorkerStackSize,
                         [&] { EXPECT_EQ(evaluate(context_, "valuelist(t & \"\")").ok, 0); });
}

// A query with a column but no rows gives "" and succeeds, even for the quoted form.
TEST_F(ValueListTest, EmptyQueriesGiveTheEmptyText) {
    CZarvRecordset* empty = newRecordset(&context_.localScope, "e", 1);
    ASSERT_NE(empty, nullptr);
    empty->columns()["c"] = 0;
    ASSERT_TRUE(context_.localScope.storeObjectMember("e", empty));
    Outcome outcome = evaluate(context_, "quotedvaluelist(e.c)");
    ASSERT_EQ(outcome.ok, 1);
    EXPECT_EQ(outcome.text, "");
}

// The same query fails while not marked executed and succeeds after setExecuted(true), so that
// flag alone decides the outcome here.
TEST_F(ValueListTest, ADataSourceQueryThatCannotRunFails) {
    CZarvRecordset* pending = new CZarvRecordset(OBJ_QUERY, "p", 1, false);
    pending->columns()["c"] = 0;
    ASSERT_TRUE(context_.localScope.storeObjectMember("p", pending));
    EXPECT_EQ(evaluate(context_, "valuelist(p.c)").ok, 0);
    pending->setExecuted(true);
    EXPECT_EQ(evaluate(context_, "valuelist(p.c)").ok, 1);
}

// A query in the global scope carries its own lock, which the value list must take while walking
// and give back.
TEST_F(ValueListTest, ASharedQueryIsWalkedUnderItsOwnLock) {
    CZarvRecordset* shared = newRecordset(&GlobalScope, "vlq", 2);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(shared->ownLock(), nullptr);
    fill(*shared);
    TestRef ref("vlq");
    // Stored under the name vlq in the global scope, the script reaches it as shared.vlq.
    ASSERT_TRUE(lockedStoreObject(&context_, GlobalScope, ref, shared));
    Outcome outcome = evaluate(context_, "quotedvaluelist(shared.vlq.name)");
    EXPECT_EQ(outcome.ok, 1);
    EXPECT_EQ(outcome.text, "'O'Neil','Li'");
    // The lock was given back: a writer gets it at once.
    shared->writeLock();
    shared->unlock();
    // Removes vlq from the global scope so no later test sees it.
    sharedDeleteVariable(&context_, GlobalScope, ref);
}

// A recordset made with no scope has kind OBJ_BUILT_RECORDSET and no lock until makeShared gives
// it one; asRecordset gives null for a scope and the same pointer back for a recordset.
TEST(RecordsetSeam, RecordSetsBecomingSharedTakeALock) {
    CObjectRef local(newRecordset(nullptr, "l", 1));
    ASSERT_NE(local.get(), nullptr);
    EXPECT_EQ(local.get()->kind(), OBJ_BUILT_RECORDSET);
    EXPECT_EQ(local.get()->ownLock(), nullptr);
    local.get()->makeShared();
    EXPECT_TRUE(local.get()->isShared());
    EXPECT_NE(local.get()->ownLock(), nullptr);
    EXPECT_EQ(asRecordset(&GlobalScope), nullptr);
    EXPECT_EQ(asRecordset(local.get()), local.get());
}

}  // namespace

}  // namespace list_builtins_test
