// The interpreter's walk on hand-built lists: results, the failure trace,
// the header countdown, the output executors, the executor table; and the
// diagnostic blocks.
#include "tests/runtime/interp_kit.h"

#include "server/core/settings/script_settings.h"
#include "server/compiler/opcodes.h"
#include "server/core/startup.h"
#include "server/runtime/diagnostics.h"

namespace interpreter_test {

using namespace runtime_kit;
using namespace interp_kit;

namespace {

class InterpreterTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        writeMessageFile("[ErrorMsg]\n");
        context_ = newRoot();
    }
    // Passes 0 and nullptr for the int and PrintLoopState arguments that every executor also
    // receives, so a test sees the walk as a top-level run.
    int run(const List& list) {
        return executeInstructions(context_.get(), list.first(), 0, nullptr);
    }
    // Reads back everything written to the root's captured page, header block included, so tests
    // can check both order and content.
    std::string page() { return pageOf(*context_).page; }

    std::unique_ptr<CScriptContext> context_;
};

// Returns 7, which is neither the 1 of success nor the 0 of failure, so a test can tell that the
// walk hands back the last executor's own result unchanged.
int returnsSeven(CScriptContext*, Instruction*, int, PrintLoopState*) {
    return 7;
}

// Throws an int, a type that is not the runtime error type, to check that the interpreter lets it
// through as it is.
int throwsUnknown(CScriptContext*, Instruction*, int, PrintLoopState*) {
    throw 42;
}

// Throws the runtime error type with code "10810". It serves the tests of the trace on a throw and
// of the header countdown on a throw.
int throwsRuntimeError(CScriptContext*, Instruction*, int, PrintLoopState*) {
    throw ZarvThrowedException("10810", nullptr, 1);
}

// Kept outside any function because an executor's fixed signature has no place for test state. The
// value -1 marks that no executor has run yet.
int printLoopDepthSeen = -1;
// Records the print-loop depth the interpreter set for this executor, then throws so a test can
// also check that the depth comes back afterwards.
int recordsPrintLoopDepth(CScriptContext* context, Instruction*, int, PrintLoopState*) {
    printLoopDepthSeen = context->printLoopDepth;
    throw ZarvThrowedException("X", nullptr, 0);
}

TEST_F(InterpreterTest, EmptyListSucceeds) {
    // A null list runs nothing and counts as success.
    EXPECT_EQ(executeInstructions(context_.get(), nullptr, 0, nullptr), 1);
}

// The text instruction succeeds and the beep returns 7. The result is the last executor's, and
// currentInstruction is left on the second instruction, the last one run.
TEST_F(InterpreterTest, ResultIsTheLastExecutors) {
    ExecutorSwap swap(OP_BEEP, returnsSeven);
    List list;
    list.addText("a");
    list.add(OP_BEEP);
    EXPECT_EQ(run(list), 7);
    EXPECT_EQ(context_->currentInstruction, list.first()->next);
}

// The second instruction returns 0, so the walk stops there: "b" is never written and the page
// holds only "a".
TEST_F(InterpreterTest, FailureStopsTheWalk) {
    ExecutorSwap swap(OP_BEEP, failingExecutor);
    List list;
    list.addText("a");
    list.add(OP_BEEP);
    list.addText("b");
    EXPECT_EQ(run(list), 0);
    EXPECT_EQ(page(), "a");
}

// None of these opcodes has an executor row. The walk steps past each as a success and reaches the
// closing text.
TEST_F(InterpreterTest, OpcodesWithoutExecutorPassAsSuccess) {
    List list;
    for (int opcode : {OP_CASE, OP_CASE_ELSE, OP_PRINT_TABLE_COL, OP_CATCH, OP_SUB})
        list.add(opcode);
    list.addText("end");
    EXPECT_EQ(run(list), 1);
    EXPECT_EQ(page(), "end");
}

