// keldbinsert, the update form (opcode 11) and kelDbTableColumns over the
// fake driver: the statements the journal shows for request values, the
// refusals, and the column listing.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "server/builtins/builtin_table.h"
#include "server/compiler/opcodes/db_insert.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"
#include "server/runtime/interpreter.h"
#include "server/runtime/page_runner.h"
#include "server/executors/db_write_exec.h"
#include "tests/data/data_kit.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/fakedb_kit.h"

namespace db_write_test {

namespace {

// Tables t and u have key columns, nokeys has none; the refuse line goes with the insert of NAME
// "dup" failing with 10023.
const char* kFixture =
    "table t ID:4:int4 NAME:12:varchar AGE:4:int4 BORN:9:date AT:10:time STAMP:11:timestamp\n"
    "keys t ID\n"
    "table u a:12:varchar b:4:int4 id:4:int4\n"
    "keys u id\n"
    "table nokeys x:12:varchar\n"
    "refuse dup\n";

class DbWriteTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        registerAllBuiltins();
        setLogLevel(1);
        // Each test gets the datasource f over the fake driver, already connected.
        data_kit::addFakeDataSource(fake_, "f", kFixture);
        connectAllDataSources();
    }
    void TearDown() override {
        // The context is released before the datasources are cleared from the configuration.
        context_.reset();
        {
            std::lock_guard<ProcessMutex> hold(configMutex);
            databaseSettings.dataSources.clear();
        }
        SiteRuntimeTest::TearDown();
    }
    // Runs the page with these form fields; the page written.
    std::string run(const std::string& page, const std::map<std::string, std::string>& form) {
        writeSiteFile("a.kls", page);
        // Clearing the script cache makes the run compile the a.kls just written and not a cached
        // page.
        clearScriptCache();
        fake_.clearJournal();
        context_ = newRoot();
        context_->output->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        context_->output->urlVars[vxstring("SCRIPT")] = "/a.kls";
        for (const auto& field : form)
            context_->output->formVars[vxstring(field.first.c_str())] = field.second.c_str();
        runScriptRequest(context_.get());
        return pageOf(*context_).page;
    }
    // The statements sent, each with its line feeds.
    std::string sent() const {
        std::ifstream in(fake_.journalPath());
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        std::string out;
        for (size_t at = text.find("DirectExecuteSQL "); at != std::string::npos;
             at = text.find("DirectExecuteSQL ", at + 1)) {
            // Skips the field that follows the "DirectExecuteSQL " name (17 characters) up to the
            // next space; the SQL starts after that.
            size_t start = text.find(' ', at + 17) + 1;
            // The body ends at the next DirectExecuteSQL or Table entry; the +1 keeps the line
            // feed that precedes it, and that line feed is then popped, so the statement's own
            // final line feed stays.
            size_t stop = std::min(text.find("\nDirect", start), text.find("\nTable", start));
            std::string body = stop == std::string::npos ? text.substr(start)
                                                         : text.substr(start, stop - start + 1);
            // The journal ends each entry with a line feed of its own.
            if (!body.empty() && body.back() == '\n')
                body.pop_back();
            out += "[" + body + "]";
        }
        return out;
    }
    fakedb::Folder fake_;
};

const char* kInsert = "<keldbinsert datasource=\"f\" tablename=\"t\">done";

