// Shared variables between threads: what one thread stores another reads,
// a delete is seen by both, and a sort never shows a half-sorted array to a
// reader of the same shared array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/objects/shared_vars.h"
#include "server/objects/shared_vars_file.h"
#include "server/core/base/locks.h"
#include "server/core/base/object_ref.h"
#include "server/objects/shared_scope.h"
#include "server/objects/array_engine.h"
#include "server/objects/attr_object.h"
#include "server/runtime/script_context.h"
#include "tests/runtime/object_test_refs.h"

namespace shared_file_threads_test {

namespace {

// Writer and reader run on separate threads, each with its own CScriptContext, and are joined one
// after the other. So the read can only succeed if the value is held outside any one context.
TEST(SharedVariableThreads, SetByOneReadByAnotherDeletedForBoth) {
    ASSERT_TRUE(createProcessLocks());
    std::thread writer([] {
        CScriptContext context;
        TestRef ref("zz_threads_greeting");
        CScriptValue value;
        value.setString("hello");
        // The trailing 0 is the element index, the same position the second test fills with i.
        // setSharedVar returns 1 on success.
        EXPECT_EQ(setSharedVar(&context, ref, value, 0), 1);
    });
    writer.join();
    std::thread reader([] {
        CScriptContext context;
        TestRef ref("zz_threads_greeting");
        CScriptValue out;
        ASSERT_EQ(getSharedVar(&context, ref, 0, out), 1);
        EXPECT_STREQ(out.asCString(), "hello");
        // The delete runs on the reading thread, so the two threads below check that its effect is
        // seen by threads that did not make it.
        EXPECT_EQ(deleteSharedVar(&context, ref), 1);
    });
    reader.join();
    // Two fresh threads in turn must each get 0 from getSharedVar for the deleted name.
    for (int i = 0; i < 2; ++i) {
        std::thread again([] {
            CScriptContext context;
            TestRef ref("zz_threads_greeting");
            CScriptValue out;
            EXPECT_EQ(getSharedVar(&context, ref, 0, out), 0);
        });
        again.join();
    }
}

// True when the values never decrease or never increase. Arrays of zero or one element pass both
// ways, and equal neighbours keep both flags, e.g. {3,3,1} counts as descending.
bool sortedOneWay(const ValueArray& elements) {
    bool up = true, down = true;
    for (size_t i = 1; i < elements.size(); ++i) {
        double a = elements[i - 1].asDouble(), b = elements[i].asDouble();
        up = up && a <= b;
        down = down && a >= b;
    }
    return up || down;
}

TEST(SharedVariableThreads, SortAndMaxOnOneSharedArray) {
    ASSERT_TRUE(createProcessLocks());
    const int count = 200;
    {
        CScriptContext context;
        TestRef ref("zz_threads_numbers");
        for (int i = 0; i < count; ++i) {
            CScriptValue value;
            // 37 and 200 share no factor, so (i*37)%200 hits each of 0..199 exactly once, out of
            // order: i=1 gives 37, i=6 gives 222%200 = 22.
            value.setInt((i * 37) % count);
            ASSERT_EQ(setSharedVar(&context, ref, value, i), 1);
        }
        EXPECT_EQ(getSharedArrayCount(&context, ref), count);
        // Sorted once before the threads start: from here on a reader must only
        // ever see it sorted one way or the other.
        ArrayCall call;
        // Only "numeric" is given here; as the comment above says, this call sorts the array once
        // before the threads start.
        call.functionId = 414;
        call.first.setString("numeric");
        double result = 0;
        ASSERT_EQ(applySharedArrayFunction(&context, ref, call, result), 1);
    }
    std::thread sorter([] {
        CScriptContext context;
        TestRef ref("zz_threads_numbers");
        for (int round = 0; round < 300; ++round) {
            ArrayCall call;
            call.functionId = 414;
            call.first.setString("numeric");
            // Odd rounds pass "desc" and even rounds "asc", so the order flips on each of the 300
            // calls while the watcher reads.
            call.second.setString(round % 2 ? "desc" : "asc");
            double result = 0;
            EXPECT_EQ(applySharedArrayFunction(&context, ref, call, result), 1);
        }
    });
    // count is captured by value. The plain name serves the array call, and the "[]" form fetches
    // the whole array as one value.
    std::thread watcher([count] {
        CScriptContext context;
        TestRef one("zz_threads_numbers");
        TestRef whole("zz_threads_numbers[]");
        for (int round = 0; round < 300; ++round) {
            ArrayCall call;
            call.functionId = 411;
            double max = -1;
            EXPECT_EQ(applySharedArrayFunction(&context, one, call, max), 1);
            // The largest value stored is count - 1 = 199. Sorting only reorders elements, so the
            // result must be 199 whichever order the sorter last left.
            EXPECT_EQ(max, count - 1);
            CScriptValue all;
            ASSERT_EQ(getSharedVar(&context, whole, 0, all), 1);
            ASSERT_NE(all.array(), nullptr);
            EXPECT_EQ(static_cast<int>(all.array()->size()), count);
            // An array that is neither ascending nor descending here would mean the fetch saw it
            // partway through a sort.
            EXPECT_TRUE(sortedOneWay(*all.array())) << "round " << round;
        }
    });
    sorter.join();
    watcher.join();
    CScriptContext context;
    TestRef ref("zz_threads_numbers");
    // Removes the name so it does not remain for later tests in the same process; the result is
    // not checked.
    deleteSharedVar(&context, ref);
}

TEST(SharedVariableThreads, SavedSharedVariablesLoadIntoAFreshScope) {
    ASSERT_TRUE(createProcessLocks());
    // mkdtemp overwrites the XXXXXX in place, so pattern becomes the new directory's path, used by
    // save, load and the final rm.
    char pattern[] = "/tmp/zarv-sharedsave-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    {
        CScriptContext context;
        CScriptValue number, text;
        number.setInt(12);
        text.setString("inner");
        TestRef count("zz_save_count");
        TestRef member("zz_save_struct.x");
        ASSERT_EQ(setSharedVar(&context, count, number, 0), 1);
        {
            // The structure itself, as a script's structure tag enters it.
            CRWLockGuard lock(&SharedScopeLock());
            lock.lockWrite();
            ASSERT_NE(GlobalScope.setNestedField("zz_save_struct", 0), nullptr);
        }
        ASSERT_EQ(setSharedVar(&context, member, text, 0), 1);
    }
    ASSERT_TRUE(saveSharedVars(pattern));

