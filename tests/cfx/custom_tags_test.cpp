// Custom tags in process: the [Custom Tag] registry, the attributes a tag
// gets (by value and by reference), plain native functions and CFX tag
// libraries through the CFX host.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/core/base/process_locks.h"
#include "server/core/reload.h"
#include "server/core/settings/config_file.h"
#include "server/core/settings/custom_tag_settings.h"
#include "server/core/settings/host_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/startup.h"
#include "server/wiring/server_wiring.h"
#include "server/runtime/native_library.h"
#include "tests/cfx/cfx_kit.h"
#include "tests/support/fake_supervisor.h"
#include "tests/support/test_waits.h"

namespace custom_tags_test {

namespace {

using zarvtest::contains;
class CustomTagTest : public cfx_kit::CfxSiteTest {
protected:
    void SetUp() override {
        CfxSiteTest::SetUp();
        unloadNativeLibraries();
        plain_ = cfx_kit::nativeDir() + "/libzarv_native_test.so";
        cfx_ = cfx_kit::nativeDir() + "/libzarv_cfx_test.so";
        customTagSettings.customTags = {
            {"Show", plain_, "showTag", 0},          {"NoLibrary", "", "showTag", 0},
            {"NoFunction", plain_, "", 0},           {"Cfx", cfx_, "", 1},
            {"CfxOut", cfx_, "setOut", 1},           {"CfxThrow", cfx_, "throwCfx", 1},
            {"CfxStd", cfx_, "throwStd", 1},         {"CfxHostError", cfx_, "hostError", 1},
            {"Block", plain_, "blockUntilLetGo", 0}, {"CfxBlock", cfx_, "blockUntilLetGo", 1},
        };
        // GetSetting reads the configuration file itself; a reload reads it
        // too and writes its report into the log folder it names (the test's
        // own, not the working folder of the test run).
        savedConfigFile_ = configFilePath;
        configFilePath = dir_ + "/zarvsvr.conf";
        runtime_kit::writeFile(
            configFilePath,
            "[Custom Tag]\nKey=the value\nEmpty=\n[Log]\nLogFilePath=" + dir_ + "\n");
    }
    void TearDown() override {
        context_.reset();
        unloadNativeLibraries();
        configFilePath = savedConfigFile_;
        CfxSiteTest::TearDown();
    }

