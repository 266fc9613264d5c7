// zarv_odbc: its connection string and lost-link test, and its entries on
// Debian's SQLite ODBC driver, directly and through the datasource layer.
#include <gtest/gtest.h>

#include <string>

#include "drivers/odbc/odbc_texts.h"
#include "server/core/settings/database_settings.h"
#include "tests/data/data_kit.h"
#include "tests/data/odbc_kit.h"

namespace {

// Owned by OdbcEnvironment, created before the first test and deleted after the last. Every test
// here shares its temporary folder, its "zsqlite" database file, and the ODBCSYSINI and ODBCINI
// variables that point at it.
odbc_kit::IniFolder* iniFolder = nullptr;

// The DSNs exist before the process makes its first ODBC call.
class OdbcEnvironment : public ::testing::Environment {
public:
    // A global environment's SetUp runs before any test body, so the DSN is written before the
    // process makes any ODBC call.
    void SetUp() override {
        iniFolder = new odbc_kit::IniFolder;
        // write truncates odbc.ini, so afterwards the file names only "zsqlite", a SQLite DSN
        // whose database file lives inside the folder.
        iniFolder->write({iniFolder->sqlite("zsqlite")});
    }
    void TearDown() override {
        // The destructor unsets both variables and removes the folder with its database file;
        // clearing the pointer keeps anything later from reaching the freed folder.
        delete iniFolder;
        iniFolder = nullptr;
    }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new OdbcEnvironment);

// The table pins down connectPlan: DSN, UID and PWD are always written, each ending in ";", and
// Database is appended, with no closing ";", only when it is neither null nor empty. A value
// holding ";", "=" or a brace is wrapped in braces with each "}" doubled, so "{p}" becomes
// "{{p}}}". In every case here loginTimeout is true exactly when no database is named.
TEST(OdbcTexts, ConnectionStrings) {
    struct Case {
        const char *dsn, *user, *password, *database, *text;
        bool loginTimeout;
    } cases[] = {
        {"d", "u", "p", "", "DSN=d;UID=u;PWD=p;", true},
        {"d", "u", "p", nullptr, "DSN=d;UID=u;PWD=p;", true},
        {"d", "u", "p", "x", "DSN=d;UID=u;PWD=p;Database=x", false},
        {"d", "", "p", "", "DSN=d;UID=;PWD=p;", true},
        {"d", "u", "a;b", "", "DSN=d;UID=u;PWD={a;b};", true},
        {"d", "u", "a}b", "", "DSN=d;UID=u;PWD={a}}b};", true},
        {"d;x=1", "u=v", "{p}", "db;DRIVER=evil",
         "DSN={d;x=1};UID={u=v};PWD={{p}}};Database={db;DRIVER=evil}", false},
    };
    for (const Case& c : cases) {
        // A null database behaves like an empty one, as the second case shows.
        zarv_odbc::ConnectPlan plan = zarv_odbc::connectPlan(c.dsn, c.user, c.password, c.database);
        EXPECT_EQ(plan.text, c.text) << c.password;
        EXPECT_EQ(plan.loginTimeout, c.loginTimeout) << c.text;
    }
}

// The cases fix isLostLink's rule. 08S01 is lost whatever the message. S1000 counts as lost with a
// message containing "network", and 01000 with one containing "lost connection". The state is
// compared regardless of case but the message is not ("NETWORK" fails). Other states, such as
// 57P01 or 42000, are never lost here.
TEST(OdbcTexts, LostLinkClassifier) {
    struct Case {
        const char *state, *message;
        bool lost;
    } cases[] = {
        {"08S01", "anything", true},
        {"08s01", "", true},
        {"S1000", "a network failure", true},
        {"s1000", "the network went away", true},
        {"S1000", "syntax error", false},
        {"S1000", "NETWORK", false},
        {"01000", "lost connection to the server", true},
        {"01000", "a warning", false},
        {"57P01", "terminating connection due to administrator command", false},
        {"42000", "network", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zarv_odbc::isLostLink(c.state, c.message), c.lost) << c.state << " " << c.message;
}

// Each test loads zarv_odbc.so afresh into d_ and frees every connection handle it allocated,
// including those whose Connect failed.
class OdbcSqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // A fatal failure in SetUp keeps the test body from running, so no test runs on a table
        // that did not load.
        ASSERT_TRUE(odbc_kit::loadDriver(d_, &why)) << why;
    }
    void TearDown() override {
        for (void* h : handles_)
            d_.FreeConnect(h);
    }
    // Records the new handle before connecting, so TearDown frees it and a test can read a failed
    // connect's error through handles_.back(). It sets the DSN unless dsn is null, connects with
    // empty server, user and password, and returns the handle only when Connect answers 1.
    void* connect(const char* dsn = "zsqlite") {
        void* h = d_.AllocConnect();
        handles_.push_back(h);
        if (h == nullptr)
            return nullptr;
        if (dsn != nullptr) {
            // EXPECT rather than ASSERT, because ASSERT_* can only be used in functions returning
            // void.
            EXPECT_EQ(d_.SetDataSourceName(h, dsn), 1);
        }
        return d_.Connect(h, "", 0, "", "", "", "") == 1 ? h : nullptr;
    }
    // Executes sql straight on the connection; on failure the message carries the SQL and the
    // connection's error text.
    void run(void* h, const std::string& sql) {
        ASSERT_EQ(d_.DirectExecuteSQL(h, sql.c_str()), 1)
            << sql << ": " << d_.GetErrorMsg(h, nullptr);
    }
    // The driver's entry points, filled by odbc_kit::loadDriver through the server's own loader.
    DbDriverTable d_;
    std::vector<void*> handles_;
};