// At log level 2 a failure leaves no trace line. At level 3 the trace holds the client address and
// the tag name padded to 18, then the line number padded to 5.
TEST_F(InterpreterTest, FailureTraceOnlyFromLogLevelThree) {
    ExecutorSwap swap(OP_DB_QUERY, failingExecutor);
    List list;
    list.add(OP_DB_QUERY, 12);
    context_->output->clientAddress = "192.0.2.9";
    setLogLevel(2);
    EXPECT_EQ(run(list), 0);
    EXPECT_EQ(logText().find("Fail to execute"), std::string::npos);
    setLogLevel(3);
    EXPECT_EQ(run(list), 0);
    EXPECT_NE(logText().find("192.0.2.9"), std::string::npos);
    EXPECT_NE(logText().find(
                  "Error: Fail to execute         KelDbQuery at line    12 in script file /a.kls"),
              std::string::npos)
        << logText();
}

// The trace line holds the whole script path whatever the tag's name: short
// names are padded to 18 characters, long ones and wide line numbers widen
// the line.
TEST_F(InterpreterTest, FailureTraceHoldsTheWholeScriptPath) {
    // A path of over 300 characters, to show the trace line is widened rather than cut at the
    // script path.
    const std::string deep = "/site/" + std::string(300, 'd') + "/e.kls";
    // Includes the smallest int line number, 11 characters as text, which gets no padding. Also
    // two 17-character names, each of which gets one space.
    const struct {
        int opcode;
        const char* name;
        int line;
        std::string script;
    } cases[] = {
        {OP_SET, "KelSet", 1, "/docroot/e.kls"},
        {OP_IF, "KelIf", 7, "/e.kls"},
        {OP_FOR, "KelFor", 123456, "/docroot/sub/e.kls"},
        {OP_SET, "KelSet", -2147483647 - 1, deep},
        {OP_DB_TABLE_COLUMNS, "KelDbTableColumns", 42, "/docroot/e.kls"},
        {OP_CSV_TEXT_TO_QUERY, "kelCsvTextToQuery", 99999, deep},
    };
    setLogLevel(3);
    for (const auto& c : cases) {
        ExecutorSwap swap(c.opcode, failingExecutor);
        List list;
        list.add(c.opcode, c.line);
        // The script path in the trace comes from the context's currentScript, not from the
        // instruction.
        context_->currentScript = c.script.c_str();
        EXPECT_EQ(run(list), 0);
        std::string name = c.name;
        std::string number = std::to_string(c.line);
        std::string expected = "Error: Fail to execute " +
                               std::string(name.size() < 18 ? 18 - name.size() : 0, ' ') + name +
                               " at line " +
                               std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') +
                               number + " in script file " + c.script + "\n";
        EXPECT_NE(logText().find(expected), std::string::npos) << expected << "\n" << logText();
    }
}

// OP_HEADER fails with no trace line. For the SOAP decode tag, the trace depends on the error code
// already set: with "20002" nothing is traced, and with "20003" a line naming kelSoapDecode is
// written.
TEST_F(InterpreterTest, NoTraceWithoutDisplayNameNorForSoapDecodeFaults) {
    setLogLevel(3);
    ExecutorSwap header(OP_HEADER, failingExecutor);
    ExecutorSwap decode(OP_SOAP_DECODE, failingExecutor);
    List headerList;
    headerList.add(OP_HEADER);
    EXPECT_EQ(run(headerList), 0);
    List decodeList;
    decodeList.add(OP_SOAP_DECODE);
    setErrorFieldText(context_.get(), PredefinedName::ERRORCODE, "20002", 0);
    EXPECT_EQ(run(decodeList), 0);
    EXPECT_EQ(logText().find("Fail to execute"), std::string::npos);
    setErrorFieldText(context_.get(), PredefinedName::ERRORCODE, "20003", 0);
    EXPECT_EQ(run(decodeList), 0);
    EXPECT_NE(logText().find("kelSoapDecode"), std::string::npos);
}

