// The client-state store in database tables over the fake driver: start-up,
// records and their table ids, the write-behind queue, purges, refresh and
// the stop, with shortened waits and a clock the tests set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/client_state_db_store.h"
#include "tests/state/state_kit.h"
#include "tests/support/fakedb_kit.h"

namespace client_db_store_test {

namespace {

// Runs clientStateDbClass over the fake driver with a clock the test sets, the UTC time zone,
// name-to-directory mapping on, waits cut to 10 ms and no reconnect interval; each setting is
// restored after the test. Each test opens a store over its own fixture, whose first line keeps
// the database down while a switch file exists. The test then drives the store through touchReg,
// setVar, getVar, cleanup, refreshVars and shutdown. Changes land in memory at once and reach the
// database through a background writer. Tests therefore poll queueLength until it is empty before
// they read the journal of executed SQL.
time_t testNow = 0;
time_t testClock() {
    return testNow;
}

class DbStoreTest : public statekit::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // Process locks must be created before any store is made. TZ is set to UTC so that the
        // access time written from the test clock does not depend on the machine's zone.
        ASSERT_TRUE(createProcessLocks());
        setenv("TZ", "UTC", 1);
        tzset();
        // MapNameToDir is a global setting, kept here and restored in TearDown. With it set to 1,
        // a client whose name can serve as a table name gets tables under that name.
        savedMap_ = clientStateSettings.MapNameToDir;
        clientStateSettings.MapNameToDir = 1;
        testNow = 1767225600;  // 2026-01-01 00:00:00 UTC
        // The store reads the current time from testNow, so a test moves expiry forward by adding
        // to testNow.
        setClientStateClock(testClock);
        // All waits go back to their defaults first. Then the writer retry, stop, refresh and
        // cleanup pauses are cut to 10 ms, so the background threads react within the tests'
        // polling.
        clientStateDbClass::waits = ClientDbWaits{};
        clientStateDbClass::waits.writerRetryMs = 10;
        clientStateDbClass::waits.stopPauseMs = 10;
        clientStateDbClass::waits.refreshPauseMs = 10;
        clientStateDbClass::waits.cleanupPauseMs = 10;
        CClientNativeDbAccess::reconnectIntervalSeconds = 0;
        downFile_ = folder_.dir() + "/down";
    }
    void TearDown() override {
        // The store is destroyed first, while the test clock and settings it ran with are still in
        // place.
        store_.reset();
        setClientStateClock(nullptr);
        clientStateSettings.MapNameToDir = savedMap_;
        clientStateDbClass::waits = ClientDbWaits{};
        CClientNativeDbAccess::reconnectIntervalSeconds = kClientDbReconnectSeconds;
        TempDirTest::TearDown();
    }

