// kelTry, kelCatch and kelThrow compiled from script text, and the
// matching rule of catch types.
#include "tests/runtime/interp_kit.h"

#include "server/builtins/builtin_table.h"
#include "server/core/settings/script_settings.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/trace.h"
#include "server/executors/try_exec.h"

namespace exceptions_test {

using namespace runtime_kit;
using namespace interp_kit;

namespace {

class ExceptionsTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        writeMessageFile("[ErrorMsg]\n");
        registerAllBuiltins();
        context_ = newRoot();
    }

    // The page, or the page and "<thrown CODE/FLAG>" when an exception left.
    std::string run(const std::string& script) {
        // A script that fails to compile returns "<compile>" on its own, without running and
        // without any page text.
        Compiled compiled(script);
        if (!compiled.ok())
            return "<compile>";
        std::string tail;
        try {
            // A zero return means a failure that did not throw. "<fail>" is then appended after
            // whatever the page already holds. In "FailedBodyFailsWithoutThrowMode" the page is
            // empty, so the result is "<fail>" alone and "after" never runs.
            if (executeInstructions(context_.get(), compiled.code(), 0, nullptr) == 0)
                tail = "<fail>";
        } catch (const ZarvThrowedException& thrown) {
            tail = std::string("<thrown ") + static_cast<const char*>(thrown.code) + "/" +
                   std::to_string(thrown.systemError) + ">";
        }
        // Text written before a throw stays on the page. For example, "before<kelThrow
        // Type=\"Away\">after" gives "before<thrown Away/0>".
        return pageOf(*context_).page + tail;
    }

    std::unique_ptr<CScriptContext> context_;
    // <kelbeep> stands for any tag that fails.
    ExecutorSwap beep_{OP_BEEP, failingExecutor};
};

// Each case's name becomes its test name through the generator at the instantiation below, and
// page is the whole string that run returns.
struct ScriptCase {
    const char* name;
    int throwErrors;  // [Admin] ThrowExceptionForZarvError
    const char* script;
    const char* page;
};

class ExceptionCases : public ExceptionsTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ExceptionCases, PageIsAsExpected) {
    // scriptSettings is shared, so every case sets the mode itself rather than inheriting the
    // value left by the case before it.
    scriptSettings.ThrowExceptionForZarvError = GetParam().throwErrors;
    EXPECT_EQ(run(GetParam().script), GetParam().page) << GetParam().script;
}

const ScriptCase kCases[] = {
    {"CaughtBySameType", 0,
     "<kelTry>a<kelThrow Type=\"Oops\">b<kelCatch Type=\"Oops\">caught</kelCatch></kelTry>end",
     "acaughtend"},
    {"TypeIsCaseSensitive", 0,
     "<kelTry><kelThrow Type=\"Oops\"><kelCatch Type=\"oops\">no</kelCatch></kelTry>",
     "<thrown Oops/0>"},
    {"SystemDoesNotCatchThrow", 0,
     "<kelTry><kelThrow Type=\"Oops\"><kelCatch Type=\"System\">no</kelCatch></kelTry>",
     "<thrown Oops/0>"},
    {"CatchWithoutTypeCatchesAll", 0,
     "<kelTry><kelThrow Type=\"X\"><kelCatch>all</kelCatch><kelCatch "
     "Type=\"X\">later</kelCatch></kelTry>",
     "all"},
    {"FirstMatchingCatchRuns", 0,
     "<kelTry><kelThrow Type=\"B\"><kelCatch Type=\"A\">a</kelCatch><kelCatch "
     "Type=\"B\">b</kelCatch>"
     "</kelTry>",
     "b"},
    {"NestedReachesOuterList", 0,
     "<kelTry>o<kelTry>i<kelThrow Type=\"Oops\"><kelCatch Type=\"I\">ic</kelCatch></kelTry>"
     "<kelCatch Type=\"Oops\">oc</kelCatch></kelTry>",
     "oioc"},
    {"ThrowFromCatchGoesOutward", 0,
     "<kelTry><kelTry><kelThrow Type=\"A\"><kelCatch Type=\"A\"><kelThrow "
     "Type=\"B\"></kelCatch></kelTry>"
     "<kelCatch Type=\"B\">outer</kelCatch></kelTry>",
     "outer"},
    {"UncaughtThrowKeepsOutput", 0, "before<kelThrow Type=\"Away\">after", "before<thrown Away/0>"},
    {"RuntimeErrorCaughtAsSystem", 1,
     "<kelTry>#undefinedVariable#<kelCatch Type=\"sYsTeM\">sys</kelCatch></kelTry>", "sys"},
    {"FailedBodyBecomes12080", 1,
     "<kelTry><kelbeep><kelCatch Type=\"System\">sys</kelCatch></kelTry>", "sys"},
    {"FailedBodyFailsWithoutThrowMode", 0,
     "<kelTry><kelbeep><kelCatch Type=\"System\">sys</kelCatch></kelTry>after", "<fail>"},
    {"NoExceptionNoCatch", 0, "<kelTry>body<kelCatch>c</kelCatch></kelTry>", "body"},
};

