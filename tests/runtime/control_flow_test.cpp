// kelset, kelfor, kelwhile, kelif, kelselectcase and the jumps, compiled
// from script text and run through the interpreter.
#include "tests/runtime/interp_kit.h"

#include "server/builtins/builtin_table.h"
#include "server/compiler/opcodes/case.h"
#include "server/compiler/opcodes/case_else.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/opcodes/select_case.h"
#include "server/compiler/opcodes/trace.h"
#include "server/objects/object_factories.h"
#include "server/runtime/control_flow.h"

namespace control_flow_test {

using namespace runtime_kit;
using namespace interp_kit;

namespace {

class ControlFlowTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        writeMessageFile("[ErrorMsg]\n");
        registerAllBuiltins();
        context_ = newRoot();
    }

    // Runs the script; the page written, or "<fail>" / "<compile>" markers.
    std::string run(const std::string& script, int* result = nullptr) {
        Compiled compiled(script);
        if (!compiled.ok())
            return "<compile>";
        int r = executeInstructions(context_.get(), compiled.code(), 0, nullptr);
        if (result != nullptr)
            *result = r;
        return pageOf(*context_).page + (r == 0 ? "<fail>" : "");
    }

    std::unique_ptr<CScriptContext> context_;
};

struct ScriptCase {
    const char* name;
    const char* script;
    const char* page;
};

class ControlFlowCases : public ControlFlowTest,
                         public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ControlFlowCases, PageIsAsExpected) {
    EXPECT_EQ(run(GetParam().script), GetParam().page) << GetParam().script;
}

