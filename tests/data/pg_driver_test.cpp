// zarv_pgsql's entries on a real PostgreSQL server.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/data/driver_loader.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

namespace {

// Loads zarv_pgsql.so into d_ for each test; every handle from AllocConnect goes into handles_, so
// TearDown frees it even when a test stops early.
class PgDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pg_ = zarvtest::pgServer(&why);
        ASSERT_NE(pg_, nullptr) << why;
        std::string path = zarvtest::binDir() + "/../lib/zarv_pgsql.so";
        // loadDbDriver fills d_ and multi_ and returns 1 on success; otherwise dlerror gives the
        // loader's reason.
        ASSERT_EQ(loadDbDriver(path.c_str(), d_, multi_), 1) << dlerror();
        EXPECT_EQ(multi_, 0) << "one connection per datasource";
        // Cleared so libpq takes no host or port from the environment; the socket-folder test sets
        // PGPORT itself and TearDown clears it again.
        unsetenv("PGHOST");
        unsetenv("PGPORT");
    }
    void TearDown() override {
        for (void* h : handles_)
            d_.FreeConnect(h);
        unsetenv("PGPORT");
    }
    // A connected handle, or null.
    void* connect(const char* host, int port) {
        // The handle is recorded before Connect, so a failed connection is freed as well.
        void* h = d_.AllocConnect();
        handles_.push_back(h);
        if (!d_.Connect(h, host, port, "Postgres", pg_->user.c_str(), pg_->password.c_str(),
                        pg_->database.c_str()))
            return nullptr;
        return h;
    }
    void* tcp() { return connect(pg_->host.c_str(), pg_->port); }
    void run(void* h, const char* sql) {
        // A null statement makes GetErrorMsg return the connection's last error.
        ASSERT_EQ(d_.DirectExecuteSQL(h, sql), 1) << d_.GetErrorMsg(h, nullptr);
    }

    const zarvtest::PgServer* pg_ = nullptr;
    DbDriverTable d_;
    int multi_ = -1;
    std::vector<void*> handles_;
};

TEST_F(PgDriverTest, LocalhostFallsBackToTcpOnThePort) {
    for (const char* host : {"localhost", "LOCALHOST"})
        EXPECT_NE(connect(host, pg_->port), nullptr) << host;
    void* refused = d_.AllocConnect();
    handles_.push_back(refused);
    EXPECT_EQ(d_.Connect(refused, "127.0.0.1", pg_->port, nullptr, pg_->user.c_str(), "wrong",
                         pg_->database.c_str()),
              0);
    EXPECT_NE(std::strstr(d_.GetErrorMsg(refused, nullptr), "password authentication failed"),
              nullptr)
        << d_.GetErrorMsg(refused, nullptr);
}

TEST_F(PgDriverTest, TheSocketFolderAsHostUsesLibpqsDefaultPort) {
    // Port 0 is passed, so the real port comes from the PGPORT just set, through libpq's
    // environment default.
    setenv("PGPORT", std::to_string(pg_->port).c_str(), 1);
    EXPECT_NE(connect(pg_->socketDir.c_str(), 0), nullptr);
}

TEST_F(PgDriverTest, StatementsWithAndWithoutRows) {
    void* h = tcp();
    ASSERT_NE(h, nullptr);
    run(h,
        "CREATE TEMP TABLE t (id int8, at timestamp, amount numeric(12,2), tags int[], pad "
        "char(4))");
    void* s = d_.AllocStatement(h);
    // An INSERT succeeds with zero result fields, while DirectExecuteSQL returns 0 for "SELECT 1",
    // which yields a row.
    EXPECT_EQ(d_.ExecuteSQL(s, "INSERT INTO t VALUES (1, now(), 1.5, '{1}', '   ')"), 1);
    EXPECT_EQ(d_.ResultFieldNum(s), 0);
    d_.FreeStatement(s);
    EXPECT_EQ(d_.DirectExecuteSQL(h, "SELECT 1"), 0) << "no rows expected there";

    s = d_.AllocStatement(h);
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT id, at, amount, pad FROM t"), 1) << d_.GetErrorMsg(h, s);
    // Expected type codes of id, at, amount and pad in that order; FieldInfo counts columns from
    // 1, so 0 and 5 are rejected for four columns.
    int expected[] = {-5, 11, 2, -1};
    for (int column = 1; column <= 4; ++column) {
        char* name = nullptr;
        int type = 0, size = 0;
        ASSERT_EQ(d_.FieldInfo(s, column, &name, &type, &size), 1);
        EXPECT_EQ(type, expected[column - 1]) << name;
    }
    char* name = nullptr;
    int type = 0, size = 0;
    EXPECT_EQ(d_.FieldInfo(s, 0, &name, &type, &size), 0);
    EXPECT_EQ(d_.FieldInfo(s, 5, &name, &type, &size), 0);
    char* values[4] = {};
    int sizes[4] = {}, lengths[4] = {};
    short fixed[4] = {};
    // The driver allocates values, which are freed with driverMemDealloc after the last fetch;
    // amount keeps its scale as "1.50", and pad, four blanks, comes back empty with length 0.
    ASSERT_EQ(d_.ResultFetchRow(s, values, sizes, lengths, fixed), 1);
    EXPECT_STREQ(values[0], "1");
    EXPECT_STREQ(values[2], "1.50");
    EXPECT_STREQ(values[3], "") << "blanks only";
    EXPECT_EQ(lengths[3], 0);
    // Fetching past the single row keeps returning 0.
    EXPECT_EQ(d_.ResultFetchRow(s, values, sizes, lengths, fixed), 0);
    EXPECT_EQ(d_.ResultFetchRow(s, values, sizes, lengths, fixed), 0);
    for (char* value : values)
        driverMemDealloc(value);
    d_.FreeStatement(s);

    s = d_.AllocStatement(h);
    // The int[] column makes the whole ExecuteSQL fail, and the message names the type code and
    // the column.
    EXPECT_EQ(d_.ExecuteSQL(s, "SELECT id, tags FROM t"), 0);
    EXPECT_STREQ(d_.GetErrorMsg(h, s), "Unsupported column type 1007 in column tags");
    d_.FreeStatement(s);

    s = d_.AllocStatement(h);
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT * FROM generate_series(1, 3)"), 1);
    EXPECT_EQ(d_.ResultSkipRow(s), 1);
    EXPECT_EQ(d_.ResultSkipRow(s), 1);
    EXPECT_EQ(d_.ResultSkipRow(s), 0);
    d_.FreeStatement(s);
}

