// KelDbProcedure over the fake driver: the call text and parameters the
// driver gets, OUT values and result sets in variables, the procedure
// right, a driver without the procedure entries, and transactions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/data/sql_type_names.h"
#include "server/executors/db_procedure_call_exec.h"
#include "server/runtime/interpreter.h"
#include "tests/data/data_kit.h"
#include "tests/data/shared_count_watch.h"
#include "tests/runtime/interp_kit.h"

namespace db_procedure_test {

namespace {

// The procedure line gives the OUT values "x2" and "42"; the first result set has the column n
// with rows 1 and 2, the second has m with row a; calls to "{call broken}" always fail on execute.
const char* kFixture =
    "procedure {call p(?,?,?)} x2|42\n"
    "result {call p(?,?,?)}\n"
    "columns n:4:10\n"
    "row 1\nrow 2\n"
    "end\n"
    "result {call p(?,?,?)} 2\n"
    "columns m:12:10\n"
    "row a\n"
    "end\n"
    "fail execute always {call broken}\n";

// The three parameters produce "(?,?,?)" in the call text; results r and s take result sets 1 and
// 2.
const char* kCall =
    "<KelDbProcedure Procedure=\"p\" Datasource=\"f\">"
    "<KelDbProcedureParam Type=\"IN\" InValue=\"7\" SQLType=\"SQL_INTEGER\">"
    "<KelDbProcedureParam Type=\"inout\" InValue=\"x\" OutVar=\"io\" SQLType=\"sql_varchar\" "
    "MaxLength=\"20\">"
    "<KelDbProcedureParam Type=\"OUT\" OutVar=\"o\" SQLType=\"SQL_INTEGER\">"
    "<KelDbProcedureResult Name=\"r\" ResultSet=\"1\">"
    "<KelDbProcedureResult Name=\"s\" ResultSet=\"2\">"
    "</KelDbProcedure>";

class DbProcedureTest : public data_kit::DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        registerAllBuiltins();
    }
    std::string run(const std::string& script) {
        context_ = newRoot();
        code_.reset(new interp_kit::Compiled(script));
        if (!code_->ok())
            return "<compile>";
        // The journal is cleared after compiling and before running, so it holds only what this
        // run sent to the driver.
        fake_.clearJournal();
        int r = executeInstructions(context_.get(), code_->code(), 0, nullptr);
        return pageOf(*context_).page + (r == 0 ? "<fail>" : "");
    }
    std::unique_ptr<CScriptContext> context_;
    std::unique_ptr<interp_kit::Compiled> code_;
};

TEST_F(DbProcedureTest, CallTextParametersOutValuesAndResultSets) {
    addDataSource("f", kFixture);
    connectAllDataSources();
    // io takes "x2" and o takes "42"; r has 2 rows, the first with n=1, and s has m=a.
    EXPECT_EQ(run(std::string(kCall) + "[#io#|#o#|#r.RECORDCOUNT#:#r.n#|#s.m#]"), "[x2|42|2:1|a]");
    std::vector<std::string> call = fake_.journal("ExecuteProcedure");
    ASSERT_EQ(call.size(), 1u);
    EXPECT_NE(call[0].find(" {call p(?,?,?)}"), std::string::npos);
    // direction, type, size, digits, buffer capacity, value
    EXPECT_EQ(fake_.journal("param "),
              (std::vector<std::string>{"param 1 1 4 10 0 2 7", "param 2 3 12 20 0 21 x",
                                        "param 3 2 4 10 0 11 "}));
}

TEST_F(DbProcedureTest, ParameterTagsOutsideABodyDoNothing) {
    addDataSource("f", kFixture);
    EXPECT_EQ(run("<KelDbProcedureParam InValue=\"1\"><KelDbProcedureResult Name=\"r\">ok"), "ok");
}

TEST_F(DbProcedureTest, TheProcedureRightIsChecked) {
    // With allowProcedure at 0 the call ends in error 10450, and ExecuteProcedure never reaches
    // the driver.
    addDataSource("f", kFixture)->allowProcedure = 0;
    connectAllDataSources();
    std::string page = run(kCall);
    EXPECT_NE(page.find("Error Code = 10450"), std::string::npos) << page;
    EXPECT_TRUE(fake_.journal("ExecuteProcedure").empty());
}