    // A store over a fixture of its own; the database is down while the
    // file downFile_ exists.
    clientStateDbClass& open(const std::string& fixtureText = "",
                             const std::string& driver = fakedb::driverPath(),
                             const char* type = "Postgres") {
        // The down_while line comes first, so creating downFile_ switches any fixture down
        // whatever the test adds after it.
        std::string path = folder_.fixture("db" + std::to_string(++fixtures_),
                                           "down_while " + downFile_ + "\n" + fixtureText);
        store_ = std::make_unique<clientStateDbClass>();
        store_->setDataSource(driver.c_str(), type, "dsn", "u", "p", path.c_str(), "h", 0);
        return *store_;
    }
    void down(bool isDown) {
        if (isDown)
            statekit::writeFile(downFile_, "");
        else
            std::remove(downFile_.c_str());
    }
    bool waitForEmptyQueue() {
        // Polls every 10 ms for up to 500 tries, about five seconds. It returns false instead of
        // hanging when the writer never drains.
        for (int i = 0; i < 500; ++i) {
            if (store_->queueLength() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::vector<std::string> executed() const {
        std::vector<std::string> out;
        for (const std::string& line : folder_.journal("ExecuteSQL ")) {
            // A journal line reads "ExecuteSQL <connection> <sql>". The search starts at 11, just
            // past "ExecuteSQL ", so the space it finds is the one after the connection number.
            size_t at = line.find(' ', 11);
            out.push_back(line.substr(at + 1));
        }
        return out;
    }
    bool ran(const std::string& sql) const {
        for (const std::string& line : executed())
            if (line == sql)
                return true;
        return false;
    }
    // The rows the writer inserted into the table ("('name','value')" each),
    // in the order it inserted them, whichever batches it made.
    std::vector<std::string> insertedRows(const std::string& quotedTable) const {
        std::vector<std::string> rows;
        const std::string head = "INSERT INTO " + quotedTable + " VALUES";
        for (const std::string& sql : executed()) {
            if (sql.rfind(head, 0) != 0)
                continue;
            // Rows are "('...','...')" joined by ","; quotes inside are doubled.
            size_t at = head.size();
            // From each '(' the scan runs to the first ')' that comes after an even number of
            // quotes. A ')' inside a quoted value is skipped because the quote count there is odd,
            // and doubled quotes keep the count even. For ('x','a)b') the inner ')' follows three
            // quotes and the row ends at the last one. The next row starts two characters on, past
            // ')' and ','.
            while (at < sql.size()) {
                size_t end = at + 1;
                int quotes = 0;
                while (end < sql.size() && !(sql[end] == ')' && quotes % 2 == 0))
                    quotes += sql[end++] == '\'';
                rows.push_back(sql.substr(at, end + 1 - at));
                at = end + 2;
            }
        }
        return rows;
    }
    bool inserted(const std::string& quotedTable, const std::string& row) const {
        for (const std::string& one : insertedRows(quotedTable))
            if (one == row)
                return true;
        return false;
    }
    std::string get(const char* client, const char* session, const char* name) {
        vxstring out;
        // Absence comes back as (none), so it can be compared as a string.
        if (!store_->getVar(client, session, name, out))
            return "(none)";
        return static_cast<const char*>(out);
    }

    fakedb::Folder folder_;
    std::string downFile_;
    std::unique_ptr<clientStateDbClass> store_;
    int fixtures_ = 0;
    int savedMap_ = 0;
};

TEST_F(DbStoreTest, StartUpProbesThenCreatesTheKeyTable) {
    // The probe of the key table fails on every try, so start-up creates the table with the
    // standard statement. initialize leaves the log level at the value the test set.
    clientStateDbClass& store = open(
        "fail execute always SELECT COUNT(*) FROM UID_ClientTable_Map "
        "WHERE UID='ABCD'\n");
    setLogLevel(3);  // the schema check is logged anyway
    ASSERT_EQ(store.initialize(), 1);
    EXPECT_TRUE(store.isReady());
    EXPECT_EQ(currentLogLevel(), 3);
    std::string log = logText();
    EXPECT_NE(log.find("Check the database schema for Client Variables"), std::string::npos) << log;
    EXPECT_NE(log.find("Finish checking the database schema for Client Variables"),
              std::string::npos);
    EXPECT_TRUE(
        ran("CREATE TABLE UID_ClientTable_Map(UID VARCHAR(255),ClientID VARCHAR(255),"
            "DirectNameMap int,PRIMARY KEY(UID))"));
}

TEST_F(DbStoreTest, UnreachableDatabaseOrNoDriverFailsStartUp) {
    // Start-up fails both while the database is down and with an empty driver path. A store that
    // never started returns 0 from refreshVars and flushVars, even when given null names.
    down(true);
    EXPECT_EQ(open().initialize(), 0);
    EXPECT_NE(logText().find("Failed to connect to the client variable database"),
              std::string::npos);
    down(false);
    store_ = std::make_unique<clientStateDbClass>();
    store_->setDataSource("", "Oracle", "dsn", "u", "p", "d", "h", 0);
    EXPECT_EQ(store_->initialize(), 0);
    EXPECT_FALSE(store_->isReady());
    EXPECT_EQ(store_->refreshVars(nullptr, nullptr), 0);
    EXPECT_EQ(store_->flushVars(nullptr, nullptr), 0);
}

TEST_F(DbStoreTest, NamedClientAndSessionGetTablesOfTheirNames) {
    clientStateDbClass& store = open();
    int isNew = 0;
    // The all-digit client name gets CD_ and CM_ tables under that name and a map row with
    // DirectNameMap 1. Its session gets an SD_ table named with an underscore between the two
    // names.
    ASSERT_EQ(store.touchReg("000000000007", "cart", isNew, 600), 1);  // lazy start-up
    EXPECT_EQ(isNew, 1);
    EXPECT_TRUE(
        ran("CREATE TABLE \"CD_000000000007\"(VarName VARCHAR(255),VarValue Text,"
            "PRIMARY KEY(VarName))"));
    EXPECT_TRUE(
        ran("CREATE TABLE \"CM_000000000007\"(SessionName VARCHAR(255),SessionID "
            "VARCHAR(255),DirectNameMap int,PRIMARY KEY(SessionName))"));
    EXPECT_TRUE(
        ran("INSERT INTO UID_ClientTable_Map(UID,ClientID,DirectNameMap) SELECT "
            "'000000000007','000000000007',1 WHERE NOT EXISTS(SELECT * FROM "
            "UID_ClientTable_Map WHERE UID='000000000007')"));
    EXPECT_TRUE(
        ran("CREATE TABLE \"SD_000000000007_cart\"(VarName VARCHAR(255),VarValue Text,"
            "PRIMARY KEY(VarName))"));
    ASSERT_TRUE(waitForEmptyQueue());
    for (const char* table : {"\"CD_000000000007\"", "\"SD_000000000007_cart\""}) {
        std::string t = table;
        // t[1] is the letter after the opening quote: C for the client table and S for the session
        // table. The client's timeout row is -1 and the session's is the 600 given to touchReg.
        EXPECT_TRUE(
            inserted(t, std::string("('__TIMEOUT','") + (t[1] == 'C' ? "-1" : "600") + "')"))
            << t;
        EXPECT_TRUE(inserted(t, "('HITCOUNT','1')")) << t;
        EXPECT_TRUE(inserted(t, "('__ACCESSTIME','2026-01-01 00:00:00')")) << t;
    }
}

TEST_F(DbStoreTest, ChangesAreReadFromMemoryAndWrittenBehind) {
    clientStateDbClass& store = open();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("000000000007", "", isNew, -1), 1);
    ASSERT_TRUE(waitForEmptyQueue());
    folder_.clearJournal();
    // The value can be read through getVar at once. The write-behind replaces the row with a
    // DELETE and then an INSERT inside one transaction.
    EXPECT_EQ(store.setVar("000000000007", "", "x", "O'Brien"), 1);
    EXPECT_EQ(get("000000000007", "", "x"), "O'Brien");
    ASSERT_TRUE(waitForEmptyQueue());
    // The row is replaced in one transaction.
    EXPECT_EQ(executed(),
              (std::vector<std::string>{"DELETE FROM \"CD_000000000007\" WHERE VarName IN ('x')",
                                        "INSERT INTO \"CD_000000000007\" VALUES('x','O''Brien')"}));
    EXPECT_EQ(folder_.journal("BeginTransact").size(), 1u);
    EXPECT_EQ(folder_.journal("EndTransact").size(), 1u);
    folder_.clearJournal();
    EXPECT_EQ(store.setVar("000000000007", "", "x", "O'Brien"), 1);
    EXPECT_EQ(store.queueLength(), 0u) << "the same value again queues nothing";
    // Deleting a name that was never set still queues its DELETE.
    EXPECT_EQ(store.deleteVar("000000000007", "", "never-set"), 1);
    ASSERT_TRUE(waitForEmptyQueue());
    EXPECT_EQ(executed(), (std::vector<std::string>{
                              "DELETE FROM \"CD_000000000007\" WHERE VarName IN ('never-set')"}));
    // Names are looked up regardless of case, so hitcount finds the HITCOUNT row. A client that
    // was never touched cannot be set.
    EXPECT_EQ(get("000000000007", "", "hitcount"), "1");
    EXPECT_EQ(store.setVar("nobody", "", "x", "1"), 0);
}

TEST_F(DbStoreTest, NamesThatCannotBeTablesGetNumericIds) {
    clientStateDbClass& store = open();
    int isNew = 0;
    std::string longSession(60, 's');
    struct Case {
        std::string client, session, cd;
    } cases[] = {
        {"10.1.2.3", "", "CD_1"},
        {"a]b", "", "CD_2"},
        {"x'y", "", "CD_3"},
        {"000000000009", longSession, "CD_000000000009"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(store.touchReg(c.client.c_str(), c.session.c_str(), isNew, 600), 1) << c.client;
        EXPECT_TRUE(ran("CREATE TABLE \"" + c.cd +
                        "\"(VarName VARCHAR(255),VarValue Text,PRIMARY KEY(VarName))"))
            << c.client;
        EXPECT_EQ(store.setVar(c.client.c_str(), c.session.c_str(), "v", c.client.c_str()), 1);
        EXPECT_EQ(get(c.client.c_str(), c.session.c_str(), "v"), c.client);
    }
    EXPECT_TRUE(
        ran("INSERT INTO UID_ClientTable_Map(UID,ClientID,DirectNameMap) SELECT "
            "'x''y','3',0 WHERE NOT EXISTS(SELECT * FROM UID_ClientTable_Map WHERE "
            "UID='x''y')"));
    EXPECT_TRUE(
        ran("CREATE TABLE \"SD_000000000009_1\"(VarName VARCHAR(255),VarValue Text,"
            "PRIMARY KEY(VarName))"));

    size_t before = executed().size();
    // Names with a path separator are refused. Only the statements run after this point are
    // scanned, and none of them may be a CREATE.
    EXPECT_EQ(store.touchReg("../x", "", isNew, 600), 0);
    EXPECT_EQ(store.touchReg("ok", "a/b", isNew, 600), 0);
    for (size_t i = before; i < executed().size(); ++i)
        EXPECT_NE(executed()[i].rfind("CREATE", 0), 0u) << executed()[i];
}

TEST_F(DbStoreTest, NumericIdsContinueFromTheHighestInUse) {
    // With mapping off, numbering continues after the highest numeric ClientID, 41, so the first
    // client gets 42 and its first session SD_42_1. The fixture says a table for 43 exists.
    clientStateSettings.MapNameToDir = 0;
    clientStateDbClass& store = open(
        "result SELECT MAX(ClientID) FROM UID_ClientTable_Map WHERE DirectNameMap=0\n"
        "columns m:12:255\nrow 41\nend\n"
        "exists CD_43\n");
    ASSERT_EQ(store.initialize(), 1);
    int isNew = 0;
    ASSERT_EQ(store.touchReg("000000000001", "cart", isNew, 600), 1);
    EXPECT_TRUE(
        ran("CREATE TABLE \"CD_42\"(VarName VARCHAR(255),VarValue Text,"
            "PRIMARY KEY(VarName))"));
    EXPECT_TRUE(
        ran("CREATE TABLE \"SD_42_1\"(VarName VARCHAR(255),VarValue Text,"
            "PRIMARY KEY(VarName))"));
    // A numeric id whose table exists belongs to someone else: skipped.
    ASSERT_EQ(store.touchReg("000000000002", "", isNew, 600), 1);
    EXPECT_TRUE(
        ran("CREATE TABLE \"CM_44\"(SessionName VARCHAR(255),SessionID VARCHAR(255),"
            "DirectNameMap int,PRIMARY KEY(SessionName))"));
    EXPECT_FALSE(
        ran("CREATE TABLE \"CM_43\"(SessionName VARCHAR(255),SessionID VARCHAR(255),"
            "DirectNameMap int,PRIMARY KEY(SessionName))"));
}

TEST_F(DbStoreTest, StoredClientIsLoadedWithItsVariables) {
    // The fixture maps the client to itself and returns three stored rows, so touchReg loads
    // instead of creating. isNew stays 0, no CD_ table is created, and the stored hit count of 3
    // becomes 4 with this touch.
    clientStateDbClass& store = open(
        "result SELECT ClientID FROM UID_ClientTable_Map WHERE UID='000000000005'\n"
        "columns c:12:255\nrow 000000000005\nend\n"
        "result SELECT VarName,VarValue FROM \"CD_000000000005\"\n"
        "columns n:12:255 v:-1:-1\nrow __TIMEOUT|-1\nrow HITCOUNT|3\nrow x|O'Brien\nend\n");
    int isNew = 0;
    ASSERT_EQ(store.touchReg("000000000005", "", isNew, -1), 1);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(get("000000000005", "", "x"), "O'Brien");
    EXPECT_EQ(get("000000000005", "", "HitCount"), "4");
    EXPECT_FALSE(
        ran("CREATE TABLE \"CD_000000000005\"(VarName VARCHAR(255),VarValue Text,"
            "PRIMARY KEY(VarName))"));
}

TEST_F(DbStoreTest, WriterKeepsOrderWhileTheDatabaseIsDown) {
    clientStateDbClass& store = open();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "", isNew, -1), 1);
    ASSERT_TRUE(waitForEmptyQueue());
    down(true);
    for (const char* value : {"1", "2", "3"})
        ASSERT_EQ(store.setVar("c1", "", value, value), 1);
    // The 60 ms gives the writer, which retries every 10 ms, several failed tries. All three
    // changes stay queued but can still be read from memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(store.queueLength(), 3u);
    EXPECT_EQ(get("c1", "", "2"), "2");
    folder_.clearJournal();
    down(false);
    ASSERT_TRUE(waitForEmptyQueue());
    // Once the database is back, the rows are inserted in the order they were set.
    EXPECT_EQ(insertedRows("\"CD_c1\""),
              (std::vector<std::string>{"('1','1')", "('2','2')", "('3','3')"}));
}

TEST_F(DbStoreTest, ChangeTheDatabaseRefusesIsDroppedAndTheNextOneWritten) {
    // The driver refuses any statement that names bad. That change is dropped with an error in the
    // log, and the writer moves on to good.
    clientStateDbClass& store = open("refuse bad\n");
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "", isNew, -1), 1);
    ASSERT_EQ(store.setVar("c1", "", "bad", "v"), 1);
    ASSERT_EQ(store.setVar("c1", "", "good", "v"), 1);
    ASSERT_TRUE(waitForEmptyQueue());
    EXPECT_TRUE(ran("INSERT INTO \"CD_c1\" VALUES('good','v')"));
    EXPECT_NE(logText().find("Error: dropped client variable change \"CD_c1\" bad"),
              std::string::npos)
        << logText();
    // The count query for bad is run ten times in all before the change is dropped.
    size_t attempts = 0;
    for (const std::string& sql : executed())
        attempts += sql == "SELECT COUNT(*) FROM \"CD_c1\" WHERE VarName='bad'";
    // Each attempt is retried once on a fresh connection.
    EXPECT_EQ(attempts, 10u);
}