TEST_F(DbWriteTest, InsertTakesTheFieldsThatHaveValues) {
    struct Case {
        std::map<std::string, std::string> form;
        const char* sql;
    } cases[] = {
        {{{"NAME", ""}, {"AGE", "30"}}, "INSERT INTO t (AGE)\n VALUES (30)\n"},
        {{{"NAME", "O'Neil"}}, "INSERT INTO t (NAME)\n VALUES ('O''Neil')\n"},
        {{{"NAME", "x"}, {"AGE", " "}}, "INSERT INTO t (NAME,AGE)\n VALUES ('x',NULL)\n"},
        {{{"BORN", "01/02/2003"}, {"AT", "14:05:09"}},
         "INSERT INTO t (BORN,AT)\n VALUES ({d '2003-01-02'},{t '14:05:09'})\n"},
        {{{"AGE", " -4.5 "}}, "INSERT INTO t (AGE)\n VALUES ( -4.5 )\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_NE(run(kInsert, c.form).find("done"), std::string::npos);
        EXPECT_EQ(sent(), std::string("[") + c.sql + "]");
    }
}

// A date or timestamp column needs a date: a time alone, like any text the
// date reader cannot take, fails the tag as no date (10310, ERROR.DATE the
// text) before anything reaches the database.
TEST_F(DbWriteTest, ADateColumnRefusesAValueWithoutADate) {
    struct Case {
        const char* column;
        const char* value;
    } cases[] = {
        {"BORN", "04:05:06"}, {"STAMP", "04:05:06"}, {"STAMP", "4:05 PM"},
        {"BORN", "10.30"},    {"BORN", "banana"},    {"STAMP", "2001-02-03T04:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.value);
        std::string page = run(kInsert, {{c.column, c.value}, {"NAME", "x"}});
        EXPECT_NE(page.find("Error Code = 10310"), std::string::npos) << page;
        EXPECT_EQ(errorField(*context_, "DATE"), c.value);
        EXPECT_EQ(page.find("done"), std::string::npos) << page;
        EXPECT_EQ(sent(), "");
    }
    // A date without a time is a timestamp at midnight; a time column takes a
    // time alone.
    run(kInsert, {{"STAMP", "2001-02-03"}, {"AT", "4:05 PM"}});
    EXPECT_EQ(sent(),
              "[INSERT INTO t (AT,STAMP)\n VALUES ({t '16:05:00'},{ts '2001-02-03 00:00:00'})\n]");
}

TEST_F(DbWriteTest, FormFieldsIsASubstringFilter) {
    // ID is written because it appears inside "USERID"; AGE does not appear in the list and is
    // left out.
    run("<keldbinsert datasource=\"f\" tablename=\"t\" FormFields=\"USERID,NAME\">",
        {{"ID", "7"}, {"NAME", "x"}, {"AGE", "30"}});
    EXPECT_EQ(sent(), "[INSERT INTO t (ID,NAME)\n VALUES (7,'x')\n]");
}

TEST_F(DbWriteTest, ANumericColumnTakesOnlyANumber) {
    // The text is refused as not a number, so nothing is sent and the log names the column AGE.
    std::string page = run(kInsert, {{"AGE", "1);DROP TABLE t;--"}});
    EXPECT_EQ(page.find("done"), std::string::npos);
    EXPECT_EQ(sent(), "");
    EXPECT_NE(logText().find("Error: Value of column AGE is not a number"), std::string::npos);
}

TEST_F(DbWriteTest, NothingToWriteRaises10026AndAFailedStatement10023) {
    // No form field matches a column of t, so there is nothing to insert: error 10026 and no
    // statement.
    EXPECT_NE(run(kInsert, {{"OTHER", "1"}}).find("Error Code = 10026"), std::string::npos);
    EXPECT_EQ(sent(), "");
    std::string page = run(kInsert, {{"NAME", "dup"}});
    EXPECT_NE(page.find("Error Code = 10023"), std::string::npos) << page;
}

TEST_F(DbWriteTest, RightsAreCheckedForTheStatementKind) {
    {
        // The datasource list belongs to the shared configuration, so it is changed under
        // configMutex.
        std::lock_guard<ProcessMutex> hold(configMutex);
        databaseSettings.dataSources.find("f")->second->allowInsert = 0;
    }
    EXPECT_NE(run(kInsert, {{"AGE", "1"}}).find("Error Code = 10420"), std::string::npos);
    EXPECT_EQ(sent(), "");
}

// Builds an OP_DB_UPDATE instruction by hand with datasource "f" and a table name given as quoted
// literals, leaves the other slots null, and runs it with the given form fields.
class DbUpdateTest : public DbWriteTest {
protected:
    // Runs a hand-built opcode 11 on table `table` with the form; the page.
    std::string update(const char* table, const std::map<std::string, std::string>& form,
                       int* result = nullptr) {
        interp_kit::List list;
        Instruction* instruction = list.add(OP_DB_UPDATE);
        std::string tableText = std::string("\"") + table + "\"";
        interp_kit::List::setSlots(
            instruction, {"\"f\"", tableText.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr});
        fake_.clearJournal();
        context_ = newRoot();
        for (const auto& field : form)
            context_->output->formVars[vxstring(field.first.c_str())] = field.second.c_str();
        int r = executeInstructions(context_.get(), list.first(), 0, nullptr);
        if (result != nullptr)
            *result = r;
        return pageOf(*context_).page;
    }
};

TEST_F(DbUpdateTest, KeysFromTheDriverMakeTheCondition) {
    // The key id comes from the fixture's "keys u id": it goes into WHERE u.id=5, while a and b go
    // into SET.
    update("u", {{"a", "x"}, {"b", "2"}, {"id", "5"}});
    EXPECT_EQ(sent(), "[UPDATE u SET a='x',b=2\n WHERE u.id=5\n]");
}

TEST_F(DbUpdateTest, KeyWithoutValueOrNoKeyColumnSendsNothing) {
    int result = 1;
    // An empty key value or a table with no keys writes a message, returns 0 and sends no
    // statement.
    EXPECT_EQ(update("u", {{"a", "x"}, {"id", ""}}, &result),
              "Not all primary keys with value<BR>");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(update("nokeys", {{"x", "y"}}, &result), "No primary keys<BR>");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sent(), "");
}

TEST_F(DbWriteTest, TableColumnsListsNameTypeAndTypeName) {
    std::string page =
        run("<kelDbTableColumns name=\"c\" datasource=\"f\" table=\"u\">#x#"
            "<kelprint "
            "query=\"c\">[#COLUMNNAME#,#ODBCSQLTYPE#,#TYPENAME#]</"
            "kelprint><kelprint>#c.RECORDCOUNT#</kelprint>",
            {});
    // The driver's type codes 12 and 4 are listed as SQL_VARCHAR and SQL_INTEGER, next to the
    // driver's own type names, and the record count is 3.
    EXPECT_NE(page.find("#x#[a,SQL_VARCHAR,varchar][b,SQL_INTEGER,int4][id,SQL_INTEGER,int4]3"),
              std::string::npos)
        << page;
}

}  // namespace

}  // namespace db_write_test
