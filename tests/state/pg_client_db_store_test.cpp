// The client-state store in database tables on a real PostgreSQL server
// with zarv_pgsql: the schema at start, variables surviving a restart,
// writes into tables dropped meanwhile, re-reading outside changes, and the
// writer's batches: a burst stored as the last value of each row in one
// transaction, a change the database refuses, and the orderly stop.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/client_state_db_store.h"
#include "tests/state/state_kit.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_waits.h"

namespace {

// A connection of the test's own holding a table locked until released, so
// that the writer waits on that table while the test queues more changes.
class TableLock {
public:
    TableLock(const zarvtest::PgServer& pg, const std::string& table)
        : connection_(PQconnectdb(pg.conninfo().c_str())) {
        held_ = PQstatus(connection_) == CONNECTION_OK && run("BEGIN") &&
                run("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
    }
    ~TableLock() {
        release();
        PQfinish(connection_);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    bool held() const { return held_; }
    void release() {
        if (held_)
            run("COMMIT");
        held_ = false;
    }

private:
    bool run(const std::string& sql) {
        PGresult* result = PQexec(connection_, sql.c_str());
        bool done = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        return done;
    }

    PGconn* connection_;
    bool held_ = false;
};

class PgDbStoreTest : public statekit::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(createProcessLocks());
        std::string why;
        pg_ = zarvtest::pgServer(&why);
        ASSERT_NE(pg_, nullptr) << why;
        savedMap_ = clientStateSettings.MapNameToDir;
        clientStateSettings.MapNameToDir = 1;
        clientStateDbClass::waits.writerRetryMs = 10;
        clientStateDbClass::waits.refreshPauseMs = 10;
        clientStateDbClass::waits.stopPauseMs = 10;
        // Each test starts from an empty database.
        sql("DO $$ DECLARE r record; BEGIN FOR r IN SELECT tablename FROM pg_tables WHERE "
            "schemaname = 'public' LOOP EXECUTE 'DROP TABLE ' || quote_ident(r.tablename) || "
            "' CASCADE'; END LOOP; END $$");
    }
    void TearDown() override {
        store_.reset();
        clientStateSettings.MapNameToDir = savedMap_;
        clientStateDbClass::waits = ClientDbWaits{};
        TempDirTest::TearDown();
    }
    std::string sql(const std::string& text) {
        bool ok = false;
        std::string out = zarvtest::pgRun(*pg_, text, &ok);
        EXPECT_TRUE(ok) << text << ": " << out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    clientStateDbClass& start() {
        store_.reset();
        store_ = std::make_unique<clientStateDbClass>();
        std::string driver = zarvtest::binDir() + "/../lib/zarv_pgsql.so";
        store_->setDataSource(driver.c_str(), "", "cv", pg_->user.c_str(), pg_->password.c_str(),
                              pg_->database.c_str(), pg_->host.c_str(), pg_->port);
        EXPECT_EQ(store_->initialize(), 1) << logText();
        return *store_;
    }
    bool drained() {
        for (int i = 0; i < 500; ++i) {
            if (store_->queueLength() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The variables of a table other than the three special rows, as
    // "name=value" joined by "," in byte order of the names.
    std::string variables(const std::string& table) {
        return sql(
            "SELECT string_agg(VarName || '=' || VarValue, ',' ORDER BY VarName "
            "COLLATE \"C\") FROM " +
            table + " WHERE VarName NOT IN ('__TIMEOUT','HITCOUNT','__ACCESSTIME')");
    }
    std::string get(const char* client, const char* session, const char* name) {
        vxstring out;
        if (!store_->getVar(client, session, name, out))
            return "(none)";
        return static_cast<const char*>(out);
    }

    const zarvtest::PgServer* pg_ = nullptr;
    std::unique_ptr<clientStateDbClass> store_;
    int savedMap_ = 0;
};

TEST_F(PgDbStoreTest, SchemaIsCreatedOnceAndNumericIdsContinue) {
    clientStateSettings.MapNameToDir = 0;
    clientStateDbClass& store = start();
    EXPECT_NE(logText().find("Check the database schema for Client Variables"), std::string::npos);
    EXPECT_NE(logText().find("Finish checking the database schema for Client Variables"),
              std::string::npos);
    EXPECT_EQ(sql("SELECT to_regclass('UID_ClientTable_Map') IS NOT NULL"), "t");
    int isNew = 0;
    for (int i = 1; i <= 11; ++i)
        ASSERT_EQ(store.touchReg(("c" + std::to_string(i)).c_str(), "", isNew, -1), 1);
    EXPECT_EQ(sql("SELECT to_regclass('\"CD_11\"') IS NOT NULL"), "t");
    ASSERT_TRUE(drained());

    clientStateDbClass& again = start();
    ASSERT_EQ(again.touchReg("c12", "", isNew, -1), 1);
    EXPECT_EQ(sql("SELECT ClientID, DirectNameMap FROM UID_ClientTable_Map WHERE UID='c12'"),
              "12|0");
}

TEST_F(PgDbStoreTest, VariablesSurviveARestart) {
    clientStateDbClass& store = start();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("000000000007", "cart", isNew, 600), 1);
    EXPECT_EQ(sql("SELECT ClientID, DirectNameMap FROM UID_ClientTable_Map"), "000000000007|1");
    ASSERT_EQ(store.setVar("000000000007", "", "x", "O'Brien"), 1);
    ASSERT_EQ(store.setVar("000000000007", "cart", "item", "<b>"), 1);
    ASSERT_TRUE(drained());
    EXPECT_EQ(sql("SELECT VarValue FROM \"CD_000000000007\" WHERE VarName='x'"), "O'Brien");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM \"CD_000000000007\" WHERE VarName IN "
                  "('HITCOUNT','__ACCESSTIME','__TIMEOUT','x')"),
              "4");
    EXPECT_EQ(sql("SELECT SessionID, DirectNameMap FROM \"CM_000000000007\""), "cart|1");
    store.shutdown();

    clientStateDbClass& again = start();
    ASSERT_EQ(again.touchReg("000000000007", "cart", isNew, 600), 1);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(get("000000000007", "", "x"), "O'Brien");
    EXPECT_EQ(get("000000000007", "cart", "item"), "<b>");
    EXPECT_EQ(logText().find("O'Brien"), std::string::npos);
}

TEST_F(PgDbStoreTest, ChangeForADroppedTableCountsAsWritten) {
    clientStateDbClass& store = start();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "s1", isNew, 600), 1);
    ASSERT_TRUE(drained());
    sql("DROP TABLE \"SD_c1_s1\"");
    ASSERT_EQ(store.setVar("c1", "s1", "x", "1"), 1);
    ASSERT_EQ(store.setVar("c1", "", "y", "2"), 1);
    ASSERT_TRUE(drained());
    EXPECT_EQ(sql("SELECT VarValue FROM \"CD_c1\" WHERE VarName='y'"), "2");
    EXPECT_EQ(logText().find("dropped client variable change"), std::string::npos) << logText();
}