TEST_F(DbStoreTest, PurgeDropsExpiredSessionsAndClientsLeftWithout) {
    clientStateDbClass& store = open();
    int isNew = 0;
    // s1 expires after 60 seconds and s2 after 6000.
    ASSERT_EQ(store.touchReg("c1", "s1", isNew, 60), 1);
    ASSERT_EQ(store.touchReg("c1", "s2", isNew, 6000), 1);
    ASSERT_EQ(store.touchReg("c2", "", isNew, -1), 1);  // never had a session
    ASSERT_TRUE(waitForEmptyQueue());
    folder_.clearJournal();
    // After 120 seconds, cleanup removes s1's map row and table but keeps c1, which still has s2,
    // and drops c2 with its map row and table.
    testNow += 120;
    store.cleanup();
    EXPECT_TRUE(ran("DELETE FROM \"CM_c1\" WHERE SessionName='s1'"));
    EXPECT_TRUE(ran("DROP TABLE \"SD_c1_s1\""));
    EXPECT_FALSE(ran("DROP TABLE \"SD_c1_s2\""));
    EXPECT_TRUE(store.hasClientInMemory("c1"));
    EXPECT_TRUE(ran("DELETE FROM UID_ClientTable_Map WHERE UID='c2'"));
    EXPECT_TRUE(ran("DROP TABLE \"CD_c2\""));
    EXPECT_FALSE(store.hasClientInMemory("c2"));
    // After another 6000 seconds, s2 goes too, and so do c1's session map table and c1 itself.
    testNow += 6000;
    store.cleanup();
    EXPECT_TRUE(ran("DROP TABLE \"SD_c1_s2\""));
    EXPECT_TRUE(ran("DROP TABLE \"CM_c1\""));
    EXPECT_FALSE(store.hasClientInMemory("c1"));
}