// Passing null is refused: the call returns null instead of the old executor, and the row still
// holds its own.
TEST_F(InterpreterTest, ANullExecutorIsRefusedAndTheRowKeepsItsOwn) {
    const ExecutorRow* row = findExecutorRow(OP_BEEP);
    ASSERT_NE(row, nullptr);
    OpcodeExecutor own = row->executor;
    EXPECT_EQ(setOpcodeExecutor(OP_BEEP, nullptr), nullptr);
    EXPECT_EQ(row->executor, own);
}

// Each opcode whose table entry is marked hasExecutor has exactly one row and each unmarked one
// has none. The row count therefore equals the number of marked entries.
TEST_F(InterpreterTest, TableHasOneRowPerExecutorOpcode) {
    int withExecutor = 0;
    for (const OpcodeInfo& info : kOpcodeTable) {
        const ExecutorRow* row = findExecutorRow(info.number);
        EXPECT_EQ(row != nullptr, info.hasExecutor != 0) << info.constant;
        withExecutor += info.hasExecutor;
    }
    EXPECT_EQ(executorRowCount(), withExecutor);
    // The expected header-countdown kind for a sample of opcodes. The tests below show
    // ALSO_ON_THROW counting down even when the executor throws, and ROOT_ONLY counting down only
    // in a root context.
    struct Countdown {
        int opcode;
        HeaderCountdown countdown;
    } countdowns[] = {
        {OP_INCLUDE, COUNTDOWN_ALSO_ON_THROW},
        {OP_RUN_SCRIPT, COUNTDOWN_ALSO_ON_THROW},
        {OP_CALL, COUNTDOWN_ALSO_ON_THROW},
        {OP_PUSHPAGE, COUNTDOWN_ALSO_ON_THROW},
        {OP_SAVE_HTML, COUNTDOWN_ALSO_ON_THROW},
        {OP_DB_PROCEDURE, COUNTDOWN_ALSO_ON_THROW},
        {OP_SUB_CALL, COUNTDOWN_ROOT_ONLY},
        {OP_SOAP_RESPONSE, COUNTDOWN_AFTER},
        {OP_LOCATION, COUNTDOWN_AFTER},
        {OP_COOKIE, COUNTDOWN_AFTER},
        {OP_AUTHENTICATE, COUNTDOWN_AFTER},
        {OP_CONTENT, COUNTDOWN_AFTER},
        {OP_CLIENT, COUNTDOWN_AFTER},
        {OP_FORM, COUNTDOWN_AFTER},
        {OP_HEADER, COUNTDOWN_AFTER},
        {OP_RUN_DLL, COUNTDOWN_AFTER},
        {OP_SET, COUNTDOWN_NONE},
        {OP_PRINT, COUNTDOWN_NONE},
    };
    // Dereferenced without a check: each listed opcode must have a row, as the loop above requires
    // of every marked opcode.
    for (const Countdown& c : countdowns)
        EXPECT_EQ(findExecutorRow(c.opcode)->countdown, c.countdown) << c.opcode;
}

// captureDepth counts the header statements still to come. Here it goes from 2 to 1 at the cookie
// and from 1 to 0 at the location. At zero the header block is written once, followed by the held
// "a" and "b" and then "c".
TEST_F(InterpreterTest, TextBeforeTheLastHeaderStatementFollowsTheHeaderBlock) {
    ExecutorSwap cookie(OP_COOKIE, noOpExecutor);
    ExecutorSwap location(OP_LOCATION, noOpExecutor);
    context_->output->captureDepth = 2;
    List list;
    list.addText("a");
    list.add(OP_COOKIE);
    list.addText("b");
    list.add(OP_LOCATION);
    list.addText("c");
    EXPECT_EQ(run(list), 1);
    EXPECT_EQ(context_->output->captureDepth, 0);
    EXPECT_EQ(context_->output->headersWritten, 1);
    std::string text = page();
    size_t header = text.find("Content-Type: text/html\r\n\r\n");
    ASSERT_NE(header, std::string::npos) << text;
    EXPECT_EQ(text.substr(header + std::strlen("Content-Type: text/html\r\n\r\n")), "abc");
}