TEST_F(PgDbStoreTest, RefreshSeesAnOutsideUpdate) {
    clientStateDbClass& store = start();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "", isNew, -1), 1);
    ASSERT_EQ(store.setVar("c1", "", "x", "old"), 1);
    ASSERT_TRUE(drained());
    sql("UPDATE \"CD_c1\" SET VarValue='new' WHERE VarName='x'");
    EXPECT_EQ(get("c1", "", "x"), "old");
    EXPECT_EQ(store.refreshVars("c1", ""), 1);
    EXPECT_EQ(get("c1", "", "x"), "new");
}

// Changes queued while the writer is held up go into its next batch, which
// leaves each row with its last change (a delete after a set stays a delete,
// a set after a delete a set) in one transaction, and drops the changes of a
// table that went meanwhile without holding back the rest.
TEST_F(PgDbStoreTest, BurstIsStoredAsTheLastChangeOfEachRowInOneTransaction) {
    clientStateDbClass& store = start();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "", isNew, -1), 1);
    ASSERT_EQ(store.touchReg("c2", "s1", isNew, 600), 1);
    ASSERT_EQ(store.touchReg("c2", "s2", isNew, 600), 1);
    ASSERT_EQ(store.setVar("c1", "", "stored", "before"), 1);
    ASSERT_EQ(store.setVar("c1", "", "kept", "before"), 1);
    ASSERT_TRUE(drained());
    sql("DROP TABLE \"SD_c2_s2\"");  // the session went behind the store's back
    // Every row the writer touches from here on is logged with its
    // transaction.
    sql("CREATE TABLE writes_log(tx bigint)");
    sql("CREATE OR REPLACE FUNCTION log_write() RETURNS trigger AS $$ BEGIN INSERT INTO "
        "writes_log VALUES (txid_current()); RETURN NULL; END $$ LANGUAGE plpgsql");
    for (const char* table : {"\"CD_c1\"", "\"SD_c2_s1\""})
        sql(std::string("CREATE TRIGGER log_write AFTER INSERT OR UPDATE OR DELETE ON ") + table +
            " FOR EACH ROW EXECUTE PROCEDURE log_write()");

    TableLock lock(*pg_, "\"CD_c1\"");
    ASSERT_TRUE(lock.held());
    ASSERT_EQ(store.setVar("c1", "", "first", "1"), 1);
    ASSERT_TRUE(zarvtest::eventually([&] {
        return sql("SELECT count(*) FROM pg_locks WHERE NOT granted AND "
                   "relation = '\"CD_c1\"'::regclass") != "0";
    }));
    // The writer waits on the lock with "first": all that follows is queued
    // behind it.
    struct Change {
        const char* client;
        const char* session;
        std::string name;
        const char* value;  // null: delete
    };
    std::vector<Change> burst = {
        {"c1", "", "setThenDelete", "1"},
        {"c1", "", "setThenDelete", nullptr},
        {"c1", "", "deleteThenSet", nullptr},
        {"c1", "", "deleteThenSet", "2"},
        {"c1", "", "setTwice", "1"},
        {"c1", "", "setTwice", "2"},
        {"c1", "", "setDeleteSet", "1"},
        {"c1", "", "setDeleteSet", nullptr},
        {"c1", "", "setDeleteSet", "3"},
        {"c1", "", "stored", nullptr},
        {"c1", "", "kept", "after"},
        {"c1", "", "O'Brien", "it's"},
        {"c1", "", "x'); DROP TABLE \"CD_c1\"; --", "y"},
        {"c2", "s2", "gone", "1"},
    };
    for (int i = 0; i < 1000; ++i)
        burst.push_back({"c2", "s1", "v" + std::to_string(i % 10), nullptr});
    std::vector<std::string> values;
    for (int i = 0; i < 1000; ++i)
        values.push_back(std::to_string(i));
    for (int i = 0; i < 1000; ++i)
        burst[14 + i].value = values[i].c_str();
    for (const Change& change : burst) {
        if (change.value != nullptr)
            ASSERT_EQ(
                store.setVar(change.client, change.session, change.name.c_str(), change.value), 1);
        else
            ASSERT_EQ(store.deleteVar(change.client, change.session, change.name.c_str()), 1);
    }
    lock.release();
    ASSERT_TRUE(zarvtest::eventually([&] { return store.queueLength() == 0; }));

    EXPECT_EQ(variables("\"CD_c1\""),
              "O'Brien=it's,deleteThenSet=2,first=1,kept=after,setDeleteSet=3,setTwice=2,"
              "x'); DROP TABLE \"CD_c1\"; --=y");
    EXPECT_EQ(variables("\"SD_c2_s1\""),
              "v0=990,v1=991,v2=992,v3=993,v4=994,v5=995,v6=996,"
              "v7=997,v8=998,v9=999");
    // "first" alone, then the whole burst.
    EXPECT_LE(std::stoi(sql("SELECT count(DISTINCT tx) FROM writes_log")), 2);
    EXPECT_EQ(logText().find("dropped client variable change"), std::string::npos) << logText();
}

