// The shared scope and its locked wrappers: values cross into and out of it
// as unshared copies, objects stored in it are shared, and many threads use
// it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "server/builtins/query_builtins.h"
#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/object_factories.h"
#include "server/objects/shared_scope.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "tests/runtime/object_test_refs.h"

namespace shared_scope_test {

namespace {

CScriptValue text(const std::string& s) {
    CScriptValue v;
    v.setString(s.c_str());
    return v;
}

// A scope like GlobalScope, private to one test.
struct TestScope {
    TestScope() : scope(true, "Global", true) { scope.addRef(); }
    CZarvAttrObject scope;
};

TEST(SharedScope, GlobalScopeIsTheSharedStructureGlobal) {
    EXPECT_STREQ(GlobalScope.getName(), "Global");
    EXPECT_EQ(GlobalScope.kind(), OBJ_STRUCTURE);
    EXPECT_TRUE(GlobalScope.isShared());
    EXPECT_NE(GlobalScope.memberNames(), nullptr);
    EXPECT_GE(GlobalScope.refCount(), 1) << "holds a reference of its own";

    // A holder's release never destroys it.
    { CObjectRef ref(&GlobalScope); }
    EXPECT_GE(GlobalScope.refCount(), 1);
}

TEST(SharedScope, FactoryTakesTheScopesSharing) {
    CObjectRef fromGlobal(newAttrObject(&GlobalScope, "a"));
    CZarvAttrObject local;
    local.addRef();
    CObjectRef fromLocal(newAttrObject(&local, "b"));
    CObjectRef fromNothing(newAttrObject(nullptr, "c"));
    EXPECT_TRUE(fromGlobal.get()->isShared());
    EXPECT_FALSE(fromLocal.get()->isShared());
    EXPECT_FALSE(fromNothing.get()->isShared());
    EXPECT_STREQ(fromGlobal.get()->getName(), "a");
    EXPECT_NE(static_cast<CZarvAttrObject*>(fromLocal.get())->memberNames(), nullptr);
}

TEST(SharedScope, WrappersReadWriteAndDelete) {
    TestScope t;
    CScriptContext context;
    TestRef x("x");
    TestRef whole("x[]");
    TestRef member("s.m");

    ASSERT_TRUE(sharedSetVariable(&context, t.scope, x, text("one"), 0));
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, x, text("two"), -1));
    CScriptValue out;
    ASSERT_TRUE(sharedGetVariable(&context, t.scope, x, 1, out));
    EXPECT_STREQ(out.asCString(), "two");
    ASSERT_TRUE(sharedGetVariable(&context, t.scope, whole, 0, out));
    ASSERT_NE(out.array(), nullptr);
    EXPECT_EQ(out.array()->size(), 2u);
    EXPECT_FALSE(sharedGetVariable(&context, t.scope, x, 2, out));
    EXPECT_EQ(context.lookupErrorOutOfRange, 1);

    // Setting a member creates its absent parent, a shared structure;
    // storing an object creates the parents too.
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, member, text("v"), 0));
    ASSERT_TRUE(sharedGetVariable(&context, t.scope, member, 0, out));
    EXPECT_STREQ(out.asCString(), "v");
    CObjectRef s;
    ASSERT_TRUE(t.scope.getMemberObject(&context, "s", 0, s));
    EXPECT_TRUE(s.get()->isShared());

    TestRef deep("p.q[1].r");
    bool stored = lockedStoreObject(&context, t.scope, deep, newAttrObject(&t.scope, "r"));
    ASSERT_TRUE(stored);
    CObjectRef q;
    ASSERT_TRUE(lockedResolveObject(&context, t.scope, deep.path(), q));
    ASSERT_NE(q.get(), nullptr);
    EXPECT_STREQ(q.get()->getName(), "q");
    EXPECT_TRUE(q.get()->isShared()) << "structures created along a shared path are shared";
    EXPECT_EQ(q.get()->arrayLength("r"), 1);

    ASSERT_TRUE(sharedDeleteVariable(&context, t.scope, member));
    EXPECT_FALSE(sharedGetVariable(&context, t.scope, member, 0, out));
    ASSERT_TRUE(sharedDeleteVariable(&context, t.scope, x));
    EXPECT_FALSE(sharedGetVariable(&context, t.scope, x, 0, out));
    EXPECT_TRUE(sharedDeleteVariable(&context, t.scope, x))
        << "an absent variable counts as deleted";
}

TEST(SharedScope, ValuesCrossAsUnsharedCopies) {
    TestScope t;
    CScriptContext context;
    TestRef x("x");
    CScriptValue mine = text("a text of the request");
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, x, mine, 0));
    EXPECT_EQ(mine.asString().shareCount(), 0) << "the scope keeps no buffer of the request";

    CScriptValue out;
    ASSERT_TRUE(sharedGetVariable(&context, t.scope, x, 0, out));
    EXPECT_EQ(out.asString().shareCount(), 0) << "the value read shares no buffer with the scope";
    CScriptValue* element = nullptr;
    ASSERT_TRUE(t.scope.elementAt(&context, "x", 0, element));
    EXPECT_EQ(element->asString().shareCount(), 0);

    // Read through a member path of a shared structure, too.
    TestRef sRef("s");
    ASSERT_TRUE(lockedStoreObject(&context, t.scope, sRef, newAttrObject(&t.scope, "s")));
    TestRef member("s.m");
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, member, mine, 0));
    ASSERT_TRUE(sharedGetVariable(&context, t.scope, member, 0, out));
    EXPECT_EQ(out.asString().shareCount(), 0);
}