const ScriptCase kCases[] = {
    {"ForLeavesCounterPastTo", "<kelfor i = 1 TO 3>#i#,</kelfor>#i#", "1,2,3,4"},
    {"ForStepZeroRunsNothing", "<kelfor i = 1 TO 3 Step 0>x</kelfor>#i#", "1"},
    {"ForCountsDown", "<kelfor i = 3 TO 1 Step -1>#i#</kelfor>", "321"},
    {"ForEmptyRange", "<kelfor i = 3 TO 1>x</kelfor>done", "done"},
    {"ForBodyAssignsCounter", "<kelfor i = 1 TO 3><kelset i = 10>#i#,</kelfor>#i#", "10,10,10,4"},
    {"ForIntoArrayElement", "<kelfor #a[2]# = 1 TO 2>#a[2]#</kelfor>", "12"},
    {"WhileWithExit",
     "<kelset n = 0><kelwhile #n LT 10#><kelset n = #n + 1#><kelif #n EQ 3#><kelexitwhile></kelif>"
     "</kelwhile>#n#",
     "3"},
    {"WhileFalseAtOnce", "<kelwhile #0#>x</kelwhile>done", "done"},
    {"ExitForPassesWhile", "<kelfor i = 1 TO 5>#i#<kelwhile #1#><kelexitfor></kelwhile></kelfor>",
     "1"},
    {"ExitWhileOnlyLeavesWhile",
     "<kelfor i = 1 TO 2><kelwhile #1#><kelexitwhile></kelwhile>#i#</kelfor>", "12"},
    {"IfTakesFirstTrueBranch",
     "<kelset a = 2><kelif #a EQ 1#>one<kelelseif #a EQ 2#>two<kelelse>other</kelif>", "two"},
    {"IfElse", "<kelset a = 5><kelif #a EQ 1#>one<kelelse>other</kelif>", "other"},
    {"IfFalseWithoutElse", "<kelif #0#>x</kelif>done", "done"},
    {"SelectIgnoresCase",
     "<kelset s = \"abc\"><kelselectcase #s#><kelcase "
     "\"ABC\">match<kelcaseelse>else</kelselectcase>",
     "match"},
    {"SelectFirstMatchOnly",
     "<kelselectcase #2#><kelcase 1>one<kelcase 2>two<kelcase 2>again</kelselectcase>", "two"},
    {"SelectDefault", "<kelselectcase #9#><kelcase 1>one<kelcaseelse>default</kelselectcase>",
     "default"},
    {"SelectNoMatchNoDefault", "<kelselectcase #9#><kelcase 1>one</kelselectcase>done", "done"},
    {"SetByTreatedAsVar", "<kelset #TreatedAsVar(\"v\")# = 7>#v#", "7"},
    // A variable appended to itself grows in place; a copy taken before
    // keeps its text, and the other operand may be the variable too.
    {"SelfAppendLeavesACopyAlone",
     "<kelset t = \"a\"><kelset u = #t#><kelfor i = 1 TO 3><kelset t = #t & i#></kelfor>#t#,#u#",
     "a123,a"},
    {"SelfAppendOfItself", "<kelset t = \"ab\"><kelset t = #t & t#>#t#", "abab"},
    {"SelfAppendAnyCase", "<kelset T = \"x\"><kelset t = #T & \"y\"#>#t#", "xy"},
    {"SelfAppendToANumber", "<kelset n = 5><kelset n = #n & 0#>#n + 1#", "51"},
    // A text literal is appended to the variable's own text in place: a
    // copy taken before keeps its text, a number or a former structure in
    // the variable still comes out as the general store makes it.
    {"SelfAppendTextLeavesACopyAlone",
     "<kelset t = \"a\"><kelset u = #t#><kelfor i = 1 TO 3><kelset t = #t & "
     "\"x\"#></kelfor>#t#,#u#",
     "axxx,a"},
    // Nor does a text held elsewhere too: an array element, a structure
    // member or a shared-scope value, in either direction of the copy.
    {"SelfAppendTextLeavesAnArrayElementAlone",
     "<kelset t = \"a\"><kelset #a[1]# = #t#><kelset t = #t & \"x\"#><kelset t = #t & \"y\"#>"
     "<kelset #b[1]# = \"b\"><kelset u = #b[1]#><kelset u = #u & \"x\"#>#t#,#a[1]#,#u#,#b[1]#",
     "axy,a,bx,b"},
    {"SelfAppendTextLeavesAStructureMemberAlone",
     "<kelStruct Name=\"s\"><kelset #s.m# = \"a\"><kelset t = #s.m#><kelset t = #t & \"x\"#>"
     "<kelset #s.n# = #t#><kelset t = #t & \"y\"#>#t#,#s.m#,#s.n#",
     "axy,a,ax"},
    {"SelfAppendTextLeavesASharedValueAlone",
     "<kelset #shared.s# = \"a\"><kelset t = #shared.s#><kelset t = #t & \"x\"#>"
     "<kelset #shared.u# = #t#><kelset t = #t & \"y\"#>#t#,#shared.s#,#shared.u#",
     "axy,a,ax"},
    {"SelfAppendTextToANumber", "<kelset n = 5><kelset n = #n & \"0\"#>#n + 1#", "51"},
    {"SelfAppendTextAfterAStructure",
     "<kelStruct Name=\"s\"><kelset s = \"x\"><kelset s = #s & \"y\"#><kelset s = #s & \"z\"#>#s#",
     "xyz"},
    // Each compiled variable remembers where its value lives; that must not
    // outlive the variable, tell names of another case apart, or pass to a
    // node parsed at run time where a freed one was.
    {"VariableDeletedAndMadeAgainInALoop",
     "<kelfor i = 1 TO 3><kelset v = #i * 10#>#v#<keldeletevar v>,</kelfor>", "10,20,30,"},
    {"NamesOfAnyCaseAreOneVariable",
     "<kelset Total = 1><kelfor i = 1 TO 3><kelset total = #TOTAL + i#></kelfor>#tOtAl#", "7"},
    {"RunTimeNamesReachTheirOwnVariables",
     "<kelset v1 = \"p\"><kelset v2 = \"q\"><kelset v3 = \"r\">"
     "<kelfor i = 1 TO 3>#TreatedAsVar(\"v\" & i)#<kelset #TreatedAsVar(\"w\" & i)# = #i#></kelfor>"
     "#w1##w2##w3#",
     "pqr123"},
    // A plain variable's store moves the value straight into the element it
    // found before; what that element or value cannot take that way (an
    // object, an array) and a variable made anew must still come out right.
    {"StoreOverAStructureThenOverItsNumber",
     "<kelStruct Name=\"s\"><kelset #s.m# = 1><kelfor i = 1 TO 2><kelset s = #i * 2#>#s#,</kelfor>",
     "2,4,"},
    {"AnArrayStoresItsFirstElement",
     "<kelset b = 0><kelset #a[]# = #ListToArray(\"x,y\")#><kelset b = #a[]#>#b#", "x"},
    {"StoreAfterTheVariableWasDeletedUnderAnotherCase",
     "<kelset v = 1><kelfor i = 1 TO 3><kelset v = #v + i#>#v#,<keldeletevar V><kelset V = 0>"
     "</kelfor>#v#",
     "2,2,3,0"},
    // Arithmetic on numbers is stored straight into a plain variable's
    // element, over a text or a former structure alike.
    {"NumberStoredOverATextAndAStructure",
     "<kelset n = \"a\"><kelset i = 2><kelset n = #i * 3#><kelStruct Name=\"s\">"
     "<kelset s = 1><kelset s = #n + i#>#n & \"x\"#,#s#",
     "6x,8"},
    {"ElementsBeyondTheEndAreCreated",
     "<kelset #a[3]# = \"c\"><kelset #a[1]# = \"a\">#a[1]#-#a[2]#-#a[3]#", "a--c"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, ControlFlowCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScriptCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ControlFlowTest, ForCounterArrayReplacedByTheBody) {
    // The body swaps the counter's whole array for a long one; the loop's
    // next store must find the variable anew.
    std::string list;
    for (int i = 0; i < 400; ++i)
        list += "element" + std::to_string(i) + ",";
    std::string script =
        "<kelfor i = 1 TO 3><kelset #i[]# = #ListToArray(\"" + list + "\")#>x</kelfor>#i#";
    EXPECT_EQ(run(script), "xxx4");
}

TEST_F(ControlFlowTest, AssigningToACallFailsWith10811) {
    std::string page = run("<kelset #Len(\"x\")# = 5>after");
    EXPECT_EQ(page.find("after"), std::string::npos);
    EXPECT_EQ(page.substr(page.size() - 6), "<fail>");
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10811");
}

// A counter that cannot take its value ends the page with 10811, unless
// the store reported its own error (client variables off: 16020), which is
// then the one the page shows.
TEST_F(ControlFlowTest, ForCounterThatCannotBeAssigned) {
    const struct {
        const char* script;
        const char* code;
    } cases[] = {
        {"<kelset n = 5><kelfor #n.i# = 1 TO 2>in the loop</kelfor>after", "10811"},
        {"<kelfor #url.i# = 1 TO 2>in the loop</kelfor>after", "10811"},
        {"<kelfor #client.i# = 1 TO 2>in the loop</kelfor>after", "16020"},
    };
    for (const auto& c : cases) {
        context_ = newRoot();
        int result = 1;
        std::string page = run(c.script, &result);
        EXPECT_EQ(result, 0) << c.script;
        EXPECT_EQ(page.find("in the loop"), std::string::npos) << c.script << page;
        EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), c.code) << c.script;
        EXPECT_EQ(page.find("Error Code"), page.rfind("Error Code")) << "one report: " << page;
    }
}

