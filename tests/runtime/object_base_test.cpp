// The object base: its record, reference counting under the process-wide
// locks, the base results of the virtual operations, the own lock, and the
// object text form.
#include <gtest/gtest.h>

#include <string>

#include "server/core/base/object_ref.h"
#include "server/core/base/script_value.h"
#include "server/objects/attr_object.h"
#include "server/objects/object_factories.h"
#include "server/objects/value_text_reader.h"
#include "server/runtime/script_context.h"
#include "tests/runtime/object_test_refs.h"

namespace object_base_test {

namespace {

// A structure that reports when it is destroyed and how deep ObjectRefLock is
// held at that moment.
class TrackedStructure : public CZarvAttrObject {
public:
    TrackedStructure(bool shared, bool* destroyed)
        : CZarvAttrObject(shared, "t", true), m_destroyed(destroyed) {}
    ~TrackedStructure() override {
        *m_destroyed = true;
        lockDepth = ObjectRefLock().depth();
    }
    static int lockDepth;

private:
    bool* m_destroyed;
};
int TrackedStructure::lockDepth = -1;

// An object with its own lock, as record sets and XML documents have.
class LockedObject : public CZarvObject {
public:
    LockedObject() : CZarvObject(OBJ_BUILT_RECORDSET, "rs") { createOwnLock(); }
};

TEST(ObjectBase, NewObjectRecord) {
    CZarvObject object;
    EXPECT_EQ(object.kind(), OBJ_NONE);
    EXPECT_EQ(object.refCount(), 0);
    EXPECT_FALSE(object.isShared());
    EXPECT_EQ(object.getOwner(), nullptr);
    EXPECT_STREQ(object.getName(), "");
    EXPECT_EQ(object.ownLock(), nullptr);

    CZarvAttrObject structure;
    EXPECT_EQ(structure.kind(), OBJ_STRUCTURE);
    EXPECT_EQ(structure.memberNames(), nullptr);
}

TEST(ObjectBase, BaseResultsOfTheVirtualOperations) {
    CScriptContext context;
    CZarvObject object(OBJ_SOCKET, "sock");
    object.addRef();
    TestRef ref("m");
    TestRef pathRef("a.m");
    CScriptValue value;
    CScriptValue* element = nullptr;
    CObjectRef found;
    ValueArray* array = nullptr;
    MemberTable* members = nullptr;
    std::vector<CZarvObject*> pending;
    std::map<int, CZarvObject*> identities;
    vxstring out;

    EXPECT_EQ(object.clone(0), nullptr);
    EXPECT_FALSE(object.serialize(out));
    EXPECT_FALSE(object.serializeBody(out));
    char body[] = "0&";
    char* cursor = body;
    EXPECT_FALSE(object.deserializeBody(cursor, 0));
    EXPECT_FALSE(object.assignMember(&context, ref, &object));
    EXPECT_TRUE(object.removeMember(&context, ref));
    EXPECT_FALSE(object.getMemberObject(&context, "m", 0, found));
    EXPECT_FALSE(object.elementAt(&context, "m", 0, element));
    EXPECT_FALSE(object.getMember(&context, "m", false, 0, value));
    EXPECT_FALSE(object.getMemberByRef(&context, ref, 0, value));
    EXPECT_FALSE(object.setMember("m", false, value, 0));
    EXPECT_FALSE(object.setMemberByRef(ref, false, value, 0));
    EXPECT_FALSE(object.assignPath(&context, ref, &object));
    EXPECT_TRUE(object.deleteMember("m"));
    EXPECT_TRUE(object.detachMember("m", 0));
    EXPECT_FALSE(object.findMember("m", array));
    EXPECT_FALSE(object.memberMap(members));
    EXPECT_EQ(object.arrayLength("m"), 0);
    EXPECT_FALSE(object.getArray("m", value));
    EXPECT_FALSE(object.callNamedMethod(&context, "init", nullptr, 0, value));
    EXPECT_FALSE(object.callMethod(&context, ref, value));
    EXPECT_TRUE(object.saveData(nullptr));
    EXPECT_TRUE(object.loadData(nullptr, 1, identities));
    EXPECT_TRUE(object.loadFromFile(nullptr, 1));
    EXPECT_FALSE(object.saveRefs(nullptr, pending));

    // An empty path yields the object itself; any other path fails.
    EXPECT_TRUE(object.resolveObject(&context, nullptr, found));
    EXPECT_EQ(found.get(), &object);
    found = static_cast<CZarvObject*>(nullptr);
    EXPECT_FALSE(object.resolveObject(&context, pathRef.path(), found));
    EXPECT_FALSE(object.resolveObjectCreate(&context, pathRef.path(), found, true));
    EXPECT_EQ(found.get(), nullptr);

    object.makeShared();
    EXPECT_TRUE(object.isShared());
}

TEST(ObjectBase, SaveOperationsOfTheBaseWriteTheKind) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    CZarvObject object(OBJ_FILE);
    std::vector<CZarvObject*> pending;
    EXPECT_TRUE(object.saveRefs(file, pending));
    EXPECT_TRUE(object.saveToFile(file));
    EXPECT_TRUE(object.saveData(file));
    EXPECT_TRUE(pending.empty());
    std::rewind(file);
    int32_t kinds[3] = {0, 0, 0};
    EXPECT_EQ(std::fread(kinds, sizeof kinds[0], 3, file), 2u);
    EXPECT_EQ(kinds[0], OBJ_FILE);
    EXPECT_EQ(kinds[1], OBJ_FILE);
    std::fclose(file);
}

TEST(ObjectBase, ReleasingASharedTreeDestroysItUnderTheReentrantLock) {
    bool outerGone = false, innerGone = false, leafGone = false;
    CScriptContext context;
    TrackedStructure* outer = new TrackedStructure(true, &outerGone);
    {
        CObjectRef hold(outer);
        TrackedStructure* inner = new TrackedStructure(true, &innerGone);
        TrackedStructure* leaf = new TrackedStructure(true, &leafGone);
        TestRef innerRef("inner");
        TestRef leafRef("leaf");
        ASSERT_TRUE(outer->assignMember(&context, innerRef, inner));
        ASSERT_TRUE(inner->assignMember(&context, leafRef, leaf));
        // The same shared structure reached twice.
        ASSERT_TRUE(outer->storeObjectMember("again", leaf));
    }
    EXPECT_TRUE(outerGone);
    EXPECT_TRUE(innerGone);
    EXPECT_TRUE(leafGone);
    EXPECT_GE(TrackedStructure::lockDepth, 1) << "destroyed inside the release's hold of the lock";
    EXPECT_EQ(ObjectRefLock().depth(), 0);
}

TEST(ObjectBase, ALongChainIsDestroyedWithoutDeepRecursion) {
    // Each structure holds the one before; the last release reaches them all.
    // Destroyed recursively, this chain would need far more than a thread's
    // stack.
    for (bool shared : {false, true}) {
        bool deepestGone = false;
        CObjectRef chain(new TrackedStructure(shared, &deepestGone));
        CZarvAttrObject scope(shared, "scope", true);
        scope.addRef();
        for (int i = 0; i < 100000; ++i) {
            CZarvAttrObject* next = newAttrObject(&scope, "n");
            next->storeObjectMember("next", chain.get());
            chain = next;
        }
        chain = static_cast<CZarvObject*>(nullptr);
        EXPECT_TRUE(deepestGone) << (shared ? "shared" : "local");
    }
    EXPECT_EQ(ObjectRefLock().depth(), 0);
}

TEST(ObjectBase, ObjectLockGuard) {
    {
        ObjectLockGuard none(nullptr, true);
        CZarvObject plain;
        ObjectLockGuard noLock(&plain, true);
    }
    LockedObject locked;
    ASSERT_NE(locked.ownLock(), nullptr);
    {
        ObjectLockGuard reader(&locked, false);
        ObjectLockGuard secondReader(&locked, false);
    }
    { ObjectLockGuard writer(&locked, true); }
    // Both sides were given back: the writer side can be taken again at once.
    locked.writeLock();
    locked.unlock();
}

TEST(ObjectBase, LockedEntryPointsOfTheValueType) {
    vxstring out;
    EXPECT_EQ(lockedClone(nullptr, 0), nullptr);
    EXPECT_EQ(lockedSerialize(nullptr, out), 0);

    // Shared objects are copied and written under the reader side of
    // SharedScopeLock, which other readers may hold at the same time.
    CZarvAttrObject sharedScope(true, "g", true);
    sharedScope.addRef();
    CZarvAttrObject* shared = newAttrObject(&sharedScope, "s");
    CObjectRef hold(shared);
    ASSERT_TRUE(shared->isShared());
    CScriptValue v;
    v.setString("x");
    shared->setMember("m", false, v, 0);
    CRWLockGuard otherReader(&SharedScopeLock());
    otherReader.lockRead();
    CObjectRef copy(lockedClone(shared, 0));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_TRUE(copy.get()->isShared()) << "a clone keeps the shared flag";
    EXPECT_EQ(lockedSerialize(shared, out), 1);
    EXPECT_STREQ(out, "10&s&1&m&1&3&x&");
}

TEST(ObjectBase, TextFormReading) {
    struct Case {
        const char* form;
        bool readable;
    } cases[] = {
        {"10&name&0&", true}, {"10&a%20b&1&m&1&1&5&", true},
        {"12&f&0&", false},                        // a file object has no text form
        {"14&n&1&0&", false},                      // XML nodes are not read yet
        {"4&q&0&", false},    {"10&name", false},  // the name field lacks its "&"
        {"10", false},        {"", false},
    };
    for (const Case& c : cases) {
        std::string form(c.form);
        char* cursor = &form[0];
        CZarvObject* object = deserializeObjectValue(cursor);
        EXPECT_EQ(object != nullptr, c.readable) << c.form;
        if (!object) {
            EXPECT_EQ(cursor, &form[0]) << c.form;
            continue;
        }
        EXPECT_EQ(object->refCount(), 0) << c.form;
        EXPECT_EQ(object->kind(), OBJ_STRUCTURE);
        EXPECT_FALSE(object->isShared());
        EXPECT_EQ(*cursor, '\0') << c.form;
        delete object;
    }

    // Through the value text form.
    CScriptValue value;
    std::string form = "5&110&a%20b&1&m&1&1&5&";
    char* cursor = &form[0];
    ASSERT_EQ(deserializeValue(cursor, value), 1);
    CZarvObject* object = value.objectRef().get();
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->getName(), "a b");
    EXPECT_EQ(object->refCount(), 1);
    vxstring written;
    ASSERT_EQ(serializeValue(value, written), 1);
    EXPECT_STREQ(written, form.c_str());
}