TEST_F(OdbcSqliteTest, ConnectNeedsADataSourceName) {
    EXPECT_EQ(connect(nullptr), nullptr);
    // With neither handle the driver still answers a string, an empty one, not a null pointer.
    EXPECT_STREQ(d_.GetErrorMsg(nullptr, nullptr), "");
    void* h = connect("no_such_dsn");
    EXPECT_EQ(h, nullptr);
    // The failed handle is the last one recorded, and it carries a non-empty error.
    EXPECT_STRNE(d_.GetErrorMsg(handles_.back(), nullptr), "");
}

TEST_F(OdbcSqliteTest, RowsNullsBlanksAndLongValues) {
    void* h = connect();
    ASSERT_NE(h, nullptr) << d_.GetErrorMsg(handles_.back(), nullptr);
    run(h, "DROP TABLE IF EXISTS rows");
    run(h, "CREATE TABLE rows (k integer primary key, v varchar(10), n varchar(10), t text)");
    // 3000 characters ending in a single "y", so a lost or repeated final piece shows in the
    // comparison.
    std::string longText(2999, 'x');
    longText += 'y';
    run(h, "INSERT INTO rows VALUES (1, 'ab   ', NULL, '" + longText + "')");
    run(h, "INSERT INTO rows VALUES (2, '   ', 'x', 'tail  ')");
    // A statement that meets no row still answers 1.
    EXPECT_EQ(d_.DirectExecuteSQL(h, "DELETE FROM rows WHERE k = 99"), 1)
        << "no row met is no failure";

    // Size 0 lets the driver allocate each value, which fetch then frees. Size 20 reads into the
    // caller's buffers prefilled with "z", so a missing terminator would show as stray "z"s.
    for (int size : {0, 20}) {
        void* s = d_.AllocStatement(h);
        ASSERT_EQ(d_.ExecuteSQL(s, "SELECT k, v, n FROM rows ORDER BY k"), 1)
            << d_.GetErrorMsg(h, s);
        ASSERT_EQ(d_.ResultFieldNum(s), 3);
        odbc_kit::Row first = odbc_kit::fetch(d_, s, size);
        ASSERT_EQ(first.result, 1) << size;
        // "ab   " comes back as "ab" with length 2, so trailing blanks are dropped. The NULL comes
        // back as "" with length 0 rather than fetch's "<null>", so the driver hands over a
        // non-null empty value.
        EXPECT_EQ(first.values, (std::vector<std::string>{"1", "ab", ""})) << size;
        EXPECT_EQ(first.lengths, (std::vector<int>{1, 2, 0})) << size;
        odbc_kit::Row second = odbc_kit::fetch(d_, s, size);
        EXPECT_EQ(second.values, (std::vector<std::string>{"2", "", "x"})) << "blanks only";
        EXPECT_EQ(second.lengths, (std::vector<int>{1, 0, 1}));
        // After the last row fetch answers 0, and keeps answering 0 when called again.
        EXPECT_EQ(odbc_kit::fetch(d_, s, size).result, 0);
        EXPECT_EQ(odbc_kit::fetch(d_, s, size).result, 0);
        d_.FreeStatement(s);
    }

    void* s = d_.AllocStatement(h);
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT t FROM rows ORDER BY k"), 1);
    odbc_kit::Row whole = odbc_kit::fetch(d_, s);
    ASSERT_EQ(whole.result, 1);
    EXPECT_EQ(whole.values[0], longText) << "read in three pieces";
    EXPECT_EQ(whole.lengths[0], 3000);
    char* name = nullptr;
    int type = 0, size = 0;
    // Columns are numbered from 1; this one-column result has only column 1, so 0 and 2 answer 0.
    ASSERT_EQ(d_.FieldInfo(s, 1, &name, &type, &size), 1);
    EXPECT_STREQ(name, "t");
    EXPECT_EQ(d_.FieldInfo(s, 0, &name, &type, &size), 0);
    EXPECT_EQ(d_.FieldInfo(s, 2, &name, &type, &size), 0);
    odbc_kit::Row tail = odbc_kit::fetch(d_, s);
    // Compared against the type left in `type` by FieldInfo: a column of type -1 keeps "tail  "
    // with its blanks, any other type gives the trimmed "tail".
    EXPECT_EQ(tail.values[0], type == -1 ? "tail  " : "tail") << "long values keep their blanks";
    d_.FreeStatement(s);

    s = d_.AllocStatement(h);
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT k FROM rows ORDER BY k"), 1);
    // ResultSkipRow moves past a row without reading it: two rows give two 1s, then 0 at the end.
    EXPECT_EQ(d_.ResultSkipRow(s), 1);
    EXPECT_EQ(d_.ResultSkipRow(s), 1);
    EXPECT_EQ(d_.ResultSkipRow(s), 0);
    d_.FreeStatement(s);
}

