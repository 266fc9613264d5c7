/*
 * Helpers the database benches share: elapsed seconds since a time point, a ten-cell select list,
 * a datasource registered on a driver library under the config mutex, one query leased, run and
 * released as a page does, its best rate of three, and the test PostgreSQL cluster made or removed
 * through a shell script. A datasource is added by name before any query names it.
 */
#include "bench/db_kit.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "server/core/base/process_locks.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"
#include "server/data/query_exec.h"
#include "server/objects/zarv_recordset.h"
#include "server/runtime/script_context.h"
#include "tests/support/test_paths.h"

namespace zarvbench {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string tenTextCells() {
    std::string cells;
    for (int c = 1; c <= 10; ++c)
        cells += std::string(c > 1 ? "," : "") + "'r'||g||'c" + std::to_string(c) + "'";
    return cells;
}

DataSource* addDataSource(const std::string& name, const std::string& driver) {
    std::lock_guard<ProcessMutex> hold(configMutex);
    // A name already present is reused, so a second call rewrites that datasource's driver file.
    DataSource* ds = findOrAddDataSource(databaseSettings.dataSources, name);
    ds->kind = 4;
    ds->driverFile = zarvtest::binDir() + "/../lib/" + driver + ".so";
    return ds;
}

int queryRowCount(const char* dataSource, const char* sql, double* queryTime) {
    CScriptContext context;
    context.errorsSuppressed = 1;
    auto* rs = new CZarvRecordset(OBJ_QUERY, "q", 0, false);
    // The reference taken here is dropped on every path, the failed lease included.
    rs->addRef();
    rs->initQuery(dataSource, nullptr, sql, -1, 1, 0);
    DbLease lease;
    if (!acquireDbLease(&context, dataSource, nullptr, 0, nullptr, lease)) {
        rs->release();
        return -1;
    }
    // The clock starts after the lease, so only runQuery is timed, not waiting for a connection.
    auto start = std::chrono::steady_clock::now();
    int ok = runQuery(&context, lease, rs);
    if (queryTime != nullptr)
        *queryTime = seconds(start);
    releaseDbLease(&context, lease);
    int rows = rs->rows().rowCount;
    rs->release();
    return ok ? rows : -1;
}

double rowsPerSecond(const char* dataSource, const char* sql) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        double took = 0;
        int rows = queryRowCount(dataSource, sql, &took);
        // Any failed or empty run makes the whole figure 0, whatever earlier runs gave.
        if (rows <= 0)
            return 0;
        // Rate is rows over seconds: 100,000 rows in 0.05 s gives 2,000,000 rows/s.
        best = std::max(best, rows / took);
    }
    return best;
}

namespace {
std::string clusterFolder() {
    return zarvtest::binDir() + "/../pg-cluster";
}

bool runClusterScript(const char* action) {
    std::string command = "sh '" + zarvtest::sourceDir() + "/tests/support/pg_cluster.sh' " +
                          action + " '" + clusterFolder() + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}
}  // namespace

bool setUpTestCluster() {
    // An existing cluster yields false, so this program will not remove what it did not make.
    if (access((clusterFolder() + "/pg.env").c_str(), R_OK) == 0)
        return false;
    return runClusterScript("setup");
}

void removeTestCluster() {
    if (!runClusterScript("cleanup"))
        std::fprintf(stderr, "cannot remove the PostgreSQL cluster\n");
}

}  // namespace zarvbench