// A change the database refuses makes the writer write its batch one change
// at a time: that change is dropped after its attempts, with a log line,
// and every other change of the batch is stored.
TEST_F(PgDbStoreTest, ChangeTheDatabaseRefusesGoesAloneAndTheRestIsStored) {
    clientStateDbClass& store = start();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("c1", "", isNew, -1), 1);
    ASSERT_TRUE(drained());
    const std::string tooLong(300, 'n');  // VarName holds 255 characters
    ASSERT_EQ(store.setVar("c1", "", "a", "1"), 1);
    ASSERT_EQ(store.setVar("c1", "", tooLong.c_str(), "1"), 1);
    ASSERT_EQ(store.setVar("c1", "", "b", "2"), 1);
    ASSERT_TRUE(zarvtest::eventually([&] { return store.queueLength() == 0; }));
    EXPECT_EQ(variables("\"CD_c1\""), "a=1,b=2");
    EXPECT_NE(logText().find("Error: dropped client variable change \"CD_c1\" " + tooLong),
              std::string::npos)
        << logText();
}

// The orderly stop writes everything still queued before it closes the
// connections.
TEST_F(PgDbStoreTest, OrderlyStopStoresEverythingQueued) {
    clientStateDbClass::waits.stopPauseMs = 1000;  // the stop may wait its full time
    clientStateDbClass& store = start();
    int isNew = 0;
    for (int c = 0; c < 20; ++c) {
        std::string client = "c" + std::to_string(c);
        ASSERT_EQ(store.touchReg(client.c_str(), "", isNew, -1), 1);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(store.setVar(client.c_str(), "", ("v" + std::to_string(i % 10)).c_str(),
                                   std::to_string(i).c_str()),
                      1);
    }
    EXPECT_EQ(store.shutdown(), 1);
    EXPECT_EQ(store.queueLength(), 0u);
    EXPECT_EQ(logText().find("lost about"), std::string::npos) << logText();
    for (int c = 0; c < 20; ++c)
        EXPECT_EQ(variables("\"CD_c" + std::to_string(c) + "\""),
                  "v0=90,v1=91,v2=92,v3=93,v4=94,v5=95,v6=96,v7=97,v8=98,v9=99")
            << c;
}

}  // namespace
