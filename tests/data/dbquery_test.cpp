// Queries in pages over the fake driver: when a keldbquery reaches the
// driver (deferral), what SQL it sends (quote doubling, kelif bodies),
// statements without a name, transactions and the query built-ins.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "server/builtins/builtin_table.h"
#include "server/compiler/opcodes/db_query.h"
#include "server/compiler/opcodes/db_set.h"
#include "server/compiler/opcodes/none.h"
#include "server/compiler/tag_dispatcher.h"
#include "server/core/base/process_locks.h"
#include "server/core/comm_class.h"
#include "server/core/settings/database_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/data/datasource.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/interpreter.h"
#include "tests/data/data_kit.h"
#include "tests/runtime/interp_kit.h"
#include "tests/runtime/runtime_kit.h"
#include "tests/support/fakedb_kit.h"

namespace dbquery_test {

namespace {

const char* kFixture =
    "result SELECT id FROM t ORDER BY id\n"
    "columns id:4:10\n"
    "row 1\nrow 2\nrow 3\n"
    "end\n";

class DbQueryTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        // Makes every built-in callable from the pages these tests run, so that MoveFirst,
        // MoveNext, QueryNew and the others resolve.
        registerAllBuiltins();
        setLogLevel(1);
        // Registers "f" in the process-wide datasource settings over the fake folder; it answers
        // the exact SELECT text of kFixture with one column id and three rows, 1, 2 and 3.
        data_kit::addFakeDataSource(fake_, "f", kFixture);
        // The pool opens its connections at start-up, as the server does.
        connectAllDataSources();
    }
    void TearDown() override {
        // The last page's context is dropped first, before the datasource list it ran against is
        // cleared.
        context_.reset();
        {
            // databaseSettings is shared by the process and guarded by configMutex, so clearing it
            // takes that lock.
            std::lock_guard<ProcessMutex> hold(configMutex);
            databaseSettings.dataSources.clear();
        }
        // One test turns EchoSQL on, and the setting outlives the test unless it is reset here.
        logSettings.EchoSQL = 0;
        SiteRuntimeTest::TearDown();
    }
    // Runs the text as the page a.kls; the page written.
    std::string run(const std::string& page) {
        writeSiteFile("a.kls", page);
        // The script cache would otherwise keep the a.kls compiled by an earlier test.
        clearScriptCache();
        // Emptying the journal leaves statements() with only this request's driver calls.
        fake_.clearJournal();
        return request("/a.kls");
    }
    // Keeps the ExecuteSQL and DirectExecuteSQL lines and cuts the first two space-separated
    // words, so "ExecuteSQL x SELECT id" yields "SELECT id".
    std::vector<std::string> statements() const {
        std::vector<std::string> out;
        for (const std::string& line : fake_.journal()) {
            if (line.rfind("ExecuteSQL ", 0) == 0 || line.rfind("DirectExecuteSQL ", 0) == 0)
                out.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
        }
        return out;
    }
    fakedb::Folder fake_;
};

// A named SELECT is deferred: it reaches the driver at its first use, here RECORDCOUNT. "unused"
// is never read, so its SQL is never sent and only one statement is journalled.
TEST_F(DbQueryTest, NamedSelectRunsAtItsFirstUse) {
    std::string page = run(
        "<keldbquery name=\"q\" datasource=\"f\">SELECT id FROM t ORDER BY id</keldbquery>"
        "<keldbquery name=\"unused\" datasource=\"f\">SELECT never</keldbquery>"
        "<kelprint>[#q.RECORDCOUNT#]</kelprint><kelset v=#MoveFirst(q)#><kelprint>#q.id#</kelprint>"
        "<kelwhile #MoveNext(q)#><kelprint>,#q.id#</kelprint></kelwhile>");
    // [3] is RECORDCOUNT, 1 comes from MoveFirst, and ,2,3 from the loop, which ends when MoveNext
    // fails past the third row.
    EXPECT_NE(page.find("[3]1,2,3"), std::string::npos) << page;
    EXPECT_EQ(statements(), (std::vector<std::string>{"SELECT id FROM t ORDER BY id"}));
}