// With one header statement pending that never runs, the depth stays at 1 and nothing reaches the
// page.
TEST_F(InterpreterTest, PendingHeaderStatementInAnUntakenBranchHoldsTheOutput) {
    // The branch with the header statement is not taken: the count stays,
    // the text stays held back until the page runner flushes what is pending.
    ExecutorSwap cookie(OP_COOKIE, noOpExecutor);
    context_->output->captureDepth = 1;
    List list;
    list.addText("held");
    Instruction* branch = list.add(OP_IF);
    // The condition "0" is false, so the body holding the cookie is never entered.
    List::setSlots(branch, {"0"});
    List::append(branch->body, OP_COOKIE);
    EXPECT_EQ(run(list), 1);
    EXPECT_EQ(context_->output->captureDepth, 1);
    EXPECT_EQ(page(), "");
    context_->output->captureDepth = 0;
    // The page runner's step is done by hand: the depth is cleared, then the pending flush writes
    // the header block ahead of the held text.
    flushPendingHeaders(context_.get(), nullptr);
    std::string text = page();
    EXPECT_NE(text.find("Content-Type: text/html\r\n\r\nheld"), std::string::npos) << text;
}

// OP_CALL counts down even when its executor throws: the depth goes from 2 to 1 and the exception
// still reaches the caller.
TEST_F(InterpreterTest, CountdownAlsoWhenAScriptRunningExecutorThrows) {
    ExecutorSwap include(OP_CALL, throwsRuntimeError);
    context_->output->captureDepth = 2;
    List list;
    list.add(OP_CALL);
    EXPECT_THROW(run(list), ZarvThrowedException);
    EXPECT_EQ(context_->output->captureDepth, 1);
}

// In the root context the sub call takes the depth from 3 to 2. A child sharing the same output
// leaves it at 2.
TEST_F(InterpreterTest, SubCallCountsDownOnlyInARootContext) {
    ExecutorSwap subcall(OP_SUB_CALL, noOpExecutor);
    List list;
    list.add(OP_SUB_CALL);
    context_->output->captureDepth = 3;
    EXPECT_EQ(run(list), 1);
    EXPECT_EQ(context_->output->captureDepth, 2);

    // A child context built by hand. It points at the root as its root and caller and shares the
    // root's output, so any countdown would show on the root.
    CScriptContext child;
    child.isChild = 1;
    child.root = context_.get();
    child.caller = context_.get();
    child.output = context_->output;
    EXPECT_EQ(executeInstructions(&child, list.first(), 0, nullptr), 1);
    EXPECT_EQ(context_->output->captureDepth, 2);
    child.output = nullptr;
}

TEST_F(InterpreterTest, RuntimeErrorThrownThroughIsTracedAndPassedOn) {
    setLogLevel(3);
    ExecutorSwap swap(OP_DB_SET, throwsRuntimeError);
    List list;
    list.add(OP_DB_SET, 4);
    EXPECT_THROW(run(list), ZarvThrowedException);
    EXPECT_NE(logText().find("KelDbSet at line     4"), std::string::npos) << logText();
}

TEST_F(InterpreterTest, UnknownExceptionsPassThroughUnchanged) {
    ExecutorSwap swap(OP_BEEP, throwsUnknown);
    List list;
    list.add(OP_BEEP);
    EXPECT_THROW(run(list), int);
}

// The print executor runs at depth 1 and the depth is back to 0 after the throw, so the
// interpreter restores it on the way out.
TEST_F(InterpreterTest, PrintLoopDepthComesBackAfterAThrow) {
    ExecutorSwap swap(OP_PRINT, recordsPrintLoopDepth);
    context_->printLoopDepth = 0;
    List list;
    list.add(OP_PRINT);
    EXPECT_THROW(run(list), ZarvThrowedException);
    EXPECT_EQ(printLoopDepthSeen, 1);
    EXPECT_EQ(context_->printLoopDepth, 0);
}

