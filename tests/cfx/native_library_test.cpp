// kelrundll and the native-library cache in process, with the libraries of
// tests/native: the gate, the password, the cache, every entry of the
// callback table, the native-call lock, script errors raised inside an
// entry, and a reload while a call runs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "include/zarvel_native.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/admin_settings.h"
#include "server/core/settings/config_file.h"
#include "server/core/settings/kelrun_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/path_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/wiring/server_wiring.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/native_library.h"
#include "tests/cfx/cfx_kit.h"
#include "tests/support/test_waits.h"

namespace native_library_test {

namespace {

using zarvtest::contains;
int lines(const std::string& text) {
    int count = 0;
    for (char c : text)
        count += c == '\n' ? 1 : 0;
    return count;
}

TEST(NativeCallbacksLayout, SeventeenPointerSizedMembersInOrder) {
    constexpr std::size_t word = sizeof(void*);
    static_assert(sizeof(NativeCallbacks) == 17 * word, "17 pointer-sized members");
    EXPECT_EQ(offsetof(NativeCallbacks, handle), 0 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, nativeEvaluateLength), 1 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, nativeSetVariable), 3 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, nativeSetAttribute), 6 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, nativeWriteBytes), 8 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, nativeCreateQuery), 9 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, setRecordsetTotalTime), 14 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, nativeLock), 15 * word);
    EXPECT_EQ(offsetof(NativeCallbacks, nativeUnlock), 16 * word);
}

class KelRunDllTest : public cfx_kit::CfxSiteTest {
protected:
    void SetUp() override {
        CfxSiteTest::SetUp();
        unloadNativeLibraries();
        library_ = cfx_kit::nativeDir() + "/libzarv_native_test.so";
        loads_ = dir_ + "/loads";
        setenv("ZARV_NATIVE_LOAD_MARKER", loads_.c_str(), 1);
    }
    void TearDown() override {
        context_.reset();
        unloadNativeLibraries();
        unsetenv("ZARV_NATIVE_LOAD_MARKER");
        CfxSiteTest::TearDown();
    }
    std::string call(const std::string& function, const std::string& more = "") {
        return "<kelrundll FunctionName=\"" + function + "\" LibraryName=\"" + library_ +
               "\" RetVar=ret" + more + ">";
    }
    int loads() { return lines(runtime_kit::readFile(loads_)); }

    std::string library_;
    std::string loads_;
};

TEST_F(KelRunDllTest, TheFunctionSetsAVariableAndWritesThePage) {
    std::string page = run(call("setR") + "<kelprint>[#r#]</kelprint>");
    EXPECT_EQ(errorCode(), "<absent>");
    EXPECT_TRUE(contains(page, "x[42]")) << page;
    EXPECT_EQ(value("ret"), "1");
}

TEST_F(KelRunDllTest, RefusedWhileDisabledOrForAScriptWithoutRunRights) {
    struct Case {
        int enabled;
        int allowOnly;  // the script's rights; -1: trusted
    };
    for (Case row : {Case{0, -1}, Case{1, 1 | 2 | 4 | 16}}) {
        SCOPED_TRACE(row.enabled);
        kelRunSettings.KelDllEnabled = row.enabled;
        pathSettings.UntrustedScript.clear();
        if (row.allowOnly >= 0)
            pathSettings.UntrustedScript = {{"/page.kls", row.allowOnly}};
        std::string page = run("<kelset ret=\"unset\">" + call("setR") + "after");
        EXPECT_EQ(errorCode(), "10610");
        EXPECT_FALSE(contains(page, "after"));
        EXPECT_EQ(value("ret"), "unset");
        EXPECT_TRUE(contains(logText(), "Error: KelRunDll is disabled\n"));
        EXPECT_EQ(loads(), 0) << "the library was never opened";
        EXPECT_EQ(nativeLibraryCacheSize(), 0);
    }
}