// A query whose first use finds the browser gone stops the page quietly:
// the column read that ran it is no undefined variable.
TEST_F(DbQueryTest, AQueryThatFindsTheBrowserGoneStopsQuietly) {
    CScriptContext* page = nullptr;
    writeSiteFile("a.kls",
                  "<keldbquery name=\"q\" datasource=\"f\">SELECT id FROM t ORDER BY id</keldbquery>");
    clearScriptCache();
    request("/a.kls", &page);
    ASSERT_NE(page, nullptr);
    // Marking the output failed stands for a browser that has gone before the deferred query runs.
    page->output->state = commClass::kFailed;
    // Reading q.id is what runs the deferred query; "after" shows whether anything is written past
    // it.
    interp_kit::Compiled read("<kelset v = #q.id#>after");
    ASSERT_TRUE(read.ok());
    // The read returns 0, the page is flagged to stop, no ERRORCODE is set and "after" is never
    // written.
    EXPECT_EQ(executeInstructions(page, read.code(), 0, nullptr), 0);
    EXPECT_EQ(page->stopRequested, 1);
    EXPECT_EQ(errorField(*page, PredefinedName::ERRORCODE), "<absent>");
    EXPECT_EQ(pageOf(*page).page.find("after"), std::string::npos);
}

TEST_F(DbQueryTest, StatementsRunWhenTheTagRuns) {
    // Each case sends its statement when the tag runs: deferral turned off, a query inside a
    // transaction, a query in the shared scope, and a non-SELECT. Nothing reads q afterwards, so a
    // deferred query would leave zero statements.
    const char* cases[] = {
        "<keldbquery name=\"q\" datasource=\"f\" DelayExecute=\"0\">SELECT id FROM t ORDER BY "
        "id</keldbquery>",
        "<keldbtransaction><keldbquery name=\"q\" datasource=\"f\">SELECT id FROM t ORDER BY "
        "id</keldbquery></keldbtransaction>",
        "<keldbquery name=\"shared.q\" datasource=\"f\">SELECT id FROM t ORDER BY id</keldbquery>",
        "<keldbquery name=\"q\" datasource=\"f\">INSERT INTO t VALUES (4)</keldbquery>",
    };
    for (const char* source : cases) {
        SCOPED_TRACE(source);
        run(source);
        EXPECT_EQ(statements().size(), 1u);
    }
}

TEST_F(DbQueryTest, SingleQuotesOfPageValuesAreDoubled) {
    // The same value goes through a sql attribute, a tag body and a kelif body; each doubles the
    // quote of O'Neil. The kelif test is false, so only " WHERE b" joins the DELETE.
    run("<kelset n = \"O'Neil\">"
        "<keldbquery datasource=\"f\" sql=\"INSERT INTO t VALUES ('#n#')\">"
        "<keldbquery datasource=\"f\">INSERT INTO t VALUES ('#n#')</keldbquery>"
        "<keldbquery datasource=\"f\">DELETE FROM t<kelif #n EQ \"x\"#> WHERE a<kelelse> WHERE "
        "b</kelif></keldbquery>");
    EXPECT_EQ(statements(), (std::vector<std::string>{"INSERT INTO t VALUES ('O''Neil')",
                                                      "INSERT INTO t VALUES ('O''Neil')",
                                                      "DELETE FROM t WHERE b"}));
}

TEST_F(DbQueryTest, NamelessStatementMakesNoVariableAndIsListed) {
    // With EchoSQL on, the context keeps a list of the statements it ran, which the test reads
    // back.
    logSettings.EchoSQL = 1;
    std::string page =
        run("<keldbquery datasource=\"f\">INSERT INTO t VALUES (9)</keldbquery>"
            "<kelprint>[#ParameterExists(q)#]</kelprint>");
    // ParameterExists(q) is 0 because a statement with no name defines no variable.
    EXPECT_NE(page.find("[0]"), std::string::npos) << page;
    EXPECT_EQ(statements().size(), 1u);
    ASSERT_NE(context_->queryDebugList, nullptr);
    ASSERT_EQ(context_->queryDebugList->size(), 1u);
    // A statement that returns no rows is listed with recordCount -1.
    EXPECT_EQ((*context_->queryDebugList)[0].recordCount, -1);
}