// kelprint and kelmail run their loops at depth 1; kelinclude needs a usable
// channel; every other executor is entered as it is.
TEST_F(InterpreterTest, OnlyPrintMailAndIncludeAreEnteredSpecially) {
    // Every executor row is checked for how it is entered: print and mail inside a print loop,
    // include only on a live channel, all others plain.
    for (const OpcodeInfo& info : kOpcodeTable) {
        const ExecutorRow* row = findExecutorRow(info.number);
        if (row == nullptr)
            continue;
        ExecutorEntry expected = ENTER_PLAIN;
        if (info.number == OP_PRINT || info.number == OP_MAIL)
            expected = ENTER_IN_PRINT_LOOP;
        if (info.number == OP_INCLUDE)
            expected = ENTER_ON_LIVE_CHANNEL;
        EXPECT_EQ(row->entry, expected) << info.constant;
    }
    // Starting from depth 3, both executors still run at depth 1, and 3 is restored after each
    // throw.
    for (int opcode : {OP_PRINT, OP_MAIL}) {
        ExecutorSwap swap(opcode, recordsPrintLoopDepth);
        context_->printLoopDepth = 3;
        printLoopDepthSeen = -1;
        List list;
        list.add(opcode);
        EXPECT_THROW(run(list), ZarvThrowedException) << opcode;
        EXPECT_EQ(printLoopDepthSeen, 1) << opcode;
        EXPECT_EQ(context_->printLoopDepth, 3) << opcode;
    }
}

// The executor is a no-op, so the 0 results come from the interpreter's channel check. A failed
// channel sets stopRequested and no error code, while state 1 leaves stop alone and sets "13100".
TEST_F(InterpreterTest, IncludeOnABrokenChannel) {
    ExecutorSwap include(OP_INCLUDE, noOpExecutor);
    List list;
    list.add(OP_INCLUDE);
    context_->output->state = commClass::kFailed;
    EXPECT_EQ(run(list), 0);
    EXPECT_EQ(context_->stopRequested, 1);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "<absent>");
    context_->stopRequested = 0;
    context_->output->state = 1;
    EXPECT_EQ(run(list), 0);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "13100");
}

// "1 + 2" writes "3" first. The undefined name leaves ERRORCODE at "10810", and the last
// instruction, with no slots, takes part in the result of 0.
TEST_F(InterpreterTest, ExpressionOutput) {
    List list;
    List::setSlots(list.add(OP_OUTPUT_EXPR), {"1 + 2"});
    List::setSlots(list.add(OP_OUTPUT_EXPR), {"undefinedVariable"});
    list.addText("|");
    list.add(OP_OUTPUT_EXPR);  // no SlotArray
    EXPECT_EQ(run(list), 0);
    EXPECT_EQ(page().substr(0, 1), "3");
    EXPECT_NE(page().find("|"), std::string::npos);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10810");
}

// With a mail target set but no message to hold it, the text is dropped and "10230" is set, yet
// the walk still returns 1.
TEST_F(InterpreterTest, TextToAMailWithoutMessageRaises10230) {
    context_->mailTarget = 1;
    List list;
    list.addText("to the mail");
    EXPECT_EQ(run(list), 1);
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "10230");
    EXPECT_EQ(page().find("to the mail"), std::string::npos);
}

// An opcode with a tag gives its tag name. OP_TEXT leaves the caller's buffer untouched and
// returns its contents.
TEST_F(InterpreterTest, TagNames) {
    List list;
    Instruction* set = list.add(OP_SET);
    Instruction* text = list.add(OP_TEXT);
    vxstring name("unchanged");
    EXPECT_STREQ(getOpcodeTagName(context_.get(), set, name), "KelSet");
    name = "unchanged";
    EXPECT_STREQ(getOpcodeTagName(context_.get(), text, name), "unchanged");
}

// ------------------------------------------------------------ diagnostics