TEST_F(DbProcedureTest, DriverWithoutTheEntriesFailsClearly) {
    // The "zarv_fakedb_minimal" variant of the driver makes the call fail with 10023, and
    // ERROR.SQL keeps the call text that was built.
    addDataSource("f", kFixture, "zarv_fakedb_minimal");
    connectAllDataSources();
    std::string page = run(kCall);
    EXPECT_NE(page.find("Error Code = 10023"), std::string::npos) << page;
    EXPECT_NE(page.find("Stored procedures are not supported by this driver"), std::string::npos);
    EXPECT_EQ(errorField(*context_, "SQL"), "{call p(?,?,?)}");
}

TEST_F(DbProcedureTest, AFailedCallRaises10023WithTheDriversText) {
    addDataSource("f", kFixture);
    connectAllDataSources();
    std::string page =
        run("<KelDbProcedure Procedure=\"broken\" Datasource=\"f\"></KelDbProcedure>");
    EXPECT_NE(page.find("procedure failed: {call broken}"), std::string::npos) << page;
}

TEST_F(DbProcedureTest, InsideATransactionTheTransactionsConnectionIsUsed) {
    addDataSource("f", kFixture);
    connectAllDataSources();
    run(std::string("<keldbtransaction><keldbquery datasource=\"f\">UPDATE x</keldbquery>") +
        kCall + "</keldbtransaction>");
    std::vector<std::string> direct = fake_.journal("DirectExecuteSQL");
    std::vector<std::string> call = fake_.journal("ExecuteProcedure");
    ASSERT_EQ(direct.size(), 1u);
    ASSERT_EQ(call.size(), 1u);
    EXPECT_EQ(fake_.journal("BeginTransact").size(), 1u);
    // "DirectExecuteSQL " and "ExecuteProcedure " are both 17 characters, so substr(17) drops the
    // entry name and compares the field before the SQL text of each; they must be the same for the
    // transaction's statement and the procedure call.
    EXPECT_EQ(direct[0].substr(0, direct[0].find(" UPDATE")).substr(17),
              call[0].substr(0, call[0].find(" {")).substr(17));
}

// A result set read for a shared name is seen by other requests only once it
// is whole: another request reading it meanwhile never meets a part of it.
TEST_F(DbProcedureTest, ASharedResultIsWholeBeforeAnotherRequestSeesIt) {
    const int rows = 3000;
    // The empty field after "{call big}" gives the procedure no OUT values; its single result set
    // gets 3000 rows.
    std::string fixture = "procedure {call big} |\nresult {call big}\ncolumns n:4:10\n";
    for (int i = 1; i <= rows; ++i)
        fixture += "row " + std::to_string(i) + "\n";
    addDataSource("f", (fixture + "end\n").c_str());
    connectAllDataSources();
    data_kit::SharedCountWatch watch(newRoot(), "vxproc");
    EXPECT_EQ(run("<KelDbProcedure Procedure=\"big\" Datasource=\"f\">"
                  "<KelDbProcedureResult Name=\"shared.vxproc\" ResultSet=\"1\">"
                  "</KelDbProcedure>#shared.vxproc.RECORDCOUNT#"),
              std::to_string(rows));
    std::vector<std::string> seen = watch.stop();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::to_string(rows));
    // partCounts must find no read of a result set that was only partly read.
    EXPECT_EQ(data_kit::SharedCountWatch::partCounts(seen, rows), 0)
        << "reads of a result still being read, of " << seen.size();
    // Clears the shared variable so that later tests do not see the result set.
    run("<kelset shared.vxproc = \"\">");
}

// With no parameters the call text has no parentheses; after resize(3) it holds one "?" for each
// parameter.
TEST(ProcedureCallText, OneMarkPerParameter) {
    ProcedureCall call;
    call.procedureName = "p";
    EXPECT_EQ(procedureCallText(call), "{call p}");
    call.parameters.resize(3);
    EXPECT_EQ(procedureCallText(call), "{call p(?,?,?)}");
    int code = 0;
    // The lower-case "sql_money" is accepted and gives -101; an unknown name returns false.
    EXPECT_TRUE(sqlTypeCodeOf("sql_money", code));
    EXPECT_EQ(code, -101);
    EXPECT_FALSE(sqlTypeCodeOf("SQL_NOTHING", code));
}

}  // namespace

}  // namespace db_procedure_test