TEST_F(KelRunDllTest, AWrongPasswordIsRefusedAndNotLogged) {
    kelRunSettings.KelDllPassword = "opensesame";
    run("<kelset ret=\"unset\">" + call("setR", " Password=\"guess2\""));
    EXPECT_EQ(errorCode(), "10621");
    EXPECT_EQ(value("ret"), "unset");
    std::string log = logText();
    EXPECT_TRUE(contains(log,
                         "Error: Wrong password: (set), you provide the wrong Password to "
                         "execute kelRunDll\n"))
        << log;
    EXPECT_FALSE(contains(log, "guess2"));
    EXPECT_EQ(loads(), 0);

    run(call("setR", " Password=\"opensesame\""));
    EXPECT_EQ(value("ret"), "1");
}

TEST_F(KelRunDllTest, APairIsLoadedOnceWhateverTheCase) {
    run(call("setR") + call("SETR") + call("setr"));
    EXPECT_EQ(value("ret"), "1");
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(nativeLibraryCacheSize(), 1);
    unloadNativeLibraries();  // as a configuration reload does
    run(call("setR"));
    EXPECT_EQ(loads(), 2) << "loaded anew after the cache was emptied";
}

TEST_F(KelRunDllTest, AMissingFunctionRaisesOnceUntilTheCacheIsEmptied) {
    const std::string other = cfx_kit::nativeDir() + "/libzarv_native_other.so";
    const std::string tag =
        "<kelrundll FunctionName=\"setR\" LibraryName=\"" + other + "\" RetVar=ret>";
    run("<kelset ret=\"unset\">" + tag + "after");
    EXPECT_EQ(errorCode(), "12132");
    EXPECT_EQ(value("ret"), "0");

    std::string page = run("<kelset ret=\"unset\">" + tag + "after");
    EXPECT_EQ(errorCode(), "<absent>") << "silent once cached as failed";
    EXPECT_TRUE(contains(page, "after"));
    EXPECT_EQ(value("ret"), "0");

    unloadNativeLibraries();
    run(tag);
    EXPECT_EQ(errorCode(), "12132");
}

TEST_F(KelRunDllTest, AMissingLibraryRaisesWithTheLoadersText) {
    logSettings.ShowSystemInformation = 1;
    std::string page =
        run("<kelrundll FunctionName=\"f\" LibraryName=\"/no/such/lib.so\" RetVar=r>");
    EXPECT_EQ(errorCode(), "12132");
    EXPECT_TRUE(contains(page, "/no/such/lib.so: cannot open shared object file")) << page;
}

TEST_F(KelRunDllTest, OneRunWalksTheWholeTable) {
    std::string page = run("<kelset a=\"A\"><kelset out=\"\">" + call("walkTable") +
                           "<kelprint>|#out[2]#|#q.First#|#q.Last#|#q.RecordCount#</kelprint>");
    EXPECT_EQ(errorCode(), "<absent>") << page;
    const char* expected[] = {"len=3;", "size1=1;", "nul=1;", "eval=Abc;", "set=1;",
                              // No custom tag runs: there are no attributes to read or set.
                              "attrlen=-1;", "setattr=0;", "bytes=1;", "query=1;", "row=1;",
                              "col0=1;", "col9=1;", "cell0=1;", "cell2=1;", "text=1;", "time=1;",
                              "nullrow=1;", "locked=1;", "|set by library|one|two|1"};
    for (const char* part : expected)
        EXPECT_TRUE(contains(page, part)) << part << "\n" << page;
    EXPECT_TRUE(contains(page, std::string("b\0c;", 4))) << "bytes with a NUL in them";
    EXPECT_EQ(value("ret"), "1");
}

TEST_F(KelRunDllTest, ADottedNameCreatesTheQueryInThatVariable) {
    std::string page =
        run("<kelStruct Name=\"s\">" + call("dottedQuery") + "<kelprint>[#s.q.A#]</kelprint>");
    EXPECT_EQ(errorCode(), "<absent>") << page;
    EXPECT_TRUE(contains(page, "[in a structure]")) << page;
}