// gtest requires each name to be unique and made only of letters, digits and underscores, and the
// name fields above follow that rule.
INSTANTIATE_TEST_SUITE_P(Scripts, ExceptionCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) {
                             return std::string(info.param.name);
                         });

// With throw mode on, a failed body becomes code 12080 with systemError 1. Type "Other" does not
// match it, so the exception leaves run unhandled.
TEST_F(ExceptionsTest, FailedBodyThrowsSystem12080) {
    scriptSettings.ThrowExceptionForZarvError = 1;
    EXPECT_EQ(run("<kelTry><kelbeep><kelCatch Type=\"Other\">no</kelCatch></kelTry>"),
              "<thrown 12080/1>");
}

// With throw mode off, a runtime error is not an exception, so the catch never runs. The error
// still records its code 10810 in the ERROR fields.
TEST_F(ExceptionsTest, RuntimeErrorWithoutThrowModeIsNotCaught) {
    std::string page =
        run("<kelTry>#undefinedVariable#<kelCatch Type=\"System\">sys</kelCatch></kelTry>");
    EXPECT_EQ(page.find("sys"), std::string::npos);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10810");
}

// The trace and line opcodes are made no-ops, so the markers they leave between the catches do no
// work. The search must step past them: catch B is passed over and catch A runs, which gives "ta".
TEST_F(ExceptionsTest, LineMarkersInACatchListAreSkipped) {
    ExecutorSwap trace(OP_TRACE, noOpExecutor);
    ExecutorSwap line(OP_LINE, noOpExecutor);
    EXPECT_EQ(
        run("<kelTrace Host=\"h\"><kelTry>t<kelThrow Type=\"A\"><kelCatch Type=\"B\">b</kelCatch>"
            "<kelCatch Type=\"A\">a</kelCatch></kelTry>"),
        "ta");
}

// A code with system 0 matches only its own exact text, and case counts. A code with system 1
// matches "System" in any case or its own code. The last case shows that an empty code matches an
// empty type.
TEST(ExceptionMatch, CatchTypes) {
    struct Case {
        const char* code;
        int system;
        const char* type;
        bool matches;
    } cases[] = {
        {"Oops", 0, "Oops", true},    {"Oops", 0, "oops", false},    {"Oops", 0, "System", false},
        {"10810", 1, "System", true}, {"10810", 1, "SYSTEM", true},  {"10810", 1, "10810", true},
        {"10810", 1, "Other", false}, {"System", 0, "System", true}, {"", 0, "", true},
    };
    for (const Case& c : cases) {
        ZarvThrowedException exception(c.code, nullptr, c.system);
        EXPECT_EQ(ZarvThrowed::matches(exception, c.type), c.matches)
            << c.code << "/" << c.system << " vs " << c.type;
    }
}

// A user throw (system 0) is not shown: the call returns 0 and the page stays empty. A system one
// writes an error page with its code and returns 1.
TEST_F(ExceptionsTest, ShowAsErrorOnlyForRuntimeErrors) {
    EXPECT_EQ(ZarvThrowed::showAsError(context_.get(), ZarvThrowedException("Oops", nullptr, 0)),
              0);
    EXPECT_EQ(pageOf(*context_).page, "");
    EXPECT_EQ(ZarvThrowed::showAsError(context_.get(), ZarvThrowedException("10810", "extra", 1)),
              1);
    EXPECT_NE(pageOf(*context_).page.find("Error Code = 10810"), std::string::npos);
}

}  // namespace

}  // namespace exceptions_test