TEST_F(InterpreterTest, QueryDebugListEscapesAndFormats) {
    // Kind 1 with a name gives name, source and SQL, with the outer quotes dropped and the text
    // HTML-escaped. The nameless kind-1 entry, whose counts are left at their defaults, gets only
    // its SQL line. Kind 4 prints "QueryString" and kind 2 prints nothing.
    context_->queryDebugList = new QueryDebugList;
    QueryDebugEntry named;
    named.kind = 1;
    named.name = "q1";
    named.dataSource = "shop";
    named.sql = "\"select <b> from t\"";
    named.recordCount = 5;
    // 3000 ticks are printed as "3 milliseconds".
    named.elapsedTicks = 3000;
    QueryDebugEntry nameless;
    nameless.kind = 1;
    nameless.sql = "<b>";
    QueryDebugEntry byText;
    byText.kind = 4;
    byText.name = "q4";
    byText.sql = "a&b";
    QueryDebugEntry other;
    other.kind = 2;
    other.sql = "ignored";
    *context_->queryDebugList = {named, nameless, byText, other};
    vxstring text;
    printQueryDebugList(context_.get(), text);
    EXPECT_STREQ(text,
                 "<PRE>  Query Name: q1. Data Source: shop. SQL: select &lt;b&gt; from t</PRE>\n"
                 "<PRE>  Total records found: 5</PRE>\n"
                 "<PRE>  Execution Time: 3 milliseconds</PRE>\n"
                 "<PRE>  SQL: &lt;b&gt;</PRE>\n"
                 "<PRE>  Query Name: q4. QueryString: a&amp;b</PRE>\n");
}

// With no client variables, only the heading is produced. The SQL listing skips the entry whose
// SQL is empty.
TEST_F(InterpreterTest, TextBlocks) {
    vxstring clientVars;
    clientVarsText(context_.get(), clientVars);
    EXPECT_STREQ(clientVars, "The Client State Variables:\n");
    context_->queryDebugList = new QueryDebugList;
    QueryDebugEntry entry;
    entry.kind = 1;
    entry.sql = "select 1";
    QueryDebugEntry empty;
    empty.kind = 1;
    *context_->queryDebugList = {entry, empty};
    vxstring sql;
    querySqlText(context_.get(), sql);
    EXPECT_STREQ(sql, "Query SQL Statements:\n  SQL: select 1\n");
}

// Request data is HTML-escaped. The script URL is built from SERVER_NAME, SCRIPT_NAME, "?" and
// QUERY_STRING, and no Referer line appears when none is set.
TEST_F(InterpreterTest, SystemInformationEscapesRequestData) {
    PageCapture& request = pageOf(*context_);
    request.cgiVars[vxstring("HTTP_USER_AGENT")] = vxstring("<script>agent</script>");
    request.cgiVars[vxstring("SCRIPT_NAME")] = vxstring("/p.kls");
    request.cgiVars[vxstring("SERVER_NAME")] = vxstring("host");
    request.cgiVars[vxstring("QUERY_STRING")] = vxstring("a=<b>");
    scriptSettings.AdminEmail = "admin@example.org";
    writeSystemInformation(context_.get(), context_->output);
    std::string text = page();
    EXPECT_EQ(text.rfind("<h3>System Information:</h3>\nDate/Time: ", 0), 0u) << text;
    EXPECT_NE(text.find("Browser: &lt;script&gt;agent&lt;/script&gt;<BR>\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Script: http://host/p.kls?a=&lt;b&gt;<BR>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("HTTP Referer"), std::string::npos);
    EXPECT_NE(text.find("Operating System: Linux"), std::string::npos);
    EXPECT_NE(text.find("Zarvel Administrator Email: admin@example.org<BR>\n"), std::string::npos);
    EXPECT_EQ(text.find("<script>"), std::string::npos);
}

TEST_F(InterpreterTest, SystemInformationNamesTheOperatingSystemInItsFixedForm) {
    // As at start-up, which also learns the machine name for other uses.
    buildMachineSuffix();
    writeSystemInformation(context_.get(), context_->output);
    std::string text = page();
    EXPECT_NE(text.find("<BR>\nOperating System: Linuxx86<BR>\n"), std::string::npos) << text;
}

}  // namespace

}  // namespace interpreter_test
