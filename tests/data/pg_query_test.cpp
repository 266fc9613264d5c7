// Queries and transactions through the datasource layer on a real
// PostgreSQL server with zarv_pgsql.
#include <gtest/gtest.h>

#include <string>

#include "tests/data/data_kit.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

namespace {

using data_kit::Query;
using data_kit::rowsText;

// Fixture with datasource "f" on the test server, whose connect message must appear in the log
// before context_ is made.
class PgQueryTest : public data_kit::DataTest {
protected:
    void SetUp() override {
        DataTest::SetUp();
        std::string why;
        pg_ = zarvtest::pgServer(&why);
        ASSERT_NE(pg_, nullptr) << why;
        data_kit::addPgDataSource("f", *pg_);
        connectAllDataSources();
        ASSERT_NE(logText().find("Connecting with Datasource f succeeded"), std::string::npos)
            << logText();
        context_ = newRoot();
    }
    // Runs SQL outside the datasource layer and fails the test on error.
    void exec(const std::string& sql) {
        bool ok = false;
        std::string out = zarvtest::pgRun(*pg_, sql, &ok);
        ASSERT_TRUE(ok) << out;
    }
    // Borrows a lease on "f" for the given context, runs the SQL and releases the lease, returning
    // -1 when no lease is had, else directExecuteSql's result.
    int statement(CScriptContext& context, const char* sql) {
        DbLease lease;
        if (!acquireDbLease(&context, "f", nullptr, 1, nullptr, lease))
            return -1;
        int ok = directExecuteSql(&context, lease, sql);
        releaseDbLease(&context, lease);
        return ok;
    }
    const zarvtest::PgServer* pg_ = nullptr;
    std::unique_ptr<CScriptContext> context_;
};

TEST_F(PgQueryTest, LimitsChooseTheRows) {
    const char* sql = "SELECT g AS n FROM generate_series(1, 10) g ORDER BY g";
    struct Case {
        int maxRows, startRow, rows;
        std::string first;
    } cases[] = {{5, 1, 5, "1"}, {-1, 3, 8, "3"}, {-1, 11, 0, ""}};
    for (const Case& c : cases) {
        Query q(newQuery(sql, c.maxRows, c.startRow));
        ASSERT_EQ(query(*context_, q.rs), 1);
        EXPECT_EQ(q->rows().rowCount, c.rows);
        std::string text = rowsText(*q.rs);
        // The first line of rowsText is the first row's n, which shows where the rows start.
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first);
    }
    // A maxRows of 0 still succeeds but yields no fields.
    Query none(newQuery(sql, 0));
    ASSERT_EQ(query(*context_, none.rs), 1);
    EXPECT_EQ(none->fieldCount, 0);
}

TEST_F(PgQueryTest, WideResults) {
    std::string columns;
    // Builds "1 AS c1, …, 512 AS c512", and cutting at the last comma leaves 511 columns, which
    // pass, while all 512 fail with 12040.
    for (int i = 1; i <= 512; ++i)
        columns += (i > 1 ? ", " : "") + std::to_string(i) + " AS c" + std::to_string(i);
    std::string wide = "SELECT " + columns.substr(0, columns.rfind(','));
    Query q511(newQuery(wide.c_str()));
    ASSERT_EQ(query(*context_, q511.rs), 1);
    EXPECT_EQ(q511->fieldCount, 511);
    std::string tooWide = "SELECT " + columns;
    Query q512(newQuery(tooWide.c_str()));
    EXPECT_EQ(query(*context_, q512.rs), 0);
    EXPECT_EQ(errorCode(*context_), "12040");
}

TEST_F(PgQueryTest, ValuesArriveWhole) {
    exec(
        "CREATE TABLE whole (v varchar(4000), n numeric(80,0), b int8, at timestamp, f bool, "
        "m varchar(10), z varchar(5))");
    std::string longText(3000, 'x');
    std::string digits = "1234567890123456789012345678901234567890123456789012345678901234567890";
    // The int8 value is 2^53 + 1 (9007199254740993), which a double would round to …992, so it
    // checks that values travel as exact text.
    exec("INSERT INTO whole VALUES ('" + longText + "', " + digits +
         ", 9007199254740993, '2026-12-14 15:04:05', true, 'Grüße ✓', NULL)");
    Query q(newQuery("SELECT v, n, b, at, f, m, z FROM whole"));
    ASSERT_EQ(query(*context_, q.rs), 1);
    RowList& rows = q->rows();
    ASSERT_TRUE(rows.hasCurrentRow());
    EXPECT_EQ(std::string(rows.getCell(0)), longText);
    EXPECT_EQ(std::string(rows.getCell(1)), digits);
    EXPECT_STREQ(rows.getCell(2), "9007199254740993");
    EXPECT_STREQ(rows.getCell(3), "2026-12-14 15:04:05");
    // The bool arrives as the server's "t", and the NULL arrives as an empty string.
    EXPECT_STREQ(rows.getCell(4), "t");
    EXPECT_STREQ(rows.getCell(5), "Grüße ✓");
    EXPECT_STREQ(rows.getCell(6), "") << "NULL";
    EXPECT_EQ(q->columnFixed[0], 0);
    EXPECT_EQ(q->columnSizes[2], 20) << "the table's size is kept";
    exec("DROP TABLE whole");
}

TEST_F(PgQueryTest, TransactionsCommitAndRollBack) {
    exec("CREATE TABLE tx (id int4 PRIMARY KEY)");
    // Each run gets a fresh root context that owns its transaction, and any failed statement
    // forces the rollback, so it returns the failure flag and the error code.
    auto run = [&](std::initializer_list<const char*> sqls, int rollback) {
        auto context = newRoot();
        context->transactionOwner = context.get();
        int failed = 0;
        for (const char* sql : sqls)
            if (statement(*context, sql) != 1)
                failed = 1;
        endTransaction(context.get(), rollback || failed, nullptr);
        context->transactionOwner = nullptr;
        return std::make_pair(failed, errorCode(*context));
    };
    run({"INSERT INTO tx VALUES (1)", "INSERT INTO tx VALUES (2)"}, 1);
    EXPECT_EQ(zarvtest::pgRun(*pg_, "SELECT count(*) FROM tx"), "0\n") << "rolled back";
    run({"INSERT INTO tx VALUES (1)", "INSERT INTO tx VALUES (2)"}, 0);
    EXPECT_EQ(zarvtest::pgRun(*pg_, "SELECT count(*) FROM tx"), "2\n") << "committed";
    // Row 3 goes in, then 1 collides with the primary key, so the whole transaction is rolled back
    // and the count stays 2.
    auto result = run({"INSERT INTO tx VALUES (3)", "INSERT INTO tx VALUES (1)"}, 0);
    EXPECT_EQ(result.first, 1);
    EXPECT_EQ(result.second, "10023");
    EXPECT_EQ(zarvtest::pgRun(*pg_, "SELECT count(*) FROM tx"), "2\n") << "the failure rolled back";
    // The connection is usable again afterwards.
    EXPECT_EQ(statement(*context_, "DELETE FROM tx"), 1);
    exec("DROP TABLE tx");
}

}  // namespace