TEST_F(DbQueryTest, UnknownDatasourceRaises10020) {
    std::string page = run("<keldbquery datasource=\"nope\">INSERT INTO t VALUES (1)</keldbquery>");
    EXPECT_NE(page.find("10020"), std::string::npos) << page;
}

TEST_F(DbQueryTest, TransactionsCommitOrRollBackOnce) {
    // Only the outermost of nested transactions begins and ends one with the driver. The inner
    // rollback makes the first transaction end in rollback although an INSERT runs after it; the
    // second commits, and the trailing rollback lies outside any transaction.
    run("<keldbtransaction><keldbtransaction><keldbtransaction>"
        "<keldbquery datasource=\"f\">INSERT INTO t VALUES (1)</keldbquery><keldbrollback>"
        "</keldbtransaction></keldbtransaction>"
        "<keldbquery datasource=\"f\">INSERT INTO t VALUES (2)</keldbquery></keldbtransaction>"
        "<keldbtransaction><keldbquery datasource=\"f\">INSERT INTO t VALUES (3)</keldbquery>"
        "</keldbtransaction><keldbrollback>");
    std::vector<std::string> ends = fake_.journal("EndTransact ");
    ASSERT_EQ(fake_.journal("BeginTransact ").size(), 2u);
    ASSERT_EQ(ends.size(), 2u);
    // The last character of an EndTransact line is 0 for a rollback and 1 for a commit.
    EXPECT_EQ(ends[0].back(), '0') << "the first rolls back";
    EXPECT_EQ(ends[1].back(), '1') << "a later one commits";
}

TEST_F(DbQueryTest, ThrowInsideATransactionRollsBackAndReachesTheTry) {
    // The throw leaves the transaction, which ends in rollback, and kelCatch still receives it.
    std::string page =
        run("<kelTry><keldbtransaction><keldbquery datasource=\"f\">INSERT INTO t VALUES "
            "(1)</keldbquery>"
            "<kelThrow Type=\"x\"></keldbtransaction><kelCatch>caught</kelCatch></kelTry>");
    EXPECT_NE(page.find("caught"), std::string::npos) << page;
    std::vector<std::string> ends = fake_.journal("EndTransact ");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].back(), '0');
}

TEST_F(DbQueryTest, DbSetRejectsASecondDefinition) {
    // "P" differs from "p" only in case and still raises 10025, so the second definition counts as
    // the same name.
    std::string page = run("<kelDbSet dsn=\"p\"><kelDbSet dsn=\"P\">after");
    EXPECT_NE(page.find("10025"), std::string::npos) << page;
}

TEST_F(DbQueryTest, APageDatasourceComesBeforeAConfiguredOne) {
    // "zarvdbdll" makes a driver datasource; this one names no driver, so a
    // statement on it cannot connect, although the configured "f" could.
    std::string page =
        run("<kelDbSet dsn=\"f\" DataSourceType=\"zarvdbdll\">"
            "<keldbquery datasource=\"f\">INSERT INTO t VALUES (1)</keldbquery>");
    // The page's "f" hides the configured one: it cannot connect, so 10020 is raised and nothing
    // reaches the fake driver.
    EXPECT_NE(page.find("10020"), std::string::npos) << page;
    EXPECT_TRUE(statements().empty());
}

TEST_F(DbQueryTest, ARollbackOutsideATransactionChangesNothing) {
    // A rollback with no open transaction is ignored, and the transaction after it still commits.
    run("<keldbrollback><keldbtransaction>"
        "<keldbquery datasource=\"f\">INSERT INTO t VALUES (1)</keldbquery></keldbtransaction>");
    std::vector<std::string> ends = fake_.journal("EndTransact ");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].back(), '1') << "committed";
}