    std::string plain_;
    std::string cfx_;
    std::string savedConfigFile_;
};

TEST_F(CustomTagTest, RegisteredNamesInAnyCaseWithTheirOwnAttributes) {
    std::string page = run("<KEL_SHOW value=\"one\">|<kel_show value=#1+1#>|<kel_Show>");
    EXPECT_EQ(errorCode(), "<absent>") << page;
    EXPECT_TRUE(contains(page, "[one]|[2]|[none]")) << "each call sees only its own attributes";
    EXPECT_EQ(context_->customTagParams, nullptr) << "the attribute map ends with the tag";
}

TEST_F(CustomTagTest, AByReferenceAttributeChangesTheCallersVariable) {
    std::string page =
        run("<kelset v=\"old\"><kel_show value=\"x\" out=#v# byref><kelprint>[#v#]</kelprint>"
            "<kelset w=\"kept\"><kel_show value=\"y\" out=#w#><kelprint>[#w#]</kelprint>");
    EXPECT_TRUE(contains(page, "[x][changed by tag]")) << page;
    EXPECT_TRUE(contains(page, "[y][kept]")) << "by value: the caller's variable stays";

    // A CFX tag sets a variable of the page by its name.
    page = run("<kelset v=\"old\"><kel_cfxout target=\"v\" value=\"z\"><kelprint>[#v#]</kelprint>");
    EXPECT_EQ(errorCode(), "<absent>") << page;
    EXPECT_TRUE(contains(page, "z[changed by cfx]")) << page;
}

TEST_F(CustomTagTest, RegistryFailures) {
    std::string page = run("<kel_unknown a=1>after");
    EXPECT_FALSE(contains(page, "after"));
    EXPECT_EQ(errorCode(), "12080") << "the page stops";
    for (const char* tag : {"<kel_NoLibrary>after", "<kel_NoFunction>after"}) {
        SCOPED_TRACE(tag);
        page = run(tag);
        EXPECT_FALSE(contains(page, "after"));
        EXPECT_EQ(errorCode(), "16010");
    }
    page = run("<kel_show value=\"literal\" byref>after");
    EXPECT_EQ(errorCode(), "16030") << "a literal cannot be passed by reference";
}

TEST_F(CustomTagTest, TheCfxHostServesTheDefaultProcedure) {
    std::string page =
        run("<kelset src=QueryNew(\"qq\", \"x\")><kel_cfx In=\"hello\" Query=\"q\">"
            "<kelprint>|#fromtag#|#q.B#|#q.RecordCount#</kelprint>");
    EXPECT_EQ(errorCode(), "<absent>") << page;
    const char* expected[] = {
        "in=hello;",          "absent=;",   "exists=no;",   "count=2;", "index=",   "outside=;",
        "addrow=1;",          "data=v;",    "row2=;",       "col3=;",   "cols=AB;", "getquery=q;",
        "setting=the value;", "debug=off;", "custom=kept;", "|set|v|1"};
    for (const char* part : expected)
        EXPECT_TRUE(contains(page, part)) << part << "\n" << page;
    EXPECT_FALSE(contains(page, "never"));
}

TEST_F(CustomTagTest, GetQueryGivesNullForAnythingButABuiltQuery) {
    std::string page = run("<kelStruct Name=\"s\"><kel_cfx In=\"a\" Query=\"s\">");
    EXPECT_TRUE(contains(page, "getquery=null;")) << "a structure" << page;
    page = run("<kel_cfx In=\"a\" Query=\"nosuch\">");
    EXPECT_TRUE(contains(page, "getquery=null;")) << page;
}

TEST_F(CustomTagTest, ExceptionsOfATagProcedure) {
    std::string page = run("<kel_cfxthrow>after");
    EXPECT_EQ(errorCode(), "18030");
    EXPECT_TRUE(contains(page, "err.\ndiag") || contains(page, "err.<BR>diag") ||
                contains(errorField(*context_, "ERRORMSG"), "err.\ndiag"))
        << page;
    EXPECT_FALSE(contains(page, "after"));

    // Any other exception is the tag's error, not the server's: the
    // supervisor is not asked to restart (an unknown exception of a page
    // would send it "__RESTART"), and the next request is served.
    const int port = 16890;
    zarvtest::FakeSupervisor supervisor(zarvtest::FakeSupervisor::kAnswer, port);
    ASSERT_TRUE(supervisor.listening()) << "port " << port << " is taken";
    const int savedPort = supervisorPort;
    supervisorPort = port;
    hostSettings.serverAddress = "127.0.0.1";
    page = run("<kel_cfxstd>after");
    supervisorPort = savedPort;
    EXPECT_EQ(errorCode(), "18030");
    EXPECT_TRUE(contains(page, "Unknown exception in custom tag")) << page;
    EXPECT_EQ(supervisor.connections(), 0) << "a notice is sent before the request ends";

    page = run("served <kel_show value=\"again\">");
    EXPECT_TRUE(contains(page, "served [again]")) << "the next request is served";
}

TEST_F(CustomTagTest, AHostCallThatRaisesAScriptErrorLetsTheProcedureEnd) {
    scriptSettings.ThrowExceptionForZarvError = 1;
    const std::string marker = dir_ + "/marker";
    std::string page = run("<kelTry><kel_cfxhosterror marker=\"" + marker +
                           "\" bad=#nosuch# byref>not here"
                           "<kelcatch type=\"SYSTEM\"><kelprint>caught "
                           "#ERROR.ERRORCODE#</kelprint></kelcatch></kelTry>");
    EXPECT_TRUE(contains(page, "caught 10810")) << page;
    EXPECT_FALSE(contains(page, "not here"));
    EXPECT_EQ(runtime_kit::readFile(marker), "ran to the end\n");
}

// The library a tag runs in stays open while a configuration reload from
// another thread (an asynchronous subroutine's, which no busy count holds
// back) empties the library cache, and closes once the tag is done. Each
// kind runs in a child process, as the fault is a crash.
TEST_F(CustomTagTest, AReloadWhileATagRunsClosesItsLibraryOnlyOnceTheTagIsDone) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* tag;
        std::string library;
    } cases[] = {{"kel_block", plain_}, {"kel_cfxblock", cfx_}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string gate = dir_ + "/" + c.tag;
        auto isOpen = [&] {
            void* handle = dlopen(c.library.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (handle != nullptr)
                dlclose(handle);  // NOLOAD counted one more use
            return handle != nullptr ? 1 : 0;
        };
        EXPECT_EXIT(
            {
                createProcessLocks();
                connectCoreToSubsystems();
                std::string page;
                std::thread request(
                    [&] { page = run(std::string("<") + c.tag + " gate=\"" + gate + "\">"); });
                for (int wait = 0; wait < 600 && access((gate + ".entered").c_str(), F_OK) != 0;
                     ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                int reloaded = reloadIfIdle(0);
                int cached = nativeLibraryCacheSize();
                int openDuring = isOpen();
                std::ofstream(gate + ".go") << "";
                request.join();
                std::fprintf(stderr,
                             "reloaded: %d; cached: %d; open during the call: %d; back in the "
                             "library: %d; open after the call: %d\n",
                             reloaded, cached, openDuring,
                             contains(page, "back in the library") ? 1 : 0, isOpen());
                // The exit skips the fixture's end: what the page left is
                // freed here, as the leak check at exit would report it.
                context_.reset();
                clearScriptCache();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            "reloaded: 1; cached: 0; open during the call: 1; back in the library: 1; open after "
            "the call: 0");
    }
}

}  // namespace

}  // namespace custom_tags_test
