// The client-state database's statements per dialect, and the access object
// over the fake driver: connecting, dialect detection, retry, and the reads
// and writes of variables rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/data/client_db_access.h"
#include "server/data/client_state_file_store.h"
#include "tests/state/state_kit.h"
#include "tests/support/fakedb_kit.h"

namespace client_db_access_test {

namespace {

// Tests the SQL text that ClientDbSql builds for each dialect, then the CClientNativeDbAccess
// object running over the fake driver. The SQL tests compare generated statements with exact
// strings: quoting, masking of literals for the log, table quoting, column names per dialect, and
// how a batch of variable rewrites is split. The access tests first write a fixture text that
// scripts the fake driver's results, refusals, missing tables and outages. They then read the
// driver's journal of calls to check statement order, transactions and reconnects. The fixture
// class restores the shared reconnect interval after each test.
ClientDbSql dialectOf(const char* dbms) {
    ClientDbSql sql;
    sql.detectDialect(dbms);
    return sql;
}

// Only the single quote is doubled; double quotes, brackets, backticks and backslashes pass
// through unchanged. Masking turns each quoted literal into '?'. That includes an empty literal,
// one with a doubled quote inside it, and an unterminated one, which comes out closed.
TEST(ClientDbSqlTest, QuotingDoublesOnlySingleQuotes) {
    EXPECT_EQ(sqlQuoted("O'Brien"), "O''Brien");
    EXPECT_EQ(sqlQuoted("''"), "''''");
    EXPECT_EQ(sqlQuoted("a\"b]`c\\"), "a\"b]`c\\");
    EXPECT_EQ(maskSqlLiterals("UPDATE \"CD_1\" SET VarValue='O''Brien' WHERE VarName='x'"),
              "UPDATE \"CD_1\" SET VarValue='?' WHERE VarName='?'");
    EXPECT_EQ(maskSqlLiterals("INSERT INTO t VALUES('a','')"), "INSERT INTO t VALUES('?','?')");
    EXPECT_EQ(maskSqlLiterals("x='unterminated"), "x='?'");
}

// Postgres is not one of the names that picks a dialect, so this covers the standard one: tables
// in double quotes, the key column UID, VARCHAR(255) and Text columns, and map inserts guarded by
// NOT EXISTS so that a repeated key adds no row.
TEST(ClientDbSqlTest, StandardCatalogueTextForText) {
    ClientDbSql s = dialectOf("Postgres");
    std::string cd = s.table("CD_7");
    std::vector<std::pair<std::string, std::string>> cases = {
        {s.probeKeyTable(), "SELECT COUNT(*) FROM UID_ClientTable_Map WHERE UID='ABCD'"},
        {s.selectMaxClientId(),
         "SELECT MAX(ClientID) FROM UID_ClientTable_Map WHERE DirectNameMap=0"},
        {s.selectMaxSessionId("7"), "SELECT MAX(SessionID) FROM \"CM_7\" WHERE DirectNameMap=0"},
        {s.selectSessionMap("7"), "SELECT SessionID,DirectNameMap FROM \"CM_7\""},
        {s.selectClientId("x'y"), "SELECT ClientID FROM UID_ClientTable_Map WHERE UID='x''y'"},
        {s.selectSessionId("7", "c'art"),
         "SELECT SessionID FROM \"CM_7\" WHERE SessionName='c''art'"},
        {s.selectVars(cd), "SELECT VarName,VarValue FROM \"CD_7\""},
        {s.countVar(cd, "n'"), "SELECT COUNT(*) FROM \"CD_7\" WHERE VarName='n'''"},
        {s.updateVar(cd, "x", "O'Brien"),
         "UPDATE \"CD_7\" SET VarValue='O''Brien' WHERE VarName='x'"},
        {s.insertVar(cd, "x", "O'Brien"), "INSERT INTO \"CD_7\" VALUES('x','O''Brien')"},
        {s.deleteVarRow(cd, "x"), "DELETE FROM \"CD_7\" WHERE VarName='x'"},
        {s.createKeyTable(),
         "CREATE TABLE UID_ClientTable_Map(UID VARCHAR(255),ClientID VARCHAR(255),"
         "DirectNameMap int,PRIMARY KEY(UID))"},
        {s.createVarsTable("SD_7_1"),
         "CREATE TABLE \"SD_7_1\"(VarName VARCHAR(255),VarValue Text,"
         "PRIMARY KEY(VarName))"},
        {s.createSessionMap("7"),
         "CREATE TABLE \"CM_7\"(SessionName VARCHAR(255),SessionID "
         "VARCHAR(255),DirectNameMap int,PRIMARY KEY(SessionName))"},
        {s.deleteClientRow("a'b"), "DELETE FROM UID_ClientTable_Map WHERE UID='a''b'"},
        {s.insertClientRow("a'b", "7", 0),
         "INSERT INTO UID_ClientTable_Map(UID,ClientID,DirectNameMap) SELECT 'a''b','7',0 WHERE "
         "NOT EXISTS(SELECT * FROM UID_ClientTable_Map WHERE UID='a''b')"},
        {s.deleteSessionRow("7", "s'"), "DELETE FROM \"CM_7\" WHERE SessionName='s'''"},
        {s.insertSessionRow("7", "cart", "cart", 1),
         "INSERT INTO \"CM_7\"(SessionName,SessionID,DirectNameMap) SELECT 'cart','cart',1 WHERE "
         "NOT EXISTS(SELECT * FROM \"CM_7\" WHERE SessionName='cart')"},
        {s.dropTable("CD_7"), "DROP TABLE \"CD_7\""},
    };
    // The index goes into the failure message because the pairs carry no names of their own.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
}

// A batch of the writer: every name deleted, the rows that stay inserted
// again, names and values quoted as in every other statement.
TEST(ClientDbSqlTest, RewriteDeletesEveryNameAndInsertsTheRowsThatStay) {
    const std::string x = "x", y = "O'k", z = "z", one = "1", quoted = "it's";
    // A null value pointer marks a delete only, so z is in the DELETE list and in no INSERT.
    std::vector<VarRowWrite> rows = {{&x, &one}, {&y, &quoted}, {&z, nullptr}};
    struct Case {
        const char* dbms;
        std::vector<std::string> sql;
    } cases[] = {
        {"Postgres",
         {"DELETE FROM \"CD_7\" WHERE VarName IN ('x','O''k','z')",
          "INSERT INTO \"CD_7\" VALUES('x','1'),('O''k','it''s')"}},
        {"ORACLE",
         {"DELETE FROM \"CD_7\" WHERE VarName IN ('x','O''k','z')",
          "INSERT INTO \"CD_7\" VALUES('x','1')", "INSERT INTO \"CD_7\" VALUES('O''k','it''s')"}},
        {"ACCESS",
         {"DELETE FROM [CD_7] WHERE VarName IN ('x','O''k','z')",
          "INSERT INTO [CD_7] VALUES('x','1')", "INSERT INTO [CD_7] VALUES('O''k','it''s')"}},
    };
    // Each dialect starts with one DELETE of every name, so a row written again is removed first.
    // Only the standard dialect then puts all kept rows into one multi-row INSERT; ORACLE and
    // ACCESS get one INSERT per row.
    for (const Case& c : cases) {
        ClientDbSql s = dialectOf(c.dbms);
        EXPECT_EQ(s.rewriteVarRows(s.table("CD_7"), rows), c.sql) << c.dbms;
    }
    ClientDbSql s = dialectOf("Postgres");
    std::vector<VarRowWrite> deletesOnly = {{&z, nullptr}};
    // A batch of deletes alone gives no INSERT at all, and an empty batch gives no statements.
    EXPECT_EQ(s.rewriteVarRows("t", deletesOnly),
              (std::vector<std::string>{"DELETE FROM t WHERE VarName IN ('z')"}));
    EXPECT_TRUE(s.rewriteVarRows("t", {}).empty());
}

// Many rows, or long values, are spread over several statements that each
// stay of a size every database takes.
TEST(ClientDbSqlTest, RewriteSplitsLongBatches) {
    ClientDbSql s = dialectOf("Postgres");
    std::vector<std::string> names, values;
    // There are 450 names, and row 300 has a 300 KiB value. The batches must therefore split both
    // on the number of rows and on the size of one value.
    for (int i = 0; i < 450; ++i) {
        names.push_back("n" + std::to_string(i));
        values.push_back(i == 300 ? std::string(300 * 1024, 'v') : "v");
    }
    std::vector<VarRowWrite> rows;
    for (size_t i = 0; i < names.size(); ++i)
        rows.push_back({&names[i], &values[i]});
    std::vector<std::string> sql = s.rewriteVarRows("t", rows);
    size_t deleted = 0, inserted = 0;
    for (const std::string& statement : sql) {
        size_t count = 0;
        // Rows are counted by their quoted names, which all start with 'n. The values start with
        // 'v and never match.
        for (size_t at = statement.find("'n"); at != std::string::npos;
             at = statement.find("'n", at + 1))
            ++count;
        // No statement may carry more than 200 names.
        EXPECT_LE(count, 200u) << statement.substr(0, 60);
        // rfind at position 0 is a prefix test. A statement that is neither this DELETE nor this
        // INSERT fails the test.
        if (statement.rfind("DELETE FROM t WHERE VarName IN ('", 0) == 0)
            deleted += count;
        else if (statement.rfind("INSERT INTO t VALUES('", 0) == 0)
            inserted += count;
        else
            ADD_FAILURE() << statement.substr(0, 60);
    }
    // However the batches are split, every name is deleted once and every row is inserted once.
    EXPECT_EQ(deleted, 450u);
    EXPECT_EQ(inserted, 450u);
    // Deletes of 200, 200 and 50 names; inserts of 200 rows, then 101 up to
    // the long value, which ends its statement, then the other 149.
    EXPECT_EQ(sql.size(), 3u + 3u);
    // The last statement ends with the last row, n449.
    EXPECT_NE(sql.back().find("('n449','v')"), std::string::npos);
}

TEST(ClientDbSqlTest, DialectsFollowTheDbmsName) {
    // ORACLE uses UID_ as the key column in every statement that touches it. It inserts client
    // rows with plain VALUES instead of the NOT EXISTS guard, stores values as Long, and limits
    // identifiers to 30 characters.
    ClientDbSql oracle = dialectOf("ORACLE");
    EXPECT_EQ(oracle.dialect, kOracleDialect);
    EXPECT_EQ(oracle.identifierLimit(), 30u);
    EXPECT_EQ(oracle.createKeyTable(),
              "CREATE TABLE UID_ClientTable_Map(UID_ VARCHAR(255),"
              "ClientID VARCHAR(255),DirectNameMap int,PRIMARY KEY(UID_))");
    EXPECT_EQ(oracle.probeKeyTable(), "SELECT COUNT(*) FROM UID_ClientTable_Map WHERE UID_='ABCD'");
    EXPECT_EQ(oracle.selectClientId("c"),
              "SELECT ClientID FROM UID_ClientTable_Map WHERE UID_='c'");
    EXPECT_EQ(oracle.deleteClientRow("c"), "DELETE FROM UID_ClientTable_Map WHERE UID_='c'");
    EXPECT_EQ(oracle.insertClientRow("c", "1", 0),
              "INSERT INTO UID_ClientTable_Map(UID_,ClientID,DirectNameMap) VALUES('c','1',0)");
    EXPECT_EQ(oracle.createVarsTable("CD_1"),
              "CREATE TABLE \"CD_1\"(VarName VARCHAR(255),VarValue Long,PRIMARY KEY(VarName))");

    // ACCESS quotes tables in brackets and uses VARCHAR(128) columns with named primary-key
    // constraints. Like ORACLE, it inserts map rows with plain VALUES.
    ClientDbSql access = dialectOf("ACCESS");
    EXPECT_EQ(access.dialect, kAccessDialect);
    EXPECT_EQ(access.table("CD_1"), "[CD_1]");
    EXPECT_EQ(
        access.createVarsTable("CD_1"),
        "CREATE TABLE [CD_1](VarName VARCHAR(128) constraint VarName Primary Key,VarValue Text)");
    EXPECT_EQ(access.createSessionMap("1"),
              "CREATE TABLE [CM_1](SessionName VARCHAR(128) constraint SessionName Primary Key,"
              "SessionID VARCHAR(128),DirectNameMap int)");
    EXPECT_EQ(access.createKeyTable(),
              "CREATE TABLE UID_ClientTable_Map(UID VARCHAR(128) constraint UID Primary Key,"
              "ClientID VARCHAR(128),DirectNameMap int)");
    EXPECT_EQ(access.insertSessionRow("1", "s", "1", 0),
              "INSERT INTO [CM_1](SessionName,SessionID,DirectNameMap) VALUES('s','1',0)");

    // MySQL in any letter case keeps the standard dialect value but quotes tables with backticks,
    // so table quoting is chosen apart from the dialect.
    for (const char* mysql : {"MySQL", "mysql", "MYSQL"}) {
        ClientDbSql s = dialectOf(mysql);
        EXPECT_EQ(s.dialect, kStandardDialect) << mysql;
        EXPECT_EQ(s.dropTable("CD_1"), "DROP TABLE `CD_1`") << mysql;
    }
    // Only the exact names pick a dialect; anything else is standard SQL.
    for (const char* other : {"Postgres", "Oracle", "access", "", "FakeDB"}) {
        ClientDbSql s = dialectOf(other);
        EXPECT_EQ(s.dialect, kStandardDialect) << other;
        EXPECT_EQ(s.keyColumn, "UID") << other;
        EXPECT_EQ(s.table("CD_1"), "\"CD_1\"") << other;
    }
    // This is the standard dialect's identifier limit; ORACLE's is 30.
    EXPECT_EQ(dialectOf("Postgres").identifierLimit(), 63u);
}

// Each dialect doubles its own closing quote inside a table name, so the name cannot end the
// quoted identifier early.
TEST(ClientDbSqlTest, ClosingQuotesInsideATableNameAreDoubled) {
    EXPECT_EQ(dialectOf("ACCESS").table("a]b"), "[a]]b]");
    EXPECT_EQ(dialectOf("Postgres").table("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(dialectOf("MySQL").table("a`b"), "`a``b`");
}

// The access object over the fake driver, logging into a folder of its own.
class ClientDbAccessTest : public statekit::TempDirTest {
protected:
    void TearDown() override {
        // The reconnect interval is a static shared by every access object, and a test in this
        // fixture sets it to zero.
        CClientNativeDbAccess::reconnectIntervalSeconds = kClientDbReconnectSeconds;
        TempDirTest::TearDown();
    }
    std::unique_ptr<CClientNativeDbAccess> open(const std::string& fixtureText,
                                                const char* type = "Postgres") {
        // Each call writes the text to a newly numbered fixture, so the objects opened in one test
        // get separate scripts. The fixture path is passed as the database argument.
        std::string path = folder_.fixture("db" + std::to_string(++fixtures_), fixtureText);
        fixturePath_ = path;
        return std::make_unique<CClientNativeDbAccess>(fakedb::driverPath().c_str(), type, "dsn",
                                                       "user", "pw", path.c_str(), "host", 5432);
    }
    // Journal lines of that entry without the connection number, which
    // counts on over the whole process.
    std::vector<std::string> calls(const std::string& entry) const {
        std::vector<std::string> out;
        for (const std::string& line : folder_.journal(entry + " ")) {
            // A journal line is the entry, the connection number, then the rest. Dropping the part
            // between the first two spaces turns "ExecuteSQL 3 SELECT 1" into "ExecuteSQL SELECT
            // 1", or leaves just the entry when nothing follows the number.
            size_t id = line.find(' ');
            size_t rest = line.find(' ', id + 1);
            out.push_back(entry + (rest == std::string::npos ? "" : line.substr(rest)));
        }
        return out;
    }
    fakedb::Folder folder_;
    std::string fixturePath_;
    int fixtures_ = 0;
};

// Each fixture names the DBMS that the driver reports. After connect, the dialect and table
// quoting match what ClientDbSql gives for the same names. Each of the four connects sets the data
// source name once.
TEST_F(ClientDbAccessTest, ConnectDetectsTheDialectAndNamesTheDataSource) {
    struct Case {
        const char* dbms;
        int dialect;
        const char* cd;
    } cases[] = {{"ORACLE", kOracleDialect, "\"CD_1\""},
                 {"ACCESS", kAccessDialect, "[CD_1]"},
                 {"MySQL", kStandardDialect, "`CD_1`"},
                 {"Postgres", kStandardDialect, "\"CD_1\""}};
    for (const Case& c : cases) {
        auto access = open(std::string("dbms ") + c.dbms + "\n");
        ASSERT_EQ(access->connect(), 1) << c.dbms;
        EXPECT_EQ(access->dialect, c.dialect) << c.dbms;
        EXPECT_EQ(access->table("CD_1"), c.cd) << c.dbms;
    }
    EXPECT_EQ(folder_.journal("SetDataSourceName").size(), 4u);
}

// For the odbc type, in either letter case, the database argument splits at the colon into host
// and database, and the host argument is ignored. Without a colon, the whole value is the host and
// the database is empty. Other types keep host and database as given, colon and all.
TEST_F(ClientDbAccessTest, OdbcDatabaseValueSplitsIntoHostAndName) {
    std::string path = folder_.fixture("odbc", "");
    CClientNativeDbAccess split(fakedb::driverPath().c_str(), "odbc", "dsn", "u", "p",
                                ("gate:" + path).c_str(), "ignored", 0);
    EXPECT_EQ(split.host, "gate");
    EXPECT_EQ(split.database, path);
    CClientNativeDbAccess whole(fakedb::driverPath().c_str(), "ODBC", "dsn", "u", "p", "onlyhost",
                                "ignored", 0);
    EXPECT_EQ(whole.host, "onlyhost");
    EXPECT_EQ(whole.database, "");
    CClientNativeDbAccess other(fakedb::driverPath().c_str(), "Postgres", "dsn", "u", "p", "a:b",
                                "h", 0);
    EXPECT_EQ(other.host, "h");
    EXPECT_EQ(other.database, "a:b");
}

// The fixture answers the count for 'old' with 1 and scripts nothing for 'new'. So 'old' is
// updated and 'new' inserted. Each save is committed as its own transaction, and every statement
// that is allocated is also freed.
TEST_F(ClientDbAccessTest, SaveVarCountsThenUpdatesOrInserts) {
    auto access = open(
        "result SELECT COUNT(*) FROM \"CD_1\" WHERE VarName='old'\n"
        "columns n:4:10\nrow 1\nend\n");
    ASSERT_EQ(access->connect(), 1);
    // Clearing the journal after connect leaves only the calls made by the two saves.
    folder_.clearJournal();
    EXPECT_EQ(access->saveVar("\"CD_1\"", "old", "O'Brien"), 1);
    EXPECT_EQ(access->saveVar("\"CD_1\"", "new", "v"), 1);
    EXPECT_EQ(calls("ExecuteSQL"),
              (std::vector<std::string>{
                  "ExecuteSQL SELECT COUNT(*) FROM \"CD_1\" WHERE VarName='old'",
                  "ExecuteSQL UPDATE \"CD_1\" SET VarValue='O''Brien' WHERE VarName='old'",
                  "ExecuteSQL SELECT COUNT(*) FROM \"CD_1\" WHERE VarName='new'",
                  "ExecuteSQL INSERT INTO \"CD_1\" VALUES('new','v')"}));
    EXPECT_EQ(calls("EndTransact"), (std::vector<std::string>{"EndTransact 1", "EndTransact 1"}));
    EXPECT_EQ(folder_.journal("AllocStatement").size(), folder_.journal("FreeStatement").size());
}

// The driver refuses any statement that names secret-name, so the save returns 0 and is rolled
// back. The failure goes to the log through the literal mask, which keeps the statement's shape
// but drops both the name and the value.
TEST_F(ClientDbAccessTest, RefusedWriteRollsBackAndLogsWithoutTheValue) {
    auto access = open("refuse secret-name\n");
    ASSERT_EQ(access->connect(), 1);
    EXPECT_EQ(access->saveVar("\"CD_1\"", "secret-name", "O'Brien"), 0);
    // One before the retry on a new connection, one at the end.
    EXPECT_EQ(calls("EndTransact"), (std::vector<std::string>{"EndTransact 0", "EndTransact 0"}));
    std::string log = logText();
    EXPECT_NE(log.find("Failed to execute: SELECT COUNT(*) FROM \"CD_1\" WHERE VarName='?'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("O'Brien"), std::string::npos);
    EXPECT_EQ(log.find("secret-name"), std::string::npos);
}

TEST_F(ClientDbAccessTest, MissingTableCountsAsWrittenWithoutRetry) {
    // A missing table makes both save and delete report success and set tableMissing. There is no
    // reconnect, and each call commits.
    auto access = open("missing CD_9\n");
    ASSERT_EQ(access->connect(), 1);
    folder_.clearJournal();
    EXPECT_EQ(access->saveVar("\"CD_9\"", "x", "1"), 1);
    EXPECT_TRUE(access->tableMissing);
    EXPECT_EQ(access->deleteVar("\"CD_9\"", "x"), 1);
    EXPECT_TRUE(folder_.journal("AllocConnect").empty()) << "no reconnect for a missing table";
    EXPECT_EQ(calls("EndTransact"), (std::vector<std::string>{"EndTransact 1", "EndTransact 1"}));

    // A create returns 0 from execute both for the table marked missing and for one the fixture
    // says exists. Only the second one sets tableExists and clears tableMissing.
    EXPECT_EQ(access->execute(access->createVarsTable("CD_9")), 0);
    EXPECT_TRUE(access->tableMissing);
    auto existing = open("exists CD_3\n");
    ASSERT_EQ(existing->connect(), 1);
    EXPECT_EQ(existing->execute(existing->createVarsTable("CD_3")), 0);
    EXPECT_TRUE(existing->tableExists);
    EXPECT_FALSE(existing->tableMissing);
}

TEST_F(ClientDbAccessTest, LostLinkIsRetriedOnceOnANewConnection) {
    // The fake driver drops the link on the first statement. The journal shows the failed
    // statement freed, the transaction ended, the connection replaced, a transaction begun again
    // and the statement run a second time. A transaction that was open before the loss is
    // therefore open again after it.
    auto access = open("lose once\n");
    ASSERT_EQ(access->connect(), 1);
    ASSERT_EQ(access->beginTransaction(), 1);
    folder_.clearJournal();
    EXPECT_EQ(access->execute("DELETE FROM \"CD_1\" WHERE VarName='x'"), 1);
    std::vector<std::string> calls;
    for (const std::string& line : folder_.journal())
        calls.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(calls, (std::vector<std::string>{"AllocStatement", "ExecuteSQL", "FreeStatement",
                                               "EndTransact", "FreeConnect", "AllocConnect",
                                               "SetDataSourceName", "Connect", "BeginTransact",
                                               "AllocStatement", "ExecuteSQL", "FreeStatement"}));
    EXPECT_TRUE(access->inTransaction);
}

TEST_F(ClientDbAccessTest, ClosedConnectionReopensAtMostOncePerInterval) {
    std::string switchFile = folder_.dir() + "/down";
    // The fixture keeps the database down while the switch file exists.
    auto access = open("down_while " + switchFile + "\n");
    ASSERT_EQ(access->connect(), 1);
    statekit::writeFile(switchFile, "");
    EXPECT_EQ(access->execute("SELECT 1"), 0);  // fails, reconnect refused
    EXPECT_FALSE(access->connected());
    std::remove(switchFile.c_str());
    // Within the interval nothing is tried.
    EXPECT_EQ(access->execute("SELECT 1"), 0);
    // With the interval at zero, the next call may reconnect, and now it succeeds.
    CClientNativeDbAccess::reconnectIntervalSeconds = 0;
    EXPECT_EQ(access->execute("SELECT 1"), 1);
    EXPECT_TRUE(access->connected());
}

// The fixture scripts the following: MAX(ClientID) returns 41, MAX(SessionID) returns NULL, and
// the session map has three rows, one with a NULL DirectNameMap. The variables table holds the
// three reserved names, one plain variable, and two rows named gone or with an empty name.
TEST_F(ClientDbAccessTest, ReadsNumbersSessionMapsAndVariables) {
    auto access = open(
        "result SELECT MAX(ClientID) FROM UID_ClientTable_Map WHERE DirectNameMap=0\n"
        "columns m:12:255\nrow 41\nend\n"
        "result SELECT MAX(SessionID) FROM \"CM_5\" WHERE DirectNameMap=0\n"
        "columns m:12:255\nrow \\N\nend\n"
        "result SELECT SessionID,DirectNameMap FROM \"CM_5\"\n"
        "columns a:12:255 b:4:10\nrow 1|0\nrow 2|\\N\nrow cart|1\nend\n"
        "result SELECT VarName,VarValue FROM \"CD_5\"\n"
        "columns VarName:12:255 VarValue:-1:-1\n"
        "row HITCOUNT|4\nrow __TIMEOUT|30\nrow __ACCESSTIME|2026-01-02 03:04:05\n"
        "row x|O'Brien\nrow gone|1\nrow |gone\nend\n");
    ASSERT_EQ(access->connect(), 1);
    int id = 0;
    EXPECT_EQ(access->maxClientId(id), 1);
    EXPECT_EQ(id, 41);
    int session = 7;
    EXPECT_EQ(access->maxSessionId("5", session), 1);
    EXPECT_EQ(session, 7) << "an empty maximum leaves the value";
    std::vector<std::string> ids;
    EXPECT_EQ(access->loadSessionMap("5", ids), 1);
    // The row whose DirectNameMap is NULL is left out. Each id that is kept gets the directory and
    // an underscore in front, so 1 becomes 5_1.
    EXPECT_EQ(ids, (std::vector<std::string>{"5_1", "5_cart"}));

    clientStateClass store;
    ClientRecord record;
    record.directory = "5";
    EXPECT_EQ(access->loadClientVars(store, record), 1);
    EXPECT_EQ(record.hitCount, 4);
    EXPECT_EQ(record.timeout, 30);
    EXPECT_EQ(record.lastAccess, "2026-01-02 03:04:05");
    // Of the six rows, only x reaches vars. The reserved names fill the record's fields, and the
    // gone rows are not kept.
    EXPECT_EQ(record.vars, (ClientVarTable{{"x", "O'Brien"}}));

    std::string out = "kept";
    // A query with no scripted result returns 0 and leaves the output string unchanged.
    EXPECT_EQ(access->queryString("SELECT nothing", out), 0);
    EXPECT_EQ(out, "kept");
    // Every statement allocated across the reads is freed again.
    EXPECT_EQ(folder_.journal("AllocStatement").size(), folder_.journal("FreeStatement").size());
}

TEST_F(ClientDbAccessTest, NoDriverFailsQuietly) {
    // With an empty driver path, connect and execute fail, yet beginTransaction and commit report
    // success.
    CClientNativeDbAccess none("", "Postgres", "dsn", "u", "p", "d", "h", 0);
    EXPECT_EQ(none.connect(), 0);
    EXPECT_EQ(none.beginTransaction(), 1);
    EXPECT_EQ(none.commit(), 1);
    EXPECT_EQ(none.execute("SELECT 1"), 0);
    // When the database is down, connect is refused and the object stays unconnected.
    auto refused = open("down\n");
    EXPECT_EQ(refused->connect(), 0);
    EXPECT_FALSE(refused->connected());
}

}  // namespace

}  // namespace client_db_access_test
