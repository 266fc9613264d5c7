/*
 * Tests CObjectRef's reference counting on script objects: copies, assignment order, and shared
 * objects counted under a global lock across threads, including when a destructor releases further
 * shared objects. TestObject counts its destructions through an atomic and records the lock depth
 * at destruction, so each test can see when an object dies and under how much locking. Later tests
 * check evaluation helpers on a CScriptContext, plus a recordset's column map and row cursor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/compiler/expr_node.h"
#include "server/core/eval_helpers.h"
#include "server/core/base/locks.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"

namespace object_ref_test {

namespace {

// A script object for tests: counts its destructions and may hold a
// reference to another object, released when it is destroyed.
class TestObject : public CZarvObject {
public:
    // destroyed may be null, and then destructions are not counted; shared is passed on to
    // CZarvObject.
    explicit TestObject(std::atomic<int>* destroyed, bool shared = false)
        : CZarvObject(OBJ_STRUCTURE, "test", shared), m_destroyed(destroyed) {}
    ~TestObject() override {
        // A shared object is destroyed while the reference-count lock is held.
        if (isShared())
            heldLockDepthAtDestruction = sharedObjectRefLock().depth();
        if (m_destroyed)
            ++*m_destroyed;
    }
    // Members are destroyed after the destructor body, so the reference held here is released
    // after the owner has counted itself destroyed.
    CObjectRef child;
    static int heldLockDepthAtDestruction;

private:
    std::atomic<int>* m_destroyed;
};
int TestObject::heldLockDepthAtDestruction = 0;

}  // namespace

TEST(ObjectRef, CopiesShareOneObjectDeletedAtTheLastRelease) {
    std::atomic<int> destroyed{0};
    TestObject* object = new TestObject(&destroyed);
    // The first CObjectRef takes the count from 0 to 1.
    EXPECT_EQ(object->refCount(), 0) << "a new object holds no reference";
    {
        CObjectRef first(object);
        {
            CObjectRef second(first);
            CObjectRef third(second);
            EXPECT_EQ(object->refCount(), 3);
            EXPECT_EQ(third.get(), object);
        }
        EXPECT_EQ(destroyed, 0);
        // second and third leaving scope take the count from 3 to 1; first still keeps the object
        // alive.
        EXPECT_EQ(object->refCount(), 1);
    }
    // first leaving scope drops the count from 1 to 0, which deletes the object.
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectRef, AssignmentMovesTheReference) {
    std::atomic<int> destroyed{0};
    TestObject* a = new TestObject(&destroyed);
    TestObject* b = new TestObject(&destroyed);
    CObjectRef ref(a);
    CObjectRef other(b);

    // The count must stay at 1 here; if the old object were released before the new one was taken,
    // it would reach 0 and a would be deleted.
    ref = a;
    EXPECT_EQ(a->refCount(), 1) << "assigning the held object changes nothing";
    CObjectRef& same = ref;  // self-assignment, past clang's warning on "ref = ref"
    ref = same;
    EXPECT_EQ(a->refCount(), 1);

    // a drops from 1 to 0 and is destroyed; b is now held by both ref and other, so its count is
    // 2.
    ref = other;
    EXPECT_EQ(destroyed, 1) << "the former object was released";
    EXPECT_EQ(b->refCount(), 2);

    // The cast picks the assignment from an object pointer; this releases ref's hold on b, leaving
    // other as its only holder.
    ref = static_cast<CZarvObject*>(nullptr);
    EXPECT_EQ(ref.get(), nullptr);
    EXPECT_EQ(b->refCount(), 1);

    CObjectRef empty;
    CObjectRef emptyCopy(empty);
    EXPECT_EQ(emptyCopy.get(), nullptr);
}

TEST(ObjectRef, AssigningAnObjectKeptAliveOnlyByTheOldOne) {
    std::atomic<int> destroyed{0};
    TestObject* parent = new TestObject(&destroyed);
    TestObject* child = new TestObject(&destroyed);
    parent->child = child;
    CObjectRef ref(parent);
    EXPECT_EQ(child->refCount(), 1);

    // child goes from 1 to 2 before parent is released; parent's child member then brings it back
    // to 1, so child survives.
    ref = child;  // releasing the parent releases the parent's hold on child
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(ref.get(), child);
    EXPECT_EQ(child->refCount(), 1);
}

TEST(ObjectRef, SharedObjectsCountUnderTheLockAcrossThreads) {
    std::atomic<int> destroyed{0};
    TestObject* object = new TestObject(&destroyed, true);
    {
        CObjectRef keeper(object);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // 4 threads each make 40000 copies, all released again, so any lost update would show
            // in the final count.
            threads.emplace_back([&keeper] {
                for (int i = 0; i < 20000; ++i) {
                    CObjectRef copy(keeper);
                    CObjectRef another(copy);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(object->refCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    // Depth 0 shows that every lock taken during the releases was given back.
    EXPECT_EQ(sharedObjectRefLock().depth(), 0);
}

TEST(ObjectRef, SharedDestructorReleasingSharedObjectsReentersTheLock) {
    std::atomic<int> destroyed{0};
    TestObject* outer = new TestObject(&destroyed, true);
    TestObject* inner = new TestObject(&destroyed, true);
    outer->child = inner;
    TestObject::heldLockDepthAtDestruction = 0;
    { CObjectRef ref(outer); }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(TestObject::heldLockDepthAtDestruction, 2) << "inner died inside outer's destruction";
    EXPECT_EQ(sharedObjectRefLock().depth(), 0);
}

TEST(EvaluationHelpers, EvaluateToInt) {
    CScriptContext context;
    int out = 99;
    // A null expression counts as success and zeroes out.
    EXPECT_EQ(evaluateToInt(&context, nullptr, out), 1) << "no expression succeeds";
    EXPECT_EQ(out, 0);

    struct Case {
        const char* literal;
        unsigned char valueType;
        int expected;
    } cases[] = {
        {"12abc", VT_STRING, 0},  // not a number
        {"12", VT_STRING, 12},
        {"-7.9", VT_STRING, -7},
        {"42", VT_DOUBLE, 42},
    };
    for (const Case& c : cases) {
        ExprNode literal;
        literal.kind = NODE_OPERAND;
        literal.operandKind = OPERAND_LITERAL;
        literal.valueType = c.valueType;
        literal.text = c.literal;
        out = 99;
        EXPECT_EQ(evaluateToInt(&context, &literal, out), 1) << c.literal;
        EXPECT_EQ(out, c.expected) << c.literal;
    }

    // A failed evaluation fails and leaves 0.
    ExprNode unknown;
    // A binary node with no operands set cannot be evaluated.
    unknown.kind = NODE_BINARY;
    out = 99;
    EXPECT_EQ(evaluateToInt(&context, &unknown, out), 0);
    EXPECT_EQ(out, 0);
}

TEST(EvaluationHelpers, EvaluateExprLeavesTheValueWithoutExpression) {
    CScriptContext context;
    CScriptValue value;
    value.setString("kept");
    // Unlike evaluateToInt, a null expression leaves the value as it was.
    EXPECT_EQ(evaluateExpr(&context, nullptr, value), 1);
    EXPECT_STREQ(value.asCString(), "kept");

    ExprNode literal;
    literal.operandKind = OPERAND_LITERAL;
    literal.valueType = VT_STRING;
    literal.text = "new";
    EXPECT_EQ(evaluateExpr(&context, &literal, value), 1);
    EXPECT_STREQ(value.asCString(), "new");
}

TEST(EvaluationHelpers, SetLookupErrorRecordsOnTheContext) {
    CScriptContext context;
    EXPECT_EQ(context.lookupErrorOutOfRange, 0);
    setLookupError(&context, 1, 7);
    EXPECT_EQ(context.lookupErrorOutOfRange, 1);
    EXPECT_EQ(context.lookupErrorIndex, 7);
    // Passing 0 and 0 clears both fields.
    setLookupError(&context, 0, 0);
    EXPECT_EQ(context.lookupErrorOutOfRange, 0);
    EXPECT_EQ(context.lookupErrorIndex, 0);
    EXPECT_EQ(context.currentRow, nullptr) << "no query loop runs in a new context";
}

TEST(RecordsetColumns, ColumnMapIgnoresCaseAndRowsGiveCells) {
    CZarvRecordset result(OBJ_BUILT_RECORDSET, "q", 0, false);
    result.columns()["b"] = 0;
    result.columns()["A"] = 1;
    result.columns()["C"] = 2;
    std::vector<std::string> order;
    for (const auto& column : result.columns())
        order.push_back(static_cast<const char*>(column.first));
    // Lookups ignore case, so "a" finds the entry stored as "A", whose value is 1.
    EXPECT_EQ(order, (std::vector<std::string>{"C", "b", "A"}));
    ASSERT_NE(result.columns().find("a"), result.columns().end());
    EXPECT_EQ(result.columns().find("a")->second, 1);

    EXPECT_STREQ(result.rows().getCell(0), "") << "no current row";
    ASSERT_EQ(result.rows().appendEmptyRow(3), 1);
    ASSERT_EQ(result.rows().appendEmptyRow(3), 1);
    ASSERT_TRUE(result.rows().moveFirst());
    result.rows().setCell(1, "first");
    ASSERT_TRUE(result.rows().moveNext());
    result.rows().setCell(1, "second");
    EXPECT_STREQ(result.rows().getCell(1), "second");
    // A cell never set on the current row is null, while a missing current row gives an empty
    // string.
    EXPECT_EQ(result.rows().getCell(0), nullptr) << "an empty row's cells are null";
    // Moving past the last row leaves no current row until moveFirst is called.
    EXPECT_FALSE(result.rows().moveNext());
    EXPECT_FALSE(result.rows().hasCurrentRow());
    ASSERT_TRUE(result.rows().moveFirst());
    EXPECT_STREQ(result.rows().getCell(1), "first");
}

}  // namespace object_ref_test