TEST_F(PgDriverTest, CatalogueAnswers) {
    void* h = tcp();
    ASSERT_NE(h, nullptr);
    run(h, "CREATE TEMP TABLE cat (id int4, name varchar(20))");
    // Each name takes ZARV_NAME_ROW bytes, so entry i starts at i * ZARV_NAME_ROW; the buffers
    // hold four rows.
    char names[4 * ZARV_NAME_ROW] = {};
    char typeNames[4 * ZARV_NAME_ROW] = {};
    short types[4] = {};
    int count = -1;
    ASSERT_EQ(d_.TableColumns001(h, "cat", "", names, types, typeNames, 4, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names + ZARV_NAME_ROW, "name");
    EXPECT_STREQ(typeNames + ZARV_NAME_ROW, "varchar");
    EXPECT_EQ(types[1], 12);
    // A row limit of 1 cuts the two columns of cat down to one.
    ASSERT_EQ(d_.TableColumns001(h, "cat", "", names, types, typeNames, 1, &count), 1);
    EXPECT_EQ(count, 1) << "no more than max rows";

    EXPECT_EQ(d_.TableColumns001(h, "nope", "", names, types, typeNames, 4, &count), 0);
    // A quote in the table name must find no table and raise no syntax error; the SELECT 1 that
    // follows returns 0 as earlier, so the connection still answers.
    EXPECT_EQ(d_.TableColumns001(h, "x' OR '1'='1", "", names, types, typeNames, 4, &count), 0);
    EXPECT_EQ(std::strstr(d_.GetErrorMsg(h, nullptr), "syntax"), nullptr)
        << "a quote in the name stays inside the literal";
    EXPECT_EQ(d_.DirectExecuteSQL(h, "SELECT 1"), 0);
    EXPECT_EQ(d_.TableColumns001(h, "cat\\' OR 1=1 --", "", names, types, typeNames, 4, &count), 0);

    ASSERT_EQ(d_.TablePrimaryKeys(h, "cat", "", names, 4, &count), 1);
    EXPECT_EQ(count, 0);
    // A 5-byte buffer gets the name cut to four characters plus the terminator; a 32-byte buffer
    // gets it whole.
    char dbms[5];
    ASSERT_EQ(d_.GetDBMSName(h, dbms, sizeof dbms), 1);
    EXPECT_STREQ(dbms, "Post");
    char full[32];
    d_.GetDBMSName(h, full, sizeof full);
    EXPECT_STREQ(full, "Postgres");
    // With no connection the message is an empty string, not null.
    EXPECT_STREQ(d_.GetErrorMsg(nullptr, nullptr), "");
}

TEST_F(PgDriverTest, TransactionsReportTheirOutcome) {
    void* h = tcp();
    ASSERT_NE(h, nullptr);
    run(h, "CREATE TEMP TABLE tx (id int4 PRIMARY KEY)");
    ASSERT_EQ(d_.BeginTransact(h), 1);
    run(h, "INSERT INTO tx VALUES (1)");
    // The duplicate key fails inside the transaction, so the commit that follows returns 0 and
    // leaves an error message.
    EXPECT_EQ(d_.DirectExecuteSQL(h, "INSERT INTO tx VALUES (1)"), 0);
    EXPECT_EQ(d_.EndTransact(h, 1), 0) << "a commit of a failed transaction";
    EXPECT_NE(std::strlen(d_.GetErrorMsg(h, nullptr)), 0u);
    ASSERT_EQ(d_.BeginTransact(h), 1);
    run(h, "INSERT INTO tx VALUES (2)");
    // EndTransact with 0 rolls back, discarding row 2; row 1 was lost with the failed block, so
    // the count is 0.
    EXPECT_EQ(d_.EndTransact(h, 0), 1);
    void* s = d_.AllocStatement(h);
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT count(*)::int4 FROM tx"), 1);
    char* values[1] = {};
    int sizes[1] = {}, lengths[1] = {};
    short fixed[1] = {};
    ASSERT_EQ(d_.ResultFetchRow(s, values, sizes, lengths, fixed), 1);
    EXPECT_STREQ(values[0], "0");
    driverMemDealloc(values[0]);
    d_.FreeStatement(s);
}

// Each entry given a null handle returns without using it; the free calls report success for null.
TEST_F(PgDriverTest, NullHandlesFailQuietly) {
    EXPECT_EQ(d_.Connect(nullptr, "x", 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(d_.FreeConnect(nullptr), 1);
    EXPECT_EQ(d_.FreeStatement(nullptr), 1);
    EXPECT_EQ(d_.AllocStatement(nullptr), nullptr);
    EXPECT_EQ(d_.DirectExecuteSQL(nullptr, "x"), 0);
    EXPECT_EQ(d_.BeginTransact(nullptr), 0);
    EXPECT_EQ(d_.ResultSkipRow(nullptr), 0);
}

}  // namespace
