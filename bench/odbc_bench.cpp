// Rows through zarv_odbc beside zarv_pgsql, and the fetch of one large text.
//   rows/s: runQuery of 100,000 rows of 10 cells, the same query over
//           zarv_pgsql (libpq) and over zarv_odbc with psqlODBC against the
//           same PostgreSQL server, and over zarv_odbc with SQLite;
//   fetch:  one text value of 1, 10 and 20 MB read through psqlODBC with
//           fixed = 0, where the driver reads the value piece by piece and
//           grows its buffer (the time per MB must not grow with the size;
//           past a few MB every size pays fresh pages for its buffers, so
//           20 / 10 MB is the figure that shows the reading's shape).
// Prints each figure and the ratios odbc / pgsql and the time per MB.
//
// PostgreSQL is the tests' cluster: set up here (and removed again) when no
// ctest run has left one in the build tree.
#include <cstdio>
#include <mutex>
#include <string>

#include "bench/db_kit.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"
#include "tests/data/odbc_kit.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pg_datasource.h"

namespace {

using zarvbench::tenTextCells;
const std::string pgRows = "SELECT " + tenTextCells() + " FROM generate_series(1,100000) g";
const std::string sqliteRows =
    "WITH RECURSIVE s(g) AS (SELECT 1 UNION ALL SELECT g+1 FROM s "
    "WHERE g < 100000) SELECT " +
    tenTextCells() + " FROM s";

// Seconds to fetch one value of `megabytes` MB with fixed = 0, best of
// three; 0 when the query or the fetch fails or the value comes back short.
double fetchSeconds(DbDriverTable& d, void* connection, int megabytes) {
    const int size = megabytes * 1024 * 1024;
    const std::string sql = "SELECT repeat('x', " + std::to_string(size) + ")";
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        void* s = d.AllocStatement(connection);
        if (s == nullptr || d.ExecuteSQL(s, sql.c_str()) != 1) {
            std::fprintf(stderr, "fetch query failed: %s\n", d.GetErrorMsg(connection, s));
            if (s != nullptr)
                d.FreeStatement(s);
            return 0;
        }
        auto start = std::chrono::steady_clock::now();
        odbc_kit::Row row = odbc_kit::fetch(d, s);
        double took = zarvbench::seconds(start);
        d.FreeStatement(s);
        if (row.result != 1 || row.values[0].size() != static_cast<size_t>(size))
            return 0;
        if (best == 0 || took < best)
            best = took;
    }
    return best;
}

void printFetch(const zarvtest::PgServer& pg) {
    DbDriverTable d;
    std::string why;
    if (!odbc_kit::loadDriver(d, &why)) {
        std::printf("fetch   skipped (%s)\n", why.c_str());
        return;
    }
    void* h = d.AllocConnect();
    d.SetDataSourceName(h, "zpg");
    if (d.Connect(h, "", 0, "", pg.user.c_str(), pg.password.c_str(), "") != 1) {
        std::printf("fetch   skipped (%s)\n", d.GetErrorMsg(h, nullptr));
        d.FreeConnect(h);
        return;
    }
    double one = fetchSeconds(d, h, 1);
    double ten = fetchSeconds(d, h, 10);
    double twenty = fetchSeconds(d, h, 20);
    d.FreeConnect(h);
    std::printf("fetch   psqlODBC fixed=0   1 MB %8.4f s   10 MB %8.4f s   20 MB %8.4f s\n", one,
                ten, twenty);
    std::printf("fetch   time per MB ratio 10 / 1 MB %.3f   20 / 10 MB %.3f\n",
                one > 0 ? (ten / 10) / one : 0, ten > 0 ? (twenty / 20) / (ten / 10) : 0);
}

}  // namespace

int main() {
    if (!createProcessLocks())
        return 1;
    const bool madeCluster = zarvbench::setUpTestCluster();
    std::string why;
    const zarvtest::PgServer* pg = zarvtest::pgServer(&why);
    if (pg == nullptr) {
        std::printf("skipped: no PostgreSQL (%s)\n", why.c_str());
        if (madeCluster)
            zarvbench::removeTestCluster();
        return 0;
    }
    {
        // The DSNs exist before the process's first ODBC call.
        odbc_kit::IniFolder ini;
        ini.write({{"zpg",
                    "PostgreSQL",
                    {{"Servername", pg->host},
                     {"Port", std::to_string(pg->port)},
                     {"Database", pg->database}}},
                   ini.sqlite("zlite")});
        DataSource* direct = zarvbench::addDataSource("direct", "zarv_pgsql");
        zarvtest::usePgServer(*direct, *pg);
        DataSource* odbc = zarvbench::addDataSource("zpg", "zarv_odbc");
        odbc->userName = pg->user;
        odbc->password = pg->password;
        zarvbench::addDataSource("zlite", "zarv_odbc");
        connectAllDataSources();

        double pgsql = zarvbench::rowsPerSecond("direct", pgRows.c_str());
        double viaOdbc = zarvbench::rowsPerSecond("zpg", pgRows.c_str());
        double sqlite = zarvbench::rowsPerSecond("zlite", sqliteRows.c_str());
        std::printf("rows/s  zarv_pgsql          %12.0f  (100,000 x 10 cells)\n", pgsql);
        std::printf("rows/s  zarv_odbc psqlODBC  %12.0f  ratio odbc / pgsql %.3f\n", viaOdbc,
                    pgsql > 0 ? viaOdbc / pgsql : 0);
        std::printf("rows/s  zarv_odbc SQLite    %12.0f  ratio sqlite / pgsql %.3f\n", sqlite,
                    pgsql > 0 ? sqlite / pgsql : 0);
        printFetch(*pg);
        {
            std::lock_guard<ProcessMutex> hold(configMutex);
            databaseSettings.dataSources.clear();
        }
    }
    if (madeCluster)
        zarvbench::removeTestCluster();
    return 0;
}
