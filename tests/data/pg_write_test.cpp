// keldbinsert, kelDbTableColumns and KelDbProcedure on a real PostgreSQL
// server through zarv_pgsql.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>

#include "server/builtins/builtin_table.h"
#include "server/runtime/interpreter.h"
#include "tests/data/data_kit.h"
#include "tests/runtime/interp_kit.h"
#include "tests/support/pg_cluster.h"

namespace {

// Fixture with all builtins registered and datasource "f" on the shared test server.
class PgWriteTest : public data_kit::DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        registerAllBuiltins();
        std::string why;
        pg_ = zarvtest::pgServer(&why);
        ASSERT_NE(pg_, nullptr) << why;
        data_kit::addPgDataSource("f", *pg_);
        connectAllDataSources();
        // Names of this process: the cluster is shared by tests running at once.
        suffix_ = std::to_string(getpid());
    }
    // Appends the process id, so "people" becomes for example "people12345", and parallel runs do
    // not share tables.
    std::string name(const char* base) const { return base + suffix_; }
    std::string sql(const std::string& text) {
        bool ok = false;
        std::string out = zarvtest::pgRun(*pg_, text, &ok);
        EXPECT_TRUE(ok) << out;
        return out;
    }
    // Each run gets a fresh root context with the given form fields and compiles the script,
    // returning "<compile>" if that fails, else the page text with "<fail>" added when
    // executeInstructions returns 0.
    std::string run(const std::string& script,
                    const std::map<std::string, std::string>& form = {}) {
        context_ = newRoot();
        for (const auto& field : form)
            context_->output->formVars[vxstring(field.first.c_str())] = field.second.c_str();
        code_.reset(new interp_kit::Compiled(script));
        if (!code_->ok())
            return "<compile>";
        int r = executeInstructions(context_.get(), code_->code(), 0, nullptr);
        return pageOf(*context_).page + (r == 0 ? "<fail>" : "");
    }
    const zarvtest::PgServer* pg_ = nullptr;
    std::string suffix_;
    std::unique_ptr<CScriptContext> context_;
    std::unique_ptr<interp_kit::Compiled> code_;
};

TEST_F(PgWriteTest, InsertStoresTheGivenFieldsAndRefusesANonNumber) {
    std::string t = name("people");
    sql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (name varchar(20), age int4)");
    std::string tag = "<keldbinsert datasource=\"f\" tablename=\"" + t + "\">";
    // An empty NAME must be stored as NULL and a missing AGE as NULL, as the "-:30" and "O'Neil:-"
    // rows below show, with the quote stored as given.
    run(tag, {{"NAME", ""}, {"AGE", "30"}});
    run(tag, {{"NAME", "O'Neil"}});
    // A non-number AGE makes the run fail, and the SELECT after it shows the table and its two
    // rows still exist.
    EXPECT_EQ(run(tag, {{"AGE", "1);DROP TABLE " + t + ";--"}}), "<fail>");
    EXPECT_NE(sql("SELECT coalesce(name, '-') || ':' || coalesce(age::text, '-') FROM " + t +
                  " ORDER BY name NULLS FIRST")
                  .find("-:30\nO'Neil:-"),
              std::string::npos);
    sql("DROP TABLE " + t);
}

// keldbinsert writes date and time values as ODBC escapes, which the
// driver hands to PostgreSQL as typed literals; an escape inside a quoted
// text is the text itself.
TEST_F(PgWriteTest, DatesTimesAndTimestampsGoInAndComeBack) {
    std::string t = name("stamps");
    sql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
        " (born date, at time, stamp timestamp, note varchar(40))");
    EXPECT_EQ(run("<keldbinsert datasource=\"f\" tablename=\"" + t + "\">ok",
                  {{"BORN", "2001-02-03"},
                   {"AT", "14:05:09"},
                   {"STAMP", "2001-02-03 04:05:06"},
                   {"NOTE", "{d '2001-02-03'}"}}),
              "ok");
    EXPECT_EQ(sql("SELECT born || '|' || at || '|' || stamp || '|' || note FROM " + t),
              "2001-02-03|14:05:09|2001-02-03 04:05:06|{d '2001-02-03'}\n");
    // A page's own escapes in a query, beside one inside a text.
    EXPECT_EQ(
        run("<keldbquery name=\"q\" datasource=\"f\">SELECT note || '{t ''1''}' AS n FROM " + t +
            " WHERE born = {d '2001-02-03'} AND at = {t '14:05:09'} AND stamp = {ts "
            "'2001-02-03 04:05:06'}</keldbquery>#q.RECORDCOUNT#:#q.n#"),
        "1:{d '2001-02-03'}{t '1'}");
    sql("DROP TABLE " + t);
}

