// The built-in table, the dispatcher and the six ids it answers itself.
#include "tests/runtime/runtime_kit.h"

#include <cstring>
#include <set>

#include "server/builtins/builtin_call.h"
#include "server/builtins/builtin_table.h"
#include "server/compiler/builtin_ids.h"
#include "server/core/busy_count.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/builtin_dispatch.h"

namespace builtin_dispatch_test {

using namespace runtime_kit;

namespace {

// Each test begins with an empty error-message section, every built-in registered, and a fresh
// root context. TearDown registers again, so a test that clears the registrations does not carry
// that into the next test.
class BuiltinDispatchTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        writeMessageFile("[ErrorMsg]\n");
        registerAllBuiltins();
        context_ = newRoot();
    }
    void TearDown() override {
        registerAllBuiltins();
        RuntimeTest::TearDown();
    }
    std::string eval(const char* text) { return evalText(*context_, text); }

    std::unique_ptr<CScriptContext> context_;
};

// Every row's id must be unique, lie in 1..kBuiltinTableSize, and appear in the compiler's name
// table under the same name; the row count must also equal BuiltinFunctionCount.
TEST_F(BuiltinDispatchTest, TableMatchesTheCompilersIds) {
    ASSERT_EQ(builtinTableRowCount(), BuiltinFunctionCount);
    std::set<int> ids;
    const BuiltinTableRow* rows = builtinTableRows();
    for (int i = 0; i < builtinTableRowCount(); ++i) {
        const BuiltinTableRow& row = rows[i];
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        EXPECT_GE(row.id, 1);
        EXPECT_LE(row.id, kBuiltinTableSize);
        bool known = false;
        for (const BuiltinNameEntry& entry : BuiltinFunctionTable) {
            if (entry.id == row.id) {
                EXPECT_STREQ(entry.name, row.name);
                known = true;
            }
        }
        EXPECT_TRUE(known) << row.name;
    }
    EXPECT_EQ(static_cast<int>(ids.size()), BuiltinFunctionCount);
}

// Dispatcher rows are registered with no kind (0). A row with a mode registers as kind 2 with that
// same mode. Ids 9 through 11 take no arguments and register as kind 3, and every other row as
// kind 1. More than 60 rows must be registered.
TEST_F(BuiltinDispatchTest, RegisteredRowsCarryTheTablesMode) {
    const BuiltinTableRow* rows = builtinTableRows();
    int registered = 0;
    for (int i = 0; i < builtinTableRowCount(); ++i) {
        const BuiltinTableRow& row = rows[i];
        int mode = 0;
        int kind = registeredBuiltinKind(row.id, mode);
        if (std::string(row.function) == "dispatcher") {
            EXPECT_EQ(kind, 0) << row.name;
            continue;
        }
        if (kind == 0)
            continue;  // its family has not landed
        ++registered;
        bool noArguments = row.id >= 9 && row.id <= 11;
        if (row.hasMode) {
            EXPECT_EQ(kind, 2) << row.name;
            EXPECT_EQ(mode, row.mode) << row.name;
        } else {
            EXPECT_EQ(kind, noArguments ? 3 : 1) << row.name;
        }
    }
    EXPECT_GT(registered, 60);
}

// Ids with no built-in, including 0, negatives and ones past the table, make the dispatcher return
// 1 and leave the value as it was.
TEST_F(BuiltinDispatchTest, IdsWithoutBuiltinSucceedUnchanged) {
    for (int id : {0, -3, 84, 803, 100000}) {
        ExprNode call;
        call.operandKind = OPERAND_CALL;
        call.functionId = id;
        CScriptValue value;
        value.setString("kept");
        EXPECT_EQ(dispatchBuiltinCall(context_.get(), &call, value), 1) << id;
        EXPECT_STREQ(value.asCString(), "kept");
    }
}

// With the registrations cleared but the table reinstalled, Len fails and logs its name at log
// level 1.
TEST_F(BuiltinDispatchTest, UnregisteredFamilyFailsWithTrace) {
    setLogLevel(1);
    clearBuiltinRegistrations();
    installBuiltinTable();
    EXPECT_EQ(eval("Len(x)"), "<fail>");
    EXPECT_NE(logText().find("Error: built-in Len is not available"), std::string::npos);
    // The failed call is reported under its own name: x was never evaluated.
    EXPECT_EQ(errorField(*context_, PredefinedName::VARNAME), "Len");
}

// A second, undefined argument neither fails the call nor sets an error code, since only the
// arguments Len reads are evaluated; with none, Len fails.
TEST_F(BuiltinDispatchTest, ArgumentsAreTheBuiltinsToEvaluate) {
    EXPECT_EQ(eval("Len(\"abc\", undefinedVariable)"), "3");
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "<absent>");
    EXPECT_EQ(eval("Len()"), "<fail>");
    EXPECT_EQ(errorField(*context_, PredefinedName::VARNAME), "Len");
}

