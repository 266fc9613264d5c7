// PostgreSQL through the gateway: a gateway child forked into a folder
// holding zarv_pgsql and zarv_generic, and datasources of the process that
// reach it as the server's own do ("Postgres95" without a driver library).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "dbgate/gateway_process.h"
#include "server/core/settings/database_settings.h"
#include "tests/data/data_kit.h"
#include "tests/data/gate_kit.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

namespace {

using data_kit::Query;
using data_kit::rowsText;

// Fixture comparing two datasources on the same test server. "pg" reaches it through a gateway
// child forked into a fresh temporary folder, and "direct" loads the pgsql driver library itself,
// so any difference in results comes from the path alone.
class PgGatewayTest : public data_kit::DataTest {
protected:
    void SetUp() override {
        std::string why;
        // pgServer returns null and fills why when no server can be had, and the ASSERT ends SetUp
        // before any folder or child exists.
        pg_ = zarvtest::pgServer(&why);
        ASSERT_NE(pg_, nullptr) << why;
        // The gateway's folder: its drivers, its socket, and the working
        // directory of this process (zarv_generic finds the socket there).
        char pattern[] = "/tmp/zarv-pg-gateway-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Each driver library is linked from the build's lib folder into the gateway's folder, and
        // a failed symlink stops SetUp before the fork.
        for (const char* name : {"zarv_pgsql.so", "zarv_generic.so"})
            ASSERT_EQ(symlink((zarvtest::binDir() + "/../lib/" + name).c_str(),
                              (folder_ + "/" + name).c_str()),
                      0);
        // The working directory is saved for TearDown and changed before fork, so the child starts
        // inside the folder it serves.
        ASSERT_NE(getcwd(savedDir_, sizeof savedDir_), nullptr);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        // The child, where fork returns 0, runs the gateway, while the parent keeps its positive
        // id for TearDown.
        gateway_ = fork();
        if (gateway_ == 0)
            runGatewayChild();
        ASSERT_GT(gateway_, 0);
        gate_kit::RawClient probe;
        // Polls the socket up to 500 times at 10 ms, about five seconds in all, and does not fail
        // on time-out, so a gateway that never comes shows up as a failed connection below.
        for (int i = 0; i < 500 && !probe.connectUnix(folder_ + "/zarvdbgate.sock"); ++i)
            usleep(10000);

        DataTest::SetUp();
        {
            // databaseSettings is process-wide, so both entries are edited only while configMutex
            // is held.
            std::lock_guard<ProcessMutex> hold(configMutex);
            for (const char* name : {"pg", "direct"}) {
                DataSource* ds = findOrAddDataSource(databaseSettings.dataSources, name);
                // Both entries get the same kind and server details, so they differ only in how
                // the driver is reached: "pg" by the Postgres95 type, "direct" by a driver file
                // path.
                ds->kind = 4;
                zarvtest::usePgServer(*ds, *pg_);
            }
            applyDataSourceType(*findOrAddDataSource(databaseSettings.dataSources, "pg"),
                                "Postgres95", false);
            findOrAddDataSource(databaseSettings.dataSources, "direct")->driverFile =
                zarvtest::binDir() + "/../lib/zarv_pgsql.so";
        }
        connectAllDataSources();
        context_ = newRoot();
    }
    // The context and base state go first, then the child is killed and reaped with waitpid so no
    // zombie is left, and only then is the directory restored and the folder, with its links and
    // socket, removed.
    void TearDown() override {
        context_.reset();
        DataTest::TearDown();
        if (gateway_ > 0) {
            kill(gateway_, SIGKILL);
            waitpid(gateway_, nullptr, 0);
        }
        EXPECT_EQ(chdir(savedDir_), 0);
        EXPECT_EQ(std::system(("rm -rf " + folder_).c_str()), 0);
    }
    // Counts through pgRun, a separate session from the handle under test, so an uncommitted
    // insert is not counted, and atoi gives 0 for text that is not a number.
    int rowCount(const std::string& table) {
        bool ok = false;
        std::string out = zarvtest::pgRun(*pg_, "SELECT count(*) FROM " + table, &ok);
        EXPECT_TRUE(ok) << out;
        return std::atoi(out.c_str());
    }