// A time alone has no date for a date or timestamp column: the tag fails
// as no date and PostgreSQL sees no statement (it would refuse "--").
TEST_F(PgWriteTest, ATimeWithoutADateReachesNoDateColumn) {
    std::string t = name("nodate");
    sql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (born date, stamp timestamp)");
    // Each date-bearing column is given only a time, and the page must show code 10310 but not
    // 10023, with no row written.
    for (const char* column : {"BORN", "STAMP"}) {
        std::string page =
            run("<keldbinsert datasource=\"f\" tablename=\"" + t + "\">ok", {{column, "04:05:06"}});
        EXPECT_NE(page.find("Error Code = 10310"), std::string::npos) << page;
        EXPECT_EQ(page.find("10023"), std::string::npos) << page;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM " + t), "0\n");
    sql("DROP TABLE " + t);
}

TEST_F(PgWriteTest, TableColumnsOfAThreeColumnTable) {
    std::string t = name("three");
    sql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
        " (id int4, title varchar(10), at date)");
    // One "name,ODBC type,type name;" entry per column in table order, then the record count 3.
    EXPECT_EQ(run("<kelDbTableColumns name=\"c\" datasource=\"f\" table=\"" + t +
                  "\">"
                  "<kelprint "
                  "query=\"c\">#COLUMNNAME#,#ODBCSQLTYPE#,#TYPENAME#;</kelprint>#c.RECORDCOUNT#"),
              "id,SQL_INTEGER,int4;title,SQL_VARCHAR,varchar;at,SQL_DATE,date;3");
    sql("DROP TABLE " + t);
}

TEST_F(PgWriteTest, ProcedureWithOutValuesAndACursor) {
    std::string p = name("proc_out");
    sql("CREATE OR REPLACE PROCEDURE " + p +
        "(a int, INOUT b text, OUT c int, OUT d refcursor) LANGUAGE plpgsql AS $$ "
        "BEGIN b := b || '!'; c := a * 2; OPEN d FOR SELECT g AS n FROM generate_series(1, 3) g; "
        "END $$");
    // a = 21 gives c = 42, b "hi" comes back as "hi!", and the refcursor d, which has no OutVar,
    // is read as result r with rows 1, 2, 3, giving "123".
    EXPECT_EQ(run("<KelDbProcedure Procedure=\"" + p +
                  "\" Datasource=\"f\">"
                  "<KelDbProcedureParam InValue=\"21\" SQLType=\"SQL_INTEGER\">"
                  "<KelDbProcedureParam Type=\"INOUT\" InValue=\"hi\" OutVar=\"b\" "
                  "SQLType=\"SQL_VARCHAR\">"
                  "<KelDbProcedureParam Type=\"OUT\" OutVar=\"c\" SQLType=\"SQL_INTEGER\">"
                  "<KelDbProcedureParam Type=\"OUT\" SQLType=\"SQL_VARCHAR\">"
                  "<KelDbProcedureResult Name=\"r\">"
                  "</KelDbProcedure>#b#|#c#|<kelprint query=\"r\">#n#</kelprint>"),
              "hi!|42|123");
    sql("DROP PROCEDURE " + p);
}

TEST_F(PgWriteTest, ProcedureWorkFollowsTheTransaction) {
    std::string t = name("log");
    std::string p = name("proc_ins");
    sql("DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + " (v int4)");
    sql("CREATE OR REPLACE PROCEDURE " + p + "(x int) LANGUAGE sql AS $$ INSERT INTO " + t +
        " VALUES (x) $$");
    std::string call = "<KelDbProcedure Procedure=\"" + p +
                       "\" Datasource=\"f\"><KelDbProcedureParam InValue=\"1\"></KelDbProcedure>";
    // Inside keldbtransaction with keldbrollback the procedure's insert is undone, while the bare
    // call after it keeps its row.
    run("<keldbtransaction>" + call + "<keldbrollback></keldbtransaction>");
    EXPECT_EQ(sql("SELECT count(*) FROM " + t), "0\n");
    run(call);
    EXPECT_EQ(sql("SELECT count(*) FROM " + t), "1\n");
    sql("DROP PROCEDURE " + p + "; DROP TABLE " + t);
}

TEST_F(PgWriteTest, AnExceptionInTheProcedureIs10023WithItsMessage) {
    std::string p = name("proc_raise");
    sql("CREATE OR REPLACE PROCEDURE " + p +
        "() LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no luck here'; END $$");
    // RAISE EXCEPTION must surface as code 10023 with the procedure's own message on the page.
    std::string page =
        run("<KelDbProcedure Procedure=\"" + p + "\" Datasource=\"f\"></KelDbProcedure>");
    EXPECT_NE(page.find("Error Code = 10023"), std::string::npos) << page;
    EXPECT_NE(page.find("no luck here"), std::string::npos) << page;
    sql("DROP PROCEDURE " + p);
}

}  // namespace