// abs of the smallest 64-bit integer overflows in SQLite. The DSN steps through rows as they are
// fetched, so the first two rows arrive. The error surfaces at the third fetch as -1, which must
// stay distinct from the 0 that marks the end.
TEST_F(OdbcSqliteTest, AFetchErrorIsAFailureNotTheEnd) {
    void* h = connect();
    ASSERT_NE(h, nullptr);
    run(h, "DROP TABLE IF EXISTS big");
    run(h, "CREATE TABLE big (k integer primary key, v integer)");
    run(h, "INSERT INTO big VALUES (1, -1), (2, -2), (3, -9223372036854775808), (4, -4)");
    void* s = d_.AllocStatement(h);
    ASSERT_EQ(d_.ExecuteSQL(s, "SELECT abs(v) FROM big ORDER BY k"), 1) << d_.GetErrorMsg(h, s);
    EXPECT_EQ(odbc_kit::fetch(d_, s).result, 1);
    EXPECT_EQ(odbc_kit::fetch(d_, s).result, 1);
    EXPECT_EQ(odbc_kit::fetch(d_, s).result, -1) << "integer overflow in the third row";
    d_.FreeStatement(s);
}

TEST_F(OdbcSqliteTest, CatalogueAndErrors) {
    void* h = connect();
    ASSERT_NE(h, nullptr);
    run(h, "DROP TABLE IF EXISTS \"CAT\"");
    run(h, "CREATE TABLE \"CAT\" (id integer, name varchar(20), PRIMARY KEY (id))");
    char names[4 * ZARV_NAME_ROW] = {};
    short types[4] = {};
    int count = -1;
    // The lower-case name, given with an owner, still finds the table created as "CAT". Names come
    // back in rows of ZARV_NAME_ROW characters, and type 12 is ODBC's SQL_VARCHAR.
    ASSERT_EQ(d_.TableColumns(h, "cat", "someone", names, types, 4, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names, "id");
    EXPECT_STREQ(names + ZARV_NAME_ROW, "name");
    EXPECT_EQ(types[1], 12);
    // A maximum of 1 cuts the two columns to one.
    ASSERT_EQ(d_.TableColumns(h, "CAT", nullptr, names, types, 1, &count), 1);
    EXPECT_EQ(count, 1) << "at most max rows";
    ASSERT_EQ(d_.TablePrimaryKeys(h, "CAT", nullptr, names, 4, &count), 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(names, "id");
    char dbms[8] = {};
    ASSERT_EQ(d_.GetDBMSName(h, dbms, sizeof dbms), 1);
    EXPECT_STREQ(dbms, "SQLite");
    // A buffer of 4 holds three characters and the terminator, so "SQLite" is cut to "SQL".
    ASSERT_EQ(d_.GetDBMSName(h, dbms, 4), 1);
    EXPECT_STREQ(dbms, "SQL");

    void* s = d_.AllocStatement(h);
    // A failed statement answers 0, and its error, read through the statement, names the missing
    // table.
    EXPECT_EQ(d_.ExecuteSQL(s, "SELECT missing FROM nowhere"), 0);
    EXPECT_NE(std::string(d_.GetErrorMsg(h, s)).find("nowhere"), std::string::npos)
        << d_.GetErrorMsg(h, s);
    d_.FreeStatement(s);
    // DirectExecuteSQL has no statement, so its error is read from the connection with a null
    // statement.
    EXPECT_EQ(d_.DirectExecuteSQL(h, "DROP TABLE nowhere"), 0);
    EXPECT_NE(std::string(d_.GetErrorMsg(h, nullptr)).find("nowhere"), std::string::npos);
}

// The datasource layer over zarv_odbc: the datasource's name is the DSN.
class OdbcQueryTest : public data_kit::DataTest {
protected:
    // Registers "zsqlite" as a datasource of kind 4 with zarv_odbc.so as its driver, connects
    // every datasource, and checks the log before making the script context the tests use.
    void SetUp() override {
        DataTest::SetUp();
        {
            // Settings change under configMutex; the inner block releases it before
            // connectAllDataSources runs.
            std::lock_guard<ProcessMutex> hold(configMutex);
            DataSource* ds = findOrAddDataSource(databaseSettings.dataSources, "zsqlite");
            ds->kind = 4;
            ds->driverFile = odbc_kit::driverPath();
        }
        connectAllDataSources();
        ASSERT_NE(logText().find("Connecting with Datasource zsqlite succeeded"), std::string::npos)
            << logText();
        context_ = newRoot();
    }
    // Leases a connection to "zsqlite", executes sql directly and gives the lease back. It answers
    // -1 when no lease is granted, otherwise directExecuteSql's result.
    int statement(const char* sql) {
        DbLease lease;
        if (!acquireDbLease(context_.get(), "zsqlite", nullptr, 1, nullptr, lease))
            return -1;
        int ok = directExecuteSql(context_.get(), lease, sql);
        releaseDbLease(context_.get(), lease);
        return ok;
    }
    std::unique_ptr<CScriptContext> context_;
};

TEST_F(OdbcQueryTest, RowsAndAFetchErrorThroughRunQuery) {
    ASSERT_EQ(statement("DROP TABLE IF EXISTS q"), 1);
    ASSERT_EQ(statement("CREATE TABLE q (k integer primary key, v integer, w varchar(5))"), 1);
    ASSERT_EQ(statement("INSERT INTO q VALUES (1, -1, 'a  '), (2, -2, NULL), "
                        "(3, -9223372036854775808, 'c')"),
              1);
    // At most 2 rows from row 1: "a  " prints as "a", the NULL as an empty field, one "k|w" line
    // per row.
    data_kit::Query rows(newQuery("SELECT k, w FROM q ORDER BY k", 2, 1, "q", "zsqlite"));
    ASSERT_EQ(query(*context_, rows.rs, "zsqlite"), 1) << errorCode(*context_);
    EXPECT_EQ(data_kit::rowsText(*rows.rs), "1|a\n2|\n");
    // maxRows -1 sets no limit, so the third row's abs overflow is reached and the query fails
    // with 0 and error code 10023.
    data_kit::Query overflow(newQuery("SELECT abs(v) FROM q ORDER BY k", -1, 1, "q", "zsqlite"));
    EXPECT_EQ(query(*context_, overflow.rs, "zsqlite"), 0);
    EXPECT_EQ(errorCode(*context_), "10023");
    // "DSN=" opens every connection string connectPlan builds, so finding it would mean one was
    // logged.
    EXPECT_EQ(logText().find("DSN="), std::string::npos) << "no connection string is logged";
}

}  // namespace