    const zarvtest::PgServer* pg_ = nullptr;
    std::string folder_;
    char savedDir_[PATH_MAX];
    // Stays 0 if fork never ran, and TearDown kills only positive ids, since kill treats 0 and -1
    // as process groups.
    pid_t gateway_ = 0;
    std::unique_ptr<CScriptContext> context_;
};

TEST_F(PgGatewayTest, QueriesReturnTheRowsOfTheDirectPath) {
    EXPECT_NE(logText().find("Info:  Connecting with Datasource pg succeeded"), std::string::npos)
        << logText();
    // One integer, a NULL in row 2, a 5000-character text and a decimal, run once through each
    // datasource.
    const char* sql =
        "SELECT g AS n, CASE WHEN g = 2 THEN NULL ELSE 'v' || g END AS v, "
        "repeat('x', 5000) AS long_text, g * 1.5 AS d FROM generate_series(1, 3) g ORDER BY g";
    Query viaGateway(newQuery(sql, -1, 1, "q", "pg"));
    Query direct(newQuery(sql, -1, 1, "q", "direct"));
    ASSERT_EQ(query(*context_, viaGateway.rs, "pg"), 1) << errorCode(*context_);
    ASSERT_EQ(query(*context_, direct.rs, "direct"), 1);
    // rowsText renders every row, so equal text means both paths returned the same values.
    EXPECT_EQ(rowsText(*viaGateway.rs), rowsText(*direct.rs));
    RowList& rows = viaGateway->rows();
    ASSERT_EQ(rows.rowCount, 3);
    // moveFirst then moveNext lands on the second row, g = 2, where cell 1 (v) is NULL and cell 2
    // is the long text.
    rows.moveFirst();
    rows.moveNext();
    EXPECT_STREQ(rows.getCell(1), "");  // the NULL
    EXPECT_EQ(std::string(rows.getCell(2)), std::string(5000, 'x'));
}

TEST_F(PgGatewayTest, ARolledBackTransactionLeavesTheTableUnchanged) {
    bool made = false;
    // The table is recreated on each run, so the counts below start from zero rows.
    zarvtest::pgRun(*pg_, "DROP TABLE IF EXISTS gate_t; CREATE TABLE gate_t (a int)", &made);
    ASSERT_TRUE(made);
    DataSource* ds = nullptr;
    {
        std::lock_guard<ProcessMutex> hold(configMutex);
        ds = findOrAddDataSource(databaseSettings.dataSources, "pg");
    }
    // A second connection h is opened on the pg datasource's own driver table, beside the ones
    // connectAllDataSources made.
    ASSERT_NE(ds->driver, nullptr);
    DbDriverTable& d = *ds->driver;
    void* h = d.AllocConnect();
    d.SetConnectGateHost(h, "localhost", 0);
    ASSERT_EQ(d.Connect(h, pg_->host.c_str(), pg_->port, "Postgres", pg_->user.c_str(),
                        pg_->password.c_str(), pg_->database.c_str()),
              1)
        << d.GetErrorMsg(h, nullptr);
    // The insert ended with EndTransact(h, 0) must be gone and the one ended with EndTransact(h,
    // 1) must stay, which the counts of 0 and then 1 check.
    EXPECT_EQ(d.BeginTransact(h), 1);
    EXPECT_EQ(d.DirectExecuteSQL(h, "INSERT INTO gate_t VALUES (1)"), 1);
    EXPECT_EQ(d.EndTransact(h, 0), 1);
    EXPECT_EQ(rowCount("gate_t"), 0);
    EXPECT_EQ(d.BeginTransact(h), 1);
    EXPECT_EQ(d.DirectExecuteSQL(h, "INSERT INTO gate_t VALUES (2)"), 1);
    EXPECT_EQ(d.EndTransact(h, 1), 1);
    EXPECT_EQ(rowCount("gate_t"), 1);
    EXPECT_EQ(d.FreeConnect(h), 1);
}

}  // namespace
