// zarv_odbc on psqlODBC against the test PostgreSQL server: values,
// transactions, the catalogue, errors, and the one reconnect after the link
// was cut (through a loopback relay that drops its open connections).
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/data/odbc_kit.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/tcp_relay.h"

namespace {

// Set by the environment only when a server exists, so a null value tells each test's SetUp that
// global setup failed, with setupFailure giving the reason.
odbc_kit::IniFolder* iniFolder = nullptr;
// The relay listens on its own loopback port and forwards to the server's port, and dropAll cuts
// every connection open through it.
std::unique_ptr<zarvtest::TcpRelay> relay;
std::string setupFailure;

// The DSNs "zpg" (straight to the server) and "zpgrelay" (through the
// relay), written before the process makes its first ODBC call.
class PgOdbcEnvironment : public ::testing::Environment {
public:
    // Runs once before any test, and an early return leaves iniFolder null for PgOdbcTest::SetUp
    // to report.
    void SetUp() override {
        const zarvtest::PgServer* pg = zarvtest::pgServer(&setupFailure);
        if (pg == nullptr)
            return;
        // The relay is created before the DSNs are written because zpgrelay needs its port.
        relay = std::make_unique<zarvtest::TcpRelay>(pg->port);
        iniFolder = new odbc_kit::IniFolder;
        // Builds a DSN for the "PostgreSQL" driver entry with host, port and database, and only
        // the port differs between the two DSNs.
        auto dsn = [pg](const std::string& name, int port) {
            return odbc_kit::Dsn{name,
                                 "PostgreSQL",
                                 {{"Servername", pg->host},
                                  {"Port", std::to_string(port)},
                                  {"Database", pg->database}}};
        };
        iniFolder->write({dsn("zpg", pg->port), dsn("zpgrelay", relay->port())});
    }
    void TearDown() override {
        relay.reset();
        delete iniFolder;
        iniFolder = nullptr;
    }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PgOdbcEnvironment);

class PgOdbcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(iniFolder, nullptr) << setupFailure;
        std::string why;
        pg_ = zarvtest::pgServer(&why);
        ASSERT_NE(pg_, nullptr) << why;
        // loadDriver fills d_ with the driver's function table, and any failure text comes back in
        // why.
        ASSERT_TRUE(odbc_kit::loadDriver(d_, &why)) << why;
    }
    void TearDown() override {
        // Frees every handle connect made, including those whose Connect failed, since each is
        // recorded before connecting.
        for (void* h : handles_)
            d_.FreeConnect(h);
    }
    // Host, port and database are left empty because the DSN supplies them, and on failure it
    // records the error and returns nullptr, which callers check with ASSERT_NE.
    void* connect(const char* dsn = "zpg") {
        void* h = d_.AllocConnect();
        handles_.push_back(h);
        d_.SetDataSourceName(h, dsn);
        if (d_.Connect(h, "", 0, "", pg_->user.c_str(), pg_->password.c_str(), "") != 1) {
            ADD_FAILURE() << d_.GetErrorMsg(h, nullptr);
            return nullptr;
        }
        return h;
    }
    // An ASSERT in a void helper returns only from the helper, so a failed statement is reported
    // and the test goes on.
    void run(void* h, const std::string& sql) {
        ASSERT_EQ(d_.DirectExecuteSQL(h, sql.c_str()), 1)
            << sql << ": " << d_.GetErrorMsg(h, nullptr);
    }
    // Trailing newlines are trimmed so a count compares as "0" rather than "0\n".
    std::string psql(const std::string& sql) {
        bool ok = false;
        std::string out = zarvtest::pgRun(*pg_, sql, &ok);
        EXPECT_TRUE(ok) << sql << ": " << out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    std::string count(const std::string& table) { return psql("SELECT count(*) FROM " + table); }

    const zarvtest::PgServer* pg_ = nullptr;
    DbDriverTable d_;
    std::vector<void*> handles_;
};

TEST_F(PgOdbcTest, FixedWidthValuesLoseTheirPadding) {
    void* h = connect();
    ASSERT_NE(h, nullptr);
    psql(
        "DROP TABLE IF EXISTS pads; CREATE TABLE pads (k int, c char(10)); "
        "INSERT INTO pads VALUES (1, 'ab'), (2, ''), (3, NULL)");
    // The read runs once with each size passed to fetch, and each run must give "ab" with length
    // 2, then empty text with length 0 for both '' and NULL, even though char(10) pads on the
    // server, and then a fetch result of 0.
    for (int size : {0, 10}) {
        void* s = d_.AllocStatement(h);
        ASSERT_EQ(d_.ExecuteSQL(s, "SELECT c FROM pads ORDER BY k"), 1) << d_.GetErrorMsg(h, s);
        for (const char* expected : {"ab", "", ""}) {
            odbc_kit::Row row = odbc_kit::fetch(d_, s, size);
            ASSERT_EQ(row.result, 1);
            EXPECT_EQ(row.values[0], expected) << "size " << size;
            EXPECT_EQ(row.lengths[0], static_cast<int>(std::strlen(expected)));
        }
        EXPECT_EQ(odbc_kit::fetch(d_, s, size).result, 0);
        d_.FreeStatement(s);
    }
}