TEST_F(DbQueryTest, AQueryNamedByAByReferenceParameterLandsInTheCallersVariable) {
    // PARAM.r names the by-reference parameter r, so the result is stored in the caller's v and
    // v.RECORDCOUNT reads 3.
    std::string page = run(
        "<kelsub Name=f r byref>"
        "<keldbquery name=\"PARAM.r\" datasource=\"f\">SELECT id FROM t ORDER BY id</keldbquery>"
        "</kelsub><kelset v = 0><kelsubcall Name=f #v#><kelprint>[#v.RECORDCOUNT#]</kelprint>");
    EXPECT_NE(page.find("[3]"), std::string::npos) << page;
}

TEST_F(DbQueryTest, QueryBuiltins) {
    // QueryNew gives 1 for " id , name " with its spaces and 0 for "a,,b" with its empty name.
    // QueryAddRow gives 1 with no count, with 3 and with 0, so q holds 1+3+0 = 4 rows.
    std::string page = run(
        "<kelset a=#QueryNew(q, \" id , name \")#>"
        "<kelset b=#QueryNew(r, \"a,,b\")#>"
        "<kelset c=#QueryAddRow(q)#><kelset d=#QueryAddRow(q, 3)#><kelset e=#QueryAddRow(q, 0)#>"
        "<kelset f=#QuerySetCell(q, 0, \"first\", 1)#><kelset g=#QuerySetCell(q, 99, \"last\")#>"
        "<kelset h=#QuerySetCell(q, 1, \"x\", 7)#>"
        "<kelprint>[#a#,#b#,#c#,#d#,#e#,#f#,#g#,#h#,#q.RECORDCOUNT#]</kelprint>"
        "<kelset m=#MoveFirst(q)#><kelprint>#q.ID#/#q.name#</kelprint>"
        "<kelset m=#MoveLast(q)#><kelprint>/#q.NAME#</kelprint>"
        "<keldbquery name=\"p\" datasource=\"f\">SELECT id FROM t ORDER BY id</keldbquery>"
        "<kelset n=#MoveNext(p)#><kelprint>{#n#}</kelprint>"
        "<kelset o=#MoveFirst(p)#><kelprint>{#o#}</kelprint>"
        "<kelset z=#QueryNew(e, \"a\")#><kelset z=#MoveFirst(e)#><kelprint>{#z#}</kelprint>");
    // The two first cell writes give 1 and the third gives 0. Column reads ignore case. MoveNext
    // on the fresh query p gives 0 and MoveFirst then 1, and MoveFirst on the empty query e gives
    // 0.
    EXPECT_NE(page.find("[1,0,1,1,1,1,1,0,4]first//last{0}{1}{0}"), std::string::npos) << page;
}

TEST_F(DbQueryTest, SetCellOnADatasourceQueryRaises18050) {
    std::string page =
        run("<keldbquery name=\"q\" datasource=\"f\">SELECT id FROM t ORDER BY id</keldbquery>"
            "<kelset x=#QuerySetCell(q, 1, \"v\")#>");
    // QuerySetCell is refused on a query filled from a datasource and raises 18050.
    EXPECT_NE(page.find("18050"), std::string::npos) << page;
}

TEST(DbQueryWiring, TheQueryTagsHaveRealParsersAndExecutors) {
    // Each tag must resolve to a dispatch entry whose opcode has an executor row; the opcodes are
    // then checked directly.
    for (const char* name : {"keldbquery", "kelDbSet", "keldbtransaction", "keldbrollback"}) {
        const TagDispatchEntry* entry = findTagEntry(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_NE(findExecutorRow(entry->opcode), nullptr) << name;
    }
    for (int opcode : {OP_DB_SET, OP_DB_QUERY, OP_DB_TRANSACTION, OP_DB_ROLLBACK})
        EXPECT_NE(findExecutorRow(opcode), nullptr) << opcode;
}

}  // namespace

}  // namespace dbquery_test