TEST_F(DbStoreTest, StopClosesBothConnectionsOrCountsWhatIsLost) {
    clientStateDbClass& store = open();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "", isNew, -1), 1);
    ASSERT_TRUE(waitForEmptyQueue());
    folder_.clearJournal();
    // A clean stop frees two connections and logs no warning.
    EXPECT_EQ(store.shutdown(), 1);
    EXPECT_EQ(folder_.journal("FreeConnect").size(), 2u);
    EXPECT_EQ(logText().find("Warning"), std::string::npos);

    clientStateDbClass& other = open();
    ASSERT_EQ(other.touchReg("c1", "", isNew, -1), 1);
    ASSERT_TRUE(waitForEmptyQueue());
    down(true);
    for (const char* name : {"a", "b", "c"})
        other.setVar("c1", "", name, "v");
    // With the database down and three changes queued, shutdown gives up after the set number of
    // checks, still returns 1, and warns how many changes were lost.
    clientStateDbClass::waits.stopChecks = 3;
    EXPECT_EQ(other.shutdown(), 1);
    EXPECT_NE(logText().find("Warning: Shutting down Zarvel server lost about 3 client "
                             "variable's changes"),
              std::string::npos)
        << logText();
}

TEST_F(DbStoreTest, RefreshWaitsForTheQueueThenRereads) {
    clientStateDbClass& store = open();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "", isNew, -1), 1);
    ASSERT_TRUE(waitForEmptyQueue());
    down(true);
    for (int i = 0; i < 10; ++i)
        store.setVar("c1", "", std::to_string(i).c_str(), "v");
    // Ten changes wait while the database is down, and this thread brings it back after 100 ms.
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        down(false);
    });
    folder_.clearJournal();
    // refreshVars returns only once the queue is empty, then re-reads the client's table. The
    // fixture leaves that table empty, so a value set earlier is gone from memory.
    EXPECT_EQ(store.refreshVars("c1", nullptr), 1);
    later.join();
    EXPECT_EQ(store.queueLength(), 0u);
    std::vector<std::string> sql = executed();
    ASSERT_FALSE(sql.empty());
    EXPECT_EQ(sql.back(), "SELECT VarName,VarValue FROM \"CD_c1\"");
    EXPECT_EQ(get("c1", "", "3"), "(none)") << "re-read from the (empty) fake table";
}

TEST_F(DbStoreTest, NewClientIdsAreDistinctAndNotStored) {
    clientStateDbClass& store = open();
    ASSERT_EQ(store.initialize(), 1);
    std::set<std::string> ids;
    // A thousand new ids, each twelve digits long and all distinct.
    for (int i = 0; i < 1000; ++i) {
        vxstring id;
        ASSERT_EQ(store.newClientId(id), 1);
        std::string text = static_cast<const char*>(id);
        ASSERT_EQ(text.size(), 12u);
        ASSERT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
        ids.insert(text);
    }
    EXPECT_EQ(ids.size(), 1000u);
    // The journal count is the lookups for the ids plus two statements run by initialize, and none
    // of them stores an id.
    EXPECT_EQ(folder_.journal("ExecuteSQL").size(), 1000u + 2u) << "one key lookup per id";
}

}  // namespace

}  // namespace client_db_store_test
