// Datasources and their pools: the connection pass, the lease with its
// lookup, rights and password check, waiting and extra connections, and the
// reload that drops a datasource.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/core/base/log.h"
#include "server/core/busy_count.h"
#include "server/core/reload.h"
#include "server/wiring/server_wiring.h"
#include "tests/data/data_kit.h"
#include "server/core/config_lifecycle.h"
#include "server/core/settings/database_settings.h"

namespace pool_test {

namespace {

using data_kit::DataTest;
using data_kit::StatementGate;

// Fixture that adds the statement gate to DataTest. installGate routes a fake driver variant
// through the gate, and TearDown calls install with false for that same variant, so the next test
// gets the driver without the gate.
class PoolTest : public DataTest {
protected:
    // The gate is one shared instance, so SetUp resets it after the base setup; otherwise arrival
    // counts and the released state left by an earlier test would carry into this one.
    void SetUp() override {
        DataTest::SetUp();
        StatementGate::instance().reset();
    }
    void TearDown() override {
        // Undo the install only when installGate ran in this test. gateVariant_ names the driver
        // path to revert, because a test may have gated the single-connection variant instead of
        // the default one.
        if (gateInstalled_)
            StatementGate::install(fakedb::driverPath(gateVariant_), false);
        DataTest::TearDown();
    }
    void installGate(const std::string& variant = "zarv_fakedb") {
        gateVariant_ = variant;
        StatementGate::install(fakedb::driverPath(variant), true);
        gateInstalled_ = true;
    }
    // Runs "hold" on datasource `name` in a request of its own; counts
    // successes.
    std::thread holdingRequest(const char* name, std::atomic<int>& done) {
        // The thread captures name as a raw pointer and done by reference, so the caller must keep
        // both alive until it joins the thread. The release runs whether or not the acquire and
        // the statement succeeded. With the gate installed, the "hold" statement blocks in the
        // gate until release(), which keeps the connection leased during that time.
        return std::thread([this, name, &done] {
            auto context = newRoot();
            DbLease lease;
            if (acquireDbLease(context.get(), name, nullptr, 0, nullptr, lease) &&
                directExecuteSql(context.get(), lease, "hold"))
                ++done;
            releaseDbLease(context.get(), lease);
        });
    }
    bool gateInstalled_ = false;
    std::string gateVariant_;
};

// The "accept 1" fixture and three preconnections make the second connect fail with the refusal
// text. The pass must stop there, leaving a pool of one and freeing only the refused handle.
TEST_F(PoolTest, ConnectionPassLogsEachDataSourceAndCutsThePoolAtTheFirstRefusal) {
    DataSource* ds = addDataSource("f", "accept 1\n");
    ds->preConnections = 3;
    // The level is set to 0 first, so the check after the pass shows that the pass puts back the
    // level it found while still writing its connection report.
    setLogLevel(0);
    connectAllDataSources();
    EXPECT_EQ(currentLogLevel(), 0) << "the pass restores the level";
    std::string log = logText();
    EXPECT_NE(log.find("ODBC ("), std::string::npos);
    EXPECT_NE(log.find("DATASOURCE CONNECTION LOG:"), std::string::npos);
    EXPECT_NE(log.find("Info:  Connecting with Datasource f succeeded"), std::string::npos);
    EXPECT_NE(log.find("Info:  Connecting with Datasource f failed. "
                       "connection refused by the fake database"),
              std::string::npos)
        << log;
    // A second search for "succeeded", started just past the first hit, must come back empty. This
    // proves the log has exactly one success line, so no connect was tried after the refusal.
    EXPECT_EQ(log.find("succeeded", log.find("succeeded") + 1), std::string::npos)
        << "one success line";
    EXPECT_NE(log.find("Zarvel Server Initialization Finished"), std::string::npos);
    EXPECT_EQ(data_kit::poolSize(*ds), 1);
    EXPECT_EQ(fake_.journal("FreeConnect").size(), 1u) << "the refused handle is freed";
}

// a and b load the same driver path and end up sharing one driver object. The single-connection
// variant reports multiConnection 0, which cuts its requested five preconnections down to one
// pooled connection.
TEST_F(PoolTest, TwoDataSourcesOfOneDriverShareItAndASingleConnectionDriverKeepsOne) {
    DataSource* a = addDataSource("a", "");
    DataSource* b = addDataSource("b", "");
    DataSource* single = addDataSource("s", "", "zarv_fakedb_single");
    single->preConnections = 5;
    connectAllDataSources();
    EXPECT_EQ(a->driver, b->driver);
    EXPECT_EQ(a->multiConnection, 1);
    EXPECT_EQ(single->multiConnection, 0);
    EXPECT_EQ(single->preConnections, 1);
    EXPECT_EQ(data_kit::poolSize(*single), 1);
}

// An unknown name fails the lease with 10020 and records the name. With errorsSuppressed set, the
// refusal goes into the page text and into level-2 log lines instead.
TEST_F(PoolTest, UnknownNamesAreRefusedAndLogged) {
    auto context = newRoot();
    DbLease lease;
    EXPECT_EQ(acquireDbLease(context.get(), "nope", nullptr, 0, nullptr, lease), 0);
    EXPECT_EQ(errorCode(*context), "10020");
    EXPECT_EQ(errorField(*context, "DATASOURCENAME"), "nope");
    setLogLevel(2);
    auto quiet = newRoot();
    quiet->errorsSuppressed = 1;
    EXPECT_EQ(acquireDbLease(quiet.get(), "nope", nullptr, 0, nullptr, lease), 0);
    EXPECT_EQ(pageOf(*quiet).page, "Do not have the access permission<BR>");
    EXPECT_NE(logText().find("Info: You do not have the right to access the datasource: nope"),
              std::string::npos);
    // Beside the rights message, a line that says the name is unknown.
    EXPECT_NE(logText().find("Info: Unknown datasource: nope (neither an [ODBC] SQLDataSourceN key "
                             "of zarvsvr.conf nor a kelDbSet of the page defines it)"),
              std::string::npos)
        << logText();
    // At level 3 the level-2 unknown-datasource line is not written, so a lease for "other" leaves
    // no trace in the log.
    setLogLevel(3);
    auto unlogged = newRoot();
    acquireDbLease(unlogged.get(), "other", nullptr, 0, nullptr, lease);
    EXPECT_EQ(logText().find("datasource: other"), std::string::npos) << "a level-2 line";
}

// The statement kind, from 0 to 4, picks one right: select, insert, update, delete or procedure.
// Each refusal has its own code, from 10410 up to 10450. Each right is turned back on after its
// case, so only one is off at a time.
TEST_F(PoolTest, RightsAndTheDsnPasswordAreChecked) {
    DataSource* ds = addDataSource("f", "");
    connectAllDataSources();
    const char* refusals[] = {"10410", "10420", "10430", "10440", "10450"};
    int* rights[] = {&ds->allowSelect, &ds->allowInsert, &ds->allowUpdate, &ds->allowDelete,
                     &ds->allowProcedure};
    for (int kind = 0; kind < 5; ++kind) {
        *rights[kind] = 0;
        auto context = newRoot();
        DbLease lease;
        EXPECT_EQ(acquireDbLease(context.get(), "f", nullptr, kind, nullptr, lease), 0);
        EXPECT_EQ(errorCode(*context), refusals[kind]);
        *rights[kind] = 1;
    }
    ds->dsnPassword = "Secret";
    // The password check ignores case ("secret" passes) but not length ("Secrets" fails). A null
    // or empty password fails with 10460. On success the DSN's user name is copied into the
    // caller's 129-byte buffer.
    struct Case {
        const char* given;
        bool passes;
    } cases[] = {
        {"Secret", true}, {"secret", true}, {"Secrets", false}, {nullptr, false}, {"", false}};
    for (const Case& c : cases) {
        auto context = newRoot();
        DbLease lease;
        char user[129] = "";
        EXPECT_EQ(acquireDbLease(context.get(), "f", c.given, 0, user, lease), c.passes ? 1 : 0)
            << (c.given ? c.given : "(none)");
        if (c.passes) {
            EXPECT_STREQ(user, "user");
            releaseDbLease(context.get(), lease);
        } else {
            EXPECT_EQ(errorCode(*context), "10460");
        }
    }
}

TEST_F(PoolTest, NamesIgnoreCaseAndThePagesOwnDataSourceComesFirst) {
    addDataSource("Orders", "");
    connectAllDataSources();
    auto context = newRoot();
    DbLease lease;
    ASSERT_EQ(acquireDbLease(context.get(), "ORDERS", nullptr, 0, nullptr, lease), 1);
    EXPECT_EQ(context->currentConnection, lease.connection);
    releaseDbLease(context.get(), lease);

    // A page datasource of the same name, without a driver (kind 0): found
    // first, and its lease answers 0 without an error.
    context->pageDataSources = new DataSourceMap;
    DataSourceRecord page = makeDataSource("orders");
    page->hold = 1;
    context->pageDataSources->emplace("orders", std::move(page));
    EXPECT_EQ(acquireDbLease(context.get(), "Orders", nullptr, 0, nullptr, lease), 0);
    // "<absent>" means no error was recorded: the driverless page entry refuses the lease without
    // raising anything.
    EXPECT_EQ(errorCode(*context), "<absent>");
    // Of kind 4 it has no driver to open a connection with: 10020.
    context->pageDataSources->at("orders")->kind = 4;
    EXPECT_EQ(acquireDbLease(context.get(), "Orders", nullptr, 0, nullptr, lease), 0);
    EXPECT_EQ(errorCode(*context), "10020");
    freePageDataSources(context.get());
    EXPECT_EQ(context->pageDataSources, nullptr);
}

// The pool holds two connections and extra connections are allowed. The third concurrent request
// opens one new connection, which grows the pool to 3. After its statement that connection is
// freed, and the pool shrinks back to 2.
TEST_F(PoolTest, AThirdRequestGetsAnExtraConnectionClosedAfterItsStatement) {
    DataSource* ds = addDataSource("f", "");
    ds->preConnections = 2;
    connectAllDataSources();
    installGate();
    databaseSettings.MakeNewDbConnectionWhenUsedUp = 1;
    // The journal is cleared after the connection pass, so the Connect and FreeConnect counts
    // below cover only the extra connection.
    fake_.clearJournal();
    std::atomic<int> done{0};
    std::vector<std::thread> requests;
    for (int i = 0; i < 3; ++i)
        requests.push_back(holdingRequest("f", done));
    StatementGate::instance().waitArrived(3);  // all three hold a connection at once
    EXPECT_EQ(fake_.journal("Connect ").size(), 1u) << "one extra connection";
    EXPECT_EQ(data_kit::poolSize(*ds), 3);
    StatementGate::instance().release();
    for (std::thread& t : requests)
        t.join();
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(fake_.journal("FreeConnect").size(), 1u);
    EXPECT_EQ(data_kit::poolSize(*ds), 2);
}

TEST_F(PoolTest, WithoutExtraConnectionsTheThirdRequestWaits) {
    DataSource* ds = addDataSource("f", "");
    ds->preConnections = 2;
    connectAllDataSources();
    installGate();
    databaseSettings.MakeNewDbConnectionWhenUsedUp = 0;
    fake_.clearJournal();
    std::atomic<int> done{0};
    std::vector<std::thread> requests;
    for (int i = 0; i < 2; ++i)
        requests.push_back(holdingRequest("f", done));
    StatementGate::instance().waitArrived(2);
    // The third request starts only after the first two have reached the gate, so it finds every
    // pooled connection already leased.
    requests.push_back(holdingRequest("f", done));
    // The test spins until the datasource shows a waiter before it opens the gate. If the gate
    // opened earlier, the third request could take a freed connection without ever waiting, and
    // the busy line would be missing from the log.
    while (!data_kit::isWaitedFor(*ds))
        std::this_thread::yield();
    StatementGate::instance().release();
    for (std::thread& t : requests)
        t.join();
    EXPECT_EQ(done.load(), 3);
    EXPECT_TRUE(fake_.journal("Connect ").empty());
    std::string log = logText();
    EXPECT_NE(log.find("NativeDB ("), std::string::npos);
    EXPECT_NE(log.find("Database connection busy, Wait for available one"), std::string::npos);
}

TEST_F(PoolTest, ASingleConnectionDriverMakesTheSecondRequestWait) {
    DataSource* ds = addDataSource("f", "", "zarv_fakedb_single");
    ds->preConnections = 5;
    connectAllDataSources();
    installGate("zarv_fakedb_single");
    databaseSettings.MakeNewDbConnectionWhenUsedUp = 1;
    std::atomic<int> done{0};
    std::vector<std::thread> requests;
    requests.push_back(holdingRequest("f", done));
    StatementGate::instance().waitArrived(1);
    requests.push_back(holdingRequest("f", done));
    while (!data_kit::isWaitedFor(*ds))
        std::this_thread::yield();
    StatementGate::instance().release();
    for (std::thread& t : requests)
        t.join();
    EXPECT_EQ(done.load(), 2);
    // The journal was not cleared here, so the one Connect is the connection pass itself. The
    // second request waited even though extra connections were enabled.
    EXPECT_EQ(fake_.journal("Connect ").size(), 1u) << "never an extra connection";
}

// b's only connection stays held behind the gate. A transaction that already leased a then waits
// at most 100 ms for b, then fails with 10020 and names b.
TEST_F(PoolTest, ATransactionWaitingForAnotherDataSourceGivesUp) {
    addDataSource("a", "");
    addDataSource("b", "", "zarv_fakedb_single");
    connectAllDataSources();
    installGate("zarv_fakedb_single");
    poolLimits.transactionWaitMilliseconds = 100;
    std::atomic<int> done{0};
    std::thread other = holdingRequest("b", done);  // holds b's only connection
    StatementGate::instance().waitArrived(1);

    auto context = newRoot();
    context->transactionOwner = context.get();
    DbLease a;
    ASSERT_EQ(acquireDbLease(context.get(), "a", nullptr, 0, nullptr, a), 1);
    DbLease b;
    EXPECT_EQ(acquireDbLease(context.get(), "b", nullptr, 0, nullptr, b), 0);
    EXPECT_EQ(errorCode(*context), "10020");
    EXPECT_EQ(errorField(*context, "DATASOURCENAME"), "b");
    // Ending with rollback gives a's connection back before the gate opens, so the holding thread
    // can finish and be joined.
    endTransaction(context.get(), 1, nullptr);
    context->transactionOwner = nullptr;
    StatementGate::instance().release();
    other.join();
    EXPECT_EQ(done.load(), 1);
}

TEST_F(PoolTest, AReloadConnectsNewDataSourcesAndFreesDroppedOnesAtTheirLastRelease) {
    std::string driver = fakedb::driverPath();
    std::string one = fake_.fixture("one.fx", "");
    std::string two = fake_.fixture("two.fx", "");
    std::string three = fake_.fixture("three.fx", "");
    std::string config = dir_ + "/zarvsvr.conf";
    // The test saves the global config path here and restores it before the reload assertions, so
    // a failing ASSERT cannot leave later tests reading this test's file.
    std::string savedConfigPath = configFilePath;
    configFilePath = config;
    auto datasource = [&](int n, const char* name, const std::string& fixture) {
        std::string k = std::to_string(n);
        return "SQLDataSource" + k + "=" + name + "\nDriverDll" + k + "=" + driver + "\nDataBase" +
               k + "=" + fixture + "\n";
    };
    // Loading and reloading write their reports into the log folder: the
    // test's own, not the working one.
    const std::string logFolder = "[Log]\nLogFilePath=" + dir_ + "\n";
    runtime_kit::writeFile(
        config, "[ODBC]\n" + datasource(1, "one", one) + datasource(2, "two", two) + logFolder);
    {
        // Loading happens under configMutex with configurationReady cleared, the same state a
        // reload runs in.
        std::lock_guard<ProcessMutex> hold(configMutex);
        configurationReady = false;
        loadServerConfig(false);
        configurationReady = true;
    }
    connectAllDataSources();
    auto context = newRoot();
    DbLease leased;
    ASSERT_EQ(acquireDbLease(context.get(), "two", nullptr, 0, nullptr, leased), 1);
    fake_.clearJournal();

    // "one" goes idle, "two" is leased, "three" is new.
    runtime_kit::writeFile(config, "[ODBC]\n" + datasource(1, "three", three) + logFolder);
    // The subsystems are wired before the reload. The reload then has to connect "three", drop
    // "one" and "two", free the idle "one" at once, and keep the leased "two" until its release.
    connectCoreToSubsystems();
    incBusyCount();  // the asking request
    reloadWhenIdle(1);
    decBusyCount();
    // The log path and config path are put back before any ASSERT can return early from the test.
    setLogFilePath("");
    configFilePath = savedConfigPath;
    EXPECT_EQ(databaseSettings.dataSources.size(), 1u);
    std::vector<std::string> connects = fake_.journal("Connect ");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_NE(connects[0].find(three), std::string::npos);
    EXPECT_EQ(fake_.journal("FreeConnect").size(), 1u) << "only the idle datasource's connection";
    ASSERT_EQ(directExecuteSql(context.get(), leased, "still usable"), 1);
    releaseDbLease(context.get(), leased);
    EXPECT_EQ(fake_.journal("FreeConnect").size(), 2u) << "the leased one at its release";
}

}  // namespace

}  // namespace pool_test
