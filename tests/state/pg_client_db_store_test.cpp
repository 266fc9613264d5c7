// The client-state store in database tables on a real PostgreSQL server
// with zarv_pgsql: the schema at start, variables surviving a restart,
// writes into tables dropped meanwhile, and re-reading outside changes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/core/process_locks.h"
#include "server/core/server_config.h"
#include "server/data/client_state_db_store.h"
#include "tests/state/state_kit.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

namespace {

class PgDbStoreTest : public statekit::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_TRUE(createProcessLocks());
        std::string why;
        pg_ = zarvtest::pgServer(&why);
        ASSERT_NE(pg_, nullptr) << why;
        savedMap_ = serverConfig.MapNameToDir;
        serverConfig.MapNameToDir = 1;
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
        serverConfig.MapNameToDir = savedMap_;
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

TEST_F(PgDbStoreTest, SchemaIsCreatedOnceAndNumericIdsContinue)
{
    serverConfig.MapNameToDir = 0;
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

TEST_F(PgDbStoreTest, VariablesSurviveARestart)
{
    clientStateDbClass& store = start();
    int isNew = 0;
    ASSERT_EQ(store.touchReg("000000000007", "cart", isNew, 600), 1);
    EXPECT_EQ(sql("SELECT ClientID, DirectNameMap FROM UID_ClientTable_Map"),
              "000000000007|1");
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

TEST_F(PgDbStoreTest, ChangeForADroppedTableCountsAsWritten)
{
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

TEST_F(PgDbStoreTest, RefreshSeesAnOutsideUpdate)
{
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

}  // namespace