    // A new scope object separate from GlobalScope, so whatever it holds after loading can only
    // have come from the saved file.
    CObjectRef fresh(new CZarvAttrObject(true, "Global", true));
    CZarvAttrObject& scope = *static_cast<CZarvAttrObject*>(fresh.get());
    ASSERT_TRUE(loadScopeFile(pattern, scope));
    CScriptValue count;
    ASSERT_TRUE(scope.getMember(nullptr, "zz_save_count", false, 0, count));
    // The integer 12 comes back with type VT_DOUBLE.
    EXPECT_EQ(count.type(), VT_DOUBLE);
    EXPECT_EQ(count.asDouble(), 12.0);
    CObjectRef nested;
    ASSERT_TRUE(scope.getMemberObject(nullptr, "zz_save_struct", 0, nested));
    ASSERT_EQ(nested.get()->kind(), OBJ_STRUCTURE);
    // The loaded structure must keep its shared flag, not just its member values.
    EXPECT_TRUE(nested.get()->isShared());
    CScriptValue x;
    ASSERT_TRUE(nested.get()->getMember(nullptr, "x", false, 0, x));
    EXPECT_STREQ(x.asCString(), "inner");

    CScriptContext context;
    TestRef count2("zz_save_count");
    TestRef structure("zz_save_struct");
    deleteSharedVar(&context, count2);
    deleteSharedVar(&context, structure);
    // Quotes the path for the shell; the test fails if rm does not exit with 0.
    std::string command = std::string("rm -rf '") + pattern + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace

}  // namespace shared_file_threads_test