TEST(ObjectBase, AMemberNamedTwiceInTheTextFormIsOneMember) {
    // The later value replaces the earlier one, and the member is listed
    // once: listed twice, it was written twice, and nested structures that
    // repeat a name grew their written form twofold at every level.
    std::string form = "10&s&3&m&1&1&5&n&1&1&6&M&1&1&7&";
    char* cursor = &form[0];
    CZarvObject* object = deserializeObjectValue(cursor);
    ASSERT_NE(object, nullptr);
    auto* structure = static_cast<CZarvAttrObject*>(object);
    ASSERT_NE(structure->memberNames(), nullptr);
    EXPECT_EQ(structure->memberNames()->size(), 2u);
    vxstring written;
    ASSERT_TRUE(object->serialize(written));
    EXPECT_STREQ(written, "10&s&2&m&1&1&7&n&1&1&6&");
    delete object;

    std::string repeated = "10&s&0&";
    std::string once = repeated;
    for (int level = 0; level < 12; ++level) {
        repeated = "10&s&2&m&1&1&0&m&1&5&1" + repeated;
        once = "10&s&1&m&1&5&1" + once;
    }
    cursor = &repeated[0];
    object = deserializeObjectValue(cursor);
    ASSERT_NE(object, nullptr);
    written = "";
    ASSERT_TRUE(object->serialize(written));
    EXPECT_EQ(std::string(static_cast<const char*>(written)), once);
    delete object;
}

TEST(ObjectBase, TextFormNestingIsCapped) {
    auto nested = [](int levels) {
        std::string form;
        for (int i = 0; i < levels; ++i)
            form += "10&s&1&m&1&5&1";
        form += "10&s&0&";
        return form;
    };
    // Each level is an object and an array: the cap of arrays and objects
    // together lies at half as many structures.
    std::string fits = nested(kMaxValueNesting / 2 - 1);
    char* cursor = &fits[0];
    CZarvObject* object = deserializeObjectValue(cursor);
    ASSERT_NE(object, nullptr);
    delete object;

    std::string over = nested(kMaxValueNesting / 2);
    cursor = &over[0];
    EXPECT_EQ(deserializeObjectValue(cursor), nullptr);

    std::string deep = nested(100000);
    cursor = &deep[0];
    EXPECT_EQ(deserializeObjectValue(cursor), nullptr);
    EXPECT_EQ(cursor, &deep[0]);
}

}  // namespace

}  // namespace object_base_test