TEST_F(PgOdbcTest, TransactionsCommitOrRollBack) {
    void* h = connect();
    ASSERT_NE(h, nullptr);
    psql("DROP TABLE IF EXISTS tx; CREATE TABLE tx (k int)");
    ASSERT_EQ(d_.BeginTransact(h), 1);
    run(h, "INSERT INTO tx VALUES (1)");
    ASSERT_EQ(d_.EndTransact(h, 0), 1);
    EXPECT_EQ(count("tx"), "0");
    ASSERT_EQ(d_.BeginTransact(h), 1);
    run(h, "INSERT INTO tx VALUES (2)");
    ASSERT_EQ(d_.EndTransact(h, 1), 1);
    EXPECT_EQ(count("tx"), "1");
    // Inserted with no BeginTransact, this row is counted at once by another session, so the
    // connection is back in automatic commit.
    run(h, "INSERT INTO tx VALUES (3)");
    EXPECT_EQ(count("tx"), "2") << "automatic commit again";
}

TEST_F(PgOdbcTest, CatalogueNameAndErrors) {
    void* h = connect();
    ASSERT_NE(h, nullptr);
    psql("DROP TABLE IF EXISTS \"T\"; CREATE TABLE \"T\" (id int PRIMARY KEY, name varchar(20))");
    char dbms[32] = {};
    ASSERT_EQ(d_.GetDBMSName(h, dbms, sizeof dbms), 1);
    EXPECT_STREQ(dbms, "PostgreSQL");

    // A flat buffer of 4 names, each ZARV_NAME_ROW bytes wide, so name i starts at names + i *
    // ZARV_NAME_ROW.
    char names[4 * ZARV_NAME_ROW] = {};
    short types[4] = {};
    int n = -1;
    // The table was created as quoted "T" but is asked for as "t" here, and the test expects both
    // columns to be found, while TablePrimaryKeys is given the exact name.
    ASSERT_EQ(d_.TableColumns(h, "t", nullptr, names, types, 4, &n), 1);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(names, "id");
    EXPECT_STREQ(names + ZARV_NAME_ROW, "name");
    // 4 and 12 are the ODBC type codes SQL_INTEGER and SQL_VARCHAR.
    EXPECT_EQ(types[0], 4);
    EXPECT_EQ(types[1], 12);
    ASSERT_EQ(d_.TablePrimaryKeys(h, "T", nullptr, names, 4, &n), 1);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(names, "id");

    void* s = d_.AllocStatement(h);
    // The failing statement returns 0, and the server's message naming the bad column reaches
    // GetErrorMsg.
    EXPECT_EQ(d_.ExecuteSQL(s, "SELECT nope FROM \"T\""), 0);
    EXPECT_NE(std::string(d_.GetErrorMsg(h, s)).find("nope"), std::string::npos)
        << d_.GetErrorMsg(h, s);
    d_.FreeStatement(s);
}

// What psqlODBC reports for a statement sent after the relay dropped the
// link, asked of the driver manager directly.
std::string stateAfterDrop(const zarvtest::PgServer& pg) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    std::string text = "DSN=zpgrelay;UID=" + pg.user + ";PWD=" + pg.password + ";";
    // SQL_NTS makes the driver manager read the string up to its terminator, and
    // SQL_DRIVER_NOPROMPT forbids any dialog.
    SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&text[0]), SQL_NTS,
                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // "no connection" if connecting fails, and "no error" below if the statement does not fail or
    // SQLError returns nothing.
    std::string state = "no connection";
    if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
        // The link is cut after connecting and before the statement, so the execute meets a closed
        // socket.
        relay->dropAll();
        SQLAllocStmt(dbc, &stmt);
        r = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS);
        SQLCHAR sqlState[6] = "";
        SQLCHAR message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // SQLError reports the first diagnostic for the statement, and its five-character SQLSTATE
        // plus terminator fits the six bytes.
        state = r == SQL_ERROR && SQLError(env, dbc, stmt, sqlState, &native, message,
                                           sizeof message, &length) == SQL_SUCCESS
                    ? reinterpret_cast<char*>(sqlState)
                    : "no error";
        SQLFreeStmt(stmt, SQL_DROP);
        SQLDisconnect(dbc);
    }
    // The connection and environment are freed whether or not connecting succeeded.
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    return state;
}

TEST_F(PgOdbcTest, ALostLinkIsReconnectedOnce) {
    // 08S01 is the ODBC SQLSTATE for a communication link failure.
    EXPECT_EQ(stateAfterDrop(*pg_), "08S01") << "the state a cut link arrives with";

    void* h = connect("zpgrelay");
    ASSERT_NE(h, nullptr);
    run(h, "SELECT 1");
    // The link is cut once between statements on the handle and once after AllocStatement, and
    // each following statement must still succeed.
    relay->dropAll();
    run(h, "CREATE TEMP TABLE after_drop (k int)");

    void* s = d_.AllocStatement(h);
    relay->dropAll();
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT 42 AS answer"), 1) << d_.GetErrorMsg(h, s);
    odbc_kit::Row row = odbc_kit::fetch(d_, s);
    d_.FreeStatement(s);
    ASSERT_EQ(row.result, 1);
    EXPECT_EQ(row.values[0], "42");

    // Old sessions end once the server sees their sockets closed.
    std::string sessions;
    // Polls up to 50 times at 100 ms until the test user has exactly one session, the reconnected
    // one, and pg_backend_pid excludes the counting session itself.
    for (int i = 0; i < 50; ++i) {
        sessions = psql("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + pg_->user +
                        "' AND pid <> pg_backend_pid()");
        if (sessions == "1")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(sessions, "1");

    // A statement that is refused for itself is not retried.
    EXPECT_EQ(d_.DirectExecuteSQL(h, "SELECT * FROM no_such_table"), 0);
    // The server's message about the missing table must reach GetErrorMsg.
    EXPECT_NE(std::string(d_.GetErrorMsg(h, nullptr)).find("no_such_table"), std::string::npos);
}

}  // namespace