TEST(SharedScope, ObjectsEnteringTheScopeBecomeShared) {
    TestScope t;
    CScriptContext context;
    CZarvAttrObject* local = newAttrObject(nullptr, "local");
    CObjectRef hold(local);
    CZarvAttrObject* inner = local->setNestedField("inner", 0);
    ASSERT_FALSE(local->isShared());

    CScriptValue value;
    value.setObject(local);
    TestRef x("x");
    ASSERT_TRUE(sharedSetVariable(&context, t.scope, x, value, 0));
    EXPECT_TRUE(local->isShared());
    EXPECT_TRUE(inner->isShared());

    CZarvAttrObject* stored = newAttrObject(nullptr, "stored");
    TestRef y("y");
    ASSERT_TRUE(lockedStoreObject(&context, t.scope, y, stored));
    EXPECT_TRUE(stored->isShared());
}

// Eight threads write and read scalars and members of one shared structure.
// Each writer stores a text made of one repeated letter; a reader that ever
// sees two different letters in one value has seen a torn value.
TEST(SharedScope, ManyThreadsSeeNoTornValue) {
    TestScope t;
    {
        CScriptContext context;
        TestRef sRef("s");
        ASSERT_TRUE(lockedStoreObject(&context, t.scope, sRef, newAttrObject(&t.scope, "s")));
    }
    const int kThreads = 8;
    const int kRounds = 1500;
    std::atomic<int> torn{0};
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    auto uniform = [](const CScriptValue& v) {
        const char* s = v.asCString();
        size_t n = std::strlen(s);
        if (n != 64)
            return false;
        for (size_t i = 1; i < n; ++i) {
            if (s[i] != s[0])
                return false;
        }
        return true;
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) {
        threads.emplace_back([&, id] {
            CScriptContext context;
            TestRef scalar("x");
            TestRef member("s.m");
            TestRef ownMember("s.own");
            std::string mine(64, static_cast<char>('a' + id));
            ready.fetch_add(1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                CScriptValue out;
                if (!sharedSetVariable(&context, t.scope, scalar, text(mine), 0))
                    failed++;
                if (!sharedSetVariable(&context, t.scope, member, text(mine), 0))
                    failed++;
                if (!sharedSetVariable(&context, t.scope, ownMember, text(mine), id))
                    failed++;
                if (!sharedGetVariable(&context, t.scope, scalar, 0, out) || !uniform(out))
                    torn++;
                if (!sharedGetVariable(&context, t.scope, member, 0, out) || !uniform(out))
                    torn++;
                if (!sharedGetVariable(&context, t.scope, ownMember, id, out) ||
                    std::string(out.asCString()) != mine) {
                    torn++;
                }
                TestRef temporary("s.tmp" + std::to_string(id));
                if (round % 7 == 0)
                    sharedDeleteVariable(&context, t.scope, temporary);
                if (round % 5 == 0) {
                    CObjectRef s;
                    TestRef path("s.m");
                    if (!lockedResolveObject(&context, t.scope, path.path(), s))
                        failed++;
                    if (!lockedStoreObject(&context, t.scope, temporary,
                                           newAttrObject(&t.scope, "t")))
                        failed++;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    CScriptContext context;
    TestRef ownMember("s.own");
    CScriptValue out;
    for (int id = 0; id < kThreads; ++id) {
        ASSERT_TRUE(sharedGetVariable(&context, t.scope, ownMember, id, out));
        EXPECT_EQ(std::string(out.asCString()), std::string(64, static_cast<char>('a' + id)));
    }
}

// The last reference of a shared tree may go in one thread while others read
// and write the scope.
TEST(SharedScope, ReleasingASharedTreeWhileOthersWorkDoesNotDeadlock) {
    TestScope t;
    const int kThreads = 4;
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) {
        threads.emplace_back([&, id] {
            CScriptContext context;
            TestRef name("tree" + std::to_string(id));
            TestRef leaf("tree" + std::to_string(id) + ".a.b.c");
            for (int round = 0; round < 300; ++round) {
                CZarvAttrObject* tree = newAttrObject(&t.scope, "tree");
                lockedStoreObject(&context, t.scope, name, tree);
                sharedSetVariable(&context, t.scope, leaf, text("x"), 0);
                CObjectRef held;
                lockedResolveObject(&context, t.scope, leaf.path(), held);
                // Drop the tree from the scope; the last reference goes when `held`
                // and the scope's entry are both gone, in either order.
                sharedDeleteVariable(&context, t.scope, name);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(ObjectRefLock().depth(), 0);
    EXPECT_EQ(t.scope.objectTable().size(), 0u);
}

// shared.s[shared.i].m: the index reads a shared variable itself. It is
// evaluated before the wrapper takes the writer side of SharedScopeLock, so
// the assignment completes instead of waiting on itself.
TEST(SharedScope, AnIndexReadingASharedVariableIsEvaluatedBeforeTheLock) {
    CScriptContext context;
    CScriptValue one;
    one.setInt(1);
    TestRef i("i");
    ASSERT_TRUE(sharedSetVariable(&context, GlobalScope, i, one, 0));
    TestRef s1("s[1]");
    ASSERT_TRUE(lockedStoreObject(&context, GlobalScope, s1, newAttrObject(&GlobalScope, "s")));

    ExprNode sharedI;
    sharedI.operandKind = OPERAND_VARIABLE;
    sharedI.precedence = PREC_OPERAND;
    sharedI.scope = SCOPE_SHARED;
    sharedI.text = "i";
    TestRef target("s.m");
    target.node()->scope = SCOPE_SHARED;
    target.path()->index = &sharedI;

    ASSERT_TRUE(sharedSetVariable(&context, GlobalScope, target, text("v"), 0));
    CScriptValue out;
    ASSERT_TRUE(sharedGetVariable(&context, GlobalScope, target, 0, out));
    EXPECT_STREQ(out.asCString(), "v");
    TestRef literal("s[1].m");
    ASSERT_TRUE(sharedGetVariable(&context, GlobalScope, literal, 0, out));
    EXPECT_STREQ(out.asCString(), "v");
    CObjectRef resolved;
    ASSERT_TRUE(lockedResolveObject(&context, GlobalScope, target.path(), resolved));
    ASSERT_TRUE(sharedDeleteVariable(&context, GlobalScope, target));
    EXPECT_FALSE(sharedGetVariable(&context, GlobalScope, literal, 0, out));

    TestRef s("s");
    TestRef iRef("i");
    sharedDeleteVariable(&context, GlobalScope, s);
    sharedDeleteVariable(&context, GlobalScope, iRef);
}

// A query kept in the shared scope has one cursor. MoveFirst and MoveNext in
// some requests move it while other requests read the current row through
// the scope: a move changes the query, so a reader waits for it rather than
// reading a row half moved (the thread sanitizer reports the overlap). Every
// value read is a whole cell of some row.
TEST(SharedScope, AQuerysCursorMovesWhileOtherRequestsReadItsRow) {
    const int kRows = 5;
    {
        CScriptContext context;
        CZarvRecordset* query = newRecordset(&GlobalScope, "cursorQuery", 1);
        ASSERT_NE(query, nullptr);
        setRecordsetColumnName(query, 1, "id");
        for (int row = 1; row <= kRows; ++row)
            setRowCell(addRecordsetRow(query), 1, std::to_string(row).c_str());
        TestRef name("cursorQuery");
        ASSERT_TRUE(lockedStoreObject(&context, GlobalScope, name, query));
    }
    const int kMovers = 2;
    const int kReaders = 2;
    std::atomic<int> ready{0};
    std::atomic<int> readersDone{0};
    std::atomic<int> moves{0};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    auto mover = [&] {
        CScriptContext context;
        ExprNode sharedQuery;
        sharedQuery.operandKind = OPERAND_VARIABLE;
        sharedQuery.precedence = PREC_OPERAND;
        sharedQuery.scope = SCOPE_SHARED;
        sharedQuery.text = "cursorQuery";
        ExprNode* args[] = {&sharedQuery};
        ready++;
        while (readersDone.load() < kReaders) {
            CScriptValue moved;
            if (builtinMoveFirst(&context, args, 1, moved) != 1)
                wrong++;
            while (builtinMoveNext(&context, args, 1, moved) == 1 && moved.asDouble() == 1)
                moves++;
        }
    };
    auto reader = [&] {
        CScriptContext context;
        TestRef cell("cursorQuery.id");
        ready++;
        while (ready.load() < kMovers + kReaders)
            std::this_thread::yield();
        // Reads until 2000 of them found a row; the bound on the attempts is
        // a hang guard only.
        for (int seen = 0, attempt = 0; seen < 2000 && attempt < 10000000; ++attempt) {
            CScriptValue out;
            // Past the last row there is no current row to read.
            if (!sharedGetVariable(&context, GlobalScope, cell, 0, out))
                continue;
            ++seen;
            reads++;
            std::string value = out.asCString();
            if (value.size() != 1 || value[0] < '1' || value[0] > '0' + kRows)
                wrong++;
        }
        readersDone++;
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kMovers; ++i)
        threads.emplace_back(mover);
    for (int i = 0; i < kReaders; ++i)
        threads.emplace_back(reader);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(moves.load(), 0);
    EXPECT_EQ(reads.load(), 2000 * kReaders);
    CScriptContext context;
    TestRef name("cursorQuery");
    EXPECT_TRUE(sharedDeleteVariable(&context, GlobalScope, name));
}

}  // namespace

}  // namespace shared_scope_test
