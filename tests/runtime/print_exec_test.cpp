// kelprint without a query: its body (text and "#" expressions) once, then
// the rest; the forms that need the query and mail layers still fail.
#include "tests/runtime/interp_kit.h"

#include "server/builtins/builtin_table.h"
#include "server/runtime/print_exec.h"

using namespace runtime_kit;
using namespace interp_kit;

namespace {

class PrintExecTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        writeMessageFile("[ErrorMsg]\n");
        registerAllBuiltins();
        context_ = newRoot();
    }

    std::string run(const std::string& script) {
        Compiled compiled(script);
        if (!compiled.ok())
            return "<compile>";
        int r = executeInstructions(context_.get(), compiled.code(), 0, nullptr);
        return pageOf(*context_).page + (r == 0 ? "<fail>" : "");
    }

    std::unique_ptr<CScriptContext> context_;
};

TEST_F(PrintExecTest, BodyRunsOnceWithItsExpressions) {
    EXPECT_EQ(run("<kelset n = 3><kelprint>n=#n#, sum=#n + 2#</kelprint>"), "n=3, sum=5");
}

TEST_F(PrintExecTest, PrintInsideALoopRunsEachTime) {
    EXPECT_EQ(run("<kelfor i = 1 TO 3><kelprint>[#i#]</kelprint></kelfor>"), "[1][2][3]");
}

TEST_F(PrintExecTest, NestedPrintRunsInPlace) {
    EXPECT_EQ(run("<kelprint>a<kelprint>#1+1#</kelprint>b</kelprint>"), "a2b");
}

TEST_F(PrintExecTest, QueryFileAndMailFormsAreNotAvailableYet) {
    EXPECT_EQ(run("<kelprint Query=\"q\">x</kelprint>"), "<fail>");
    EXPECT_EQ(run("<kelprint File=\"/x\"></kelprint>"), "<fail>");
}

}  // namespace