TEST_F(ControlFlowTest, ANonSharedStructureCannotBecomeASharedVariable) {
    setLogLevel(3);
    CScriptValue structure;
    structure.setObject(newAttrObject(nullptr, "s"));
    ASSERT_TRUE(context_->localScope.setMember("s", false, structure, 0));
    std::string page = run("<kelset #shared.interpTestTarget# = #s#>after");
    EXPECT_EQ(page.find("after"), std::string::npos);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10812");
    EXPECT_NE(
        logText().find("Error: Can not assign a non-shared object (like defined by kelStruct) to a "
                       "shared variable or a shared object to a non-shared variable"),
        std::string::npos);
    // The same structure into a local variable is fine.
    size_t before = pageOf(*context_).page.size();
    EXPECT_EQ(run("<kelset #t# = #s#>ok").substr(before), "ok");
}

TEST_F(ControlFlowTest, JumpsOutsideTheirLoopReachTheCaller) {
    Compiled exitFor("a<kelexitfor>b");
    ASSERT_TRUE(exitFor.ok());
    try {
        executeInstructions(context_.get(), exitFor.code(), 0, nullptr);
        ADD_FAILURE() << "kelexitfor returned";
    } catch (KelForException* thrown) {
        delete thrown;
    }
    Compiled exitWhile("<kelexitwhile>");
    ASSERT_TRUE(exitWhile.ok());
    try {
        executeInstructions(context_.get(), exitWhile.code(), 0, nullptr);
        ADD_FAILURE() << "kelexitwhile returned";
    } catch (KelWhileException* thrown) {
        delete thrown;
    }
    Compiled abort("a<kelabort>b");
    ASSERT_TRUE(abort.ok());
    try {
        executeInstructions(context_.get(), abort.code(), 0, nullptr);
        ADD_FAILURE() << "kelabort returned";
    } catch (KelAbortException* thrown) {
        delete thrown;
    }
    EXPECT_EQ(pageOf(*context_).page, "aa");
}