// The library keeps only a pointer to a query it made, and a shared
// variable holding it may be replaced before the library is done with it:
// the query lives until the call ends.
TEST_F(KelRunDllTest, AQueryMadeForASharedNameLivesUntilTheCallEnds) {
    std::string page =
        run(call("fillReplacedSharedQuery") + "<kelprint>[#shared.vxnative#]</kelprint>");
    EXPECT_EQ(errorCode(), "<absent>") << page;
    EXPECT_TRUE(contains(page, "query=1;replaced=1;col=1;cell=1;[text]")) << page;
    GlobalScope.deleteMember("vxnative");
}

// A query the library made for a shared name reaches its variable before
// the library next reads or writes variables: the library meets it there
// and can go on filling it.
TEST_F(KelRunDllTest, TheLibraryFindsASharedQueryItMadeWhereItPutIt) {
    std::string page = run(call("readOwnSharedQuery") +
                           "<kelprint>[#shared.vxnative.RECORDCOUNT#]</kelprint>");
    EXPECT_EQ(errorCode(), "<absent>") << page;
    EXPECT_TRUE(contains(page, "seen=2;[3]")) << page;
    GlobalScope.deleteMember("vxnative");
}

TEST_F(KelRunDllTest, APageThatEndsHoldingTheLockReleasesIt) {
    ASSERT_TRUE(createProcessLocks());
    std::string page = run(call("keepLock"));
    EXPECT_TRUE(contains(page, "holding"));
    EXPECT_EQ(context_->nativeLibraryActive, 1);
    EXPECT_FALSE(nativeCallbackMutex.try_lock()) << "held by the page";
    context_.reset();
    ASSERT_TRUE(nativeCallbackMutex.try_lock()) << "released with the page";
    nativeCallbackMutex.unlock();
    run(call("keepLock"));  // a second request takes it at once
    EXPECT_EQ(context_->nativeLibraryActive, 1);
}

TEST_F(KelRunDllTest, AScriptErrorInAnEntryIsRaisedAfterTheFunctionReturns) {
    scriptSettings.ThrowExceptionForZarvError = 1;
    const std::string marker = dir_ + "/marker";
    std::string page = run(
        "<kelset marker=\"" + marker + "\"><kelTry>" + call("evaluateUndefined") +
        "not here<kelcatch type=\"SYSTEM\"><kelprint>caught #ERROR.ERRORCODE#</kelprint></kelcatch>"
        "</kelTry>");
    EXPECT_TRUE(contains(page, "caught 10810")) << page;
    EXPECT_FALSE(contains(page, "not here"));
    EXPECT_EQ(runtime_kit::readFile(marker), "ran to the end -1 0\n")
        << "the library ran to its end; the entries after the error answered failure";
}

// A configuration reload empties the cache while a call may still run in a
// cached library (here the library itself asks for the reload through the
// host): the library stays open until the call is done, then closes. Run in
// a child process, as the fault is a crash.
TEST_F(KelRunDllTest, AReloadDuringACallClosesTheLibraryOnlyOnceTheCallIsDone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The reload writes its report into the log folder the file names: the
    // test's own, not the working folder of the test run.
    const std::string conf = dir_ + "/zarvsvr.conf";
    std::ofstream(conf) << "[Log]\nLogFilePath=" << dir_ << "\n";
    EXPECT_EXIT(
        {
            createProcessLocks();
            connectCoreToSubsystems();  // the page's reload frees the libraries through it
            configFilePath = conf;
            adminSettings.AdminIniPasswordRequired = 0;
            std::string page =
                run("<kelset hook=\"KelIniRefresh(0)\">" + call("evaluateHookThenWrite"));
            void* still = dlopen(library_.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            std::fprintf(stderr, "back in the library: %d; cached: %d; open after the call: %d\n",
                         contains(page, "back in the library") ? 1 : 0, nativeLibraryCacheSize(),
                         still != nullptr ? 1 : 0);
            // Out at once, as the crash this guards against would: what the
            // page left in the server's caches goes with the child, and an
            // exit through the atexit handlers would have the leak checker
            // of a sanitized build count it as leaked.
            std::fflush(stderr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "back in the library: 1; cached: 0; open after the call: 0");
}

}  // namespace

}  // namespace native_library_test