// -1 marks that recordCount was not called at all.
int seenCount = -1;
// Records the written argument count and returns it as the value; with no arguments it fails,
// which is how Reverse() below comes out as <fail>.
int recordCount(CScriptContext*, ExprNode**, int count, CScriptValue& result) {
    seenCount = count;
    result.setInt(count);
    return count >= 1 ? 1 : 0;
}

TEST_F(BuiltinDispatchTest, DispatcherPassesTheWrittenArgumentCount) {
    // Replaces whatever Reverse was registered with; TearDown restores it.
    registerBuiltin(static_cast<int>(BuiltinFunctionId::Reverse), recordCount);
    struct Case {
        const char* text;
        int count;
        const char* result;
    } cases[] = {{"Reverse(a)", 1, "1"},
                 {"Reverse(a, undefinedVariable, c)", 3, "3"},
                 {"Reverse()", 0, "<fail>"}};
    for (const Case& c : cases) {
        seenCount = -1;
        EXPECT_EQ(eval(c.text), c.result) << c.text;
        EXPECT_EQ(seenCount, c.count) << c.text;
        // None of the arguments was evaluated by the dispatcher.
        EXPECT_NE(errorField(*context_, PredefinedName::VARNAME), "undefinedVariable");
        EXPECT_NE(errorField(*context_, PredefinedName::VARNAME), "a");
    }
}

// The result is the context's scriptDir whatever the arguments, and the name matches in any case.
TEST_F(BuiltinDispatchTest, CurrentPathIgnoresItsArguments) {
    std::strcpy(context_->scriptDir, "/www/app");
    EXPECT_EQ(eval("CurrentPath(undefinedVariable)"), "/www/app");
    EXPECT_EQ(eval("currentpath()"), "/www/app");
    EXPECT_EQ(errorField(*context_, PredefinedName::ERRORCODE), "<absent>");
}

TEST_F(BuiltinDispatchTest, KelGetConnectionCountsTheRequest) {
    // The busy count is raised around the evaluation, so the reported count must be at least 1.
    incBusyCount();
    std::string count = eval("KelGetConnection()");
    decBusyCount();
    EXPECT_GE(std::atoi(count.c_str()), 1) << count;
}

TEST_F(BuiltinDispatchTest, CurrentRowInsideAndOutsideAQueryLoop) {
    // Without a current recordset the call fails.
    EXPECT_EQ(eval("currentrow()"), "<fail>");
    CZarvRecordset query(OBJ_BUILT_RECORDSET, "q", 0, false);
    query.rows().appendEmptyRow(1);
    query.rows().appendEmptyRow(1);
    // context_ outlives this local recordset, so the pointer is cleared again before the end of
    // the test.
    context_->currentRow = &query;
    ASSERT_TRUE(query.rows().moveFirst());
    // After moveFirst the position reads as 1 and after moveNext as 2, so rows count from 1.
    EXPECT_EQ(eval("currentrow()"), "1");
    ASSERT_TRUE(query.rows().moveNext());
    EXPECT_EQ(eval("CurrentRow(ignored)"), "2");
    context_->currentRow = nullptr;
}

TEST_F(BuiltinDispatchTest, SubmittedVariableCounts) {
    PageCapture& request = pageOf(*context_);
    // URL variables are stored in urlVars, while form variables are recorded both in formVars and
    // in formOrder.
    request.urlVars[vxstring("a")] = vxstring("1");
    request.urlVars[vxstring("b")] = vxstring("2");
    request.formVars[vxstring("c")] = vxstring("3");
    request.formOrder.push_back(vxstring("c"));
    // The URL count sees only the two URL variables, while the total adds the one form variable: 2
    // + 1 = 3.
    EXPECT_EQ(eval("NumSubmittedUrlVars()"), "2");
    EXPECT_EQ(eval("NumSubmittedVars()"), "3");
}

TEST_F(BuiltinDispatchTest, SessionUrlStringWithoutParameters) {
    // With no session parameters the result is the empty text rather than a failure, and it joins
    // like any other text.
    EXPECT_EQ(eval("SessionURLString()"), "");
    EXPECT_EQ(eval("\"[\" & SessionURLString() & \"]\""), "[]");
}

TEST_F(BuiltinDispatchTest, NamesInAnyCase) {
    // Built-in names match without regard to case.
    EXPECT_EQ(eval("LTRIM(\"  a\")"), "a");
    EXPECT_EQ(eval("ltrim(\"  a\")"), "a");
    EXPECT_EQ(eval("LTrim(\"  a\")"), "a");
}

}  // namespace

}  // namespace builtin_dispatch_test