TEST_F(ControlFlowTest, LoopsStopQuietlyWhenTheClientHasGone) {
    context_->output->state = commClass::kFailed;
    int result = 1;
    run("<kelfor i = 1 TO 3>x</kelfor>", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(context_->stopRequested, 1);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "<absent>");
    context_->stopRequested = 0;
    run("<kelwhile #1#>x</kelwhile>", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(context_->stopRequested, 1);
}

TEST_F(ControlFlowTest, LoopsRestoreThePendingHeaderCountEachRound) {
    // Held-back output stays held back in every round: the count the loop
    // found is put back before each body run.
    context_->output->captureDepth = 1;
    run("<kelfor i = 1 TO 3>#i#</kelfor>");
    EXPECT_EQ(context_->output->captureDepth, 1);
    EXPECT_EQ(pageOf(*context_).page, "");
}

TEST_F(ControlFlowTest, IntegerSelectValueMatchesRealTextCase) {
    // Literals compile as reals or texts, so the integer comes from a hand-built node.
    List list;
    Instruction* select = list.add(OP_SELECT_CASE);
    List::setSlots(select, {"sel"});
    Instruction* firstCase = List::append(select->body, OP_CASE);
    List::setSlots(firstCase, {"\"2.0\""});
    List::appendText(firstCase->body, "two");
    Instruction* other = List::append(select->body, OP_CASE_ELSE);
    List::appendText(other->body, "other");

    CScriptValue two;
    two.setInt(2);
    ASSERT_TRUE(context_->localScope.setMember("sel", false, two, 0));
    EXPECT_EQ(executeInstructions(context_.get(), list.first(), 0, nullptr), 1);
    EXPECT_EQ(pageOf(*context_).page, "two");
}

TEST_F(ControlFlowTest, LineMarkersInACaseListAreSkipped) {
    ExecutorSwap trace(OP_TRACE, noOpExecutor);
    ExecutorSwap line(OP_LINE, noOpExecutor);
    EXPECT_EQ(
        run("<kelTrace Host=\"127.0.0.1\"><kelset x = 2><kelselectcase #x#><kelcase 1>A<kelcase 2>B"
            "<kelcaseelse>C</kelselectcase>"),
        "B");
}

}  // namespace

}  // namespace control_flow_test
