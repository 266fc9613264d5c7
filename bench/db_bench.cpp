// Query rows and connection leases through the data layer.
//   rows/s: runQuery of 100,000 rows of 10 cells, over the fake driver and,
//           when the libpq variables PGHOST, PGPORT, PGUSER, PGPASSWORD and
//           PGDATABASE name a server, over PostgreSQL with zarv_pgsql;
//   leases/s: acquire and release on one datasource from 1 and 8 threads,
//           with a driver of several connections and with one connection
//           per datasource (as zarv_pgsql has).
// Prints each figure and the ratios 8 threads / 1 thread and
// one connection / several.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/db_kit.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"
#include "server/runtime/script_context.h"

namespace {

using zarvbench::addDataSource;
using zarvbench::rowsPerSecond;
using zarvbench::seconds;

// Leases per second on the datasource from `threads` threads.
double leasesPerSecond(const char* dataSource, int threads) {
    const int perThread = 20000;
    std::vector<std::thread> workers;
    auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([dataSource] {
            CScriptContext context;
            context.errorsSuppressed = 1;
            for (int i = 0; i < perThread; ++i) {
                DbLease lease;
                if (acquireDbLease(&context, dataSource, nullptr, 0, nullptr, lease))
                    releaseDbLease(&context, lease);
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    return threads * perThread / seconds(start);
}

}  // namespace

int main() {
    if (!createProcessLocks())
        return 1;
    char folder[] = "/tmp/zarv-db-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 1;
    std::string fixture = std::string(folder) + "/rows.fx";
    std::ofstream(fixture) << "result SELECT rows\ncolumns"
                           << " A:12:10 B:12:10 C:12:10 D:12:10 E:12:10 F:12:10 G:12:10 H:12:10"
                           << " I:12:10 J:12:10\ngenerate 100000\nend\n";
    addDataSource("fake", "zarv_fakedb")->database = fixture;
    addDataSource("single", "zarv_fakedb_single")->database = fixture;
    bool pg = std::getenv("PGHOST") != nullptr && std::getenv("PGDATABASE") != nullptr;
    if (pg) {
        DataSource* ds = addDataSource("pg", "zarv_pgsql");
        ds->host = std::getenv("PGHOST");
        ds->port = std::getenv("PGPORT") ? std::atoi(std::getenv("PGPORT")) : 0;
        ds->userName = std::getenv("PGUSER") ? std::getenv("PGUSER") : "";
        ds->password = std::getenv("PGPASSWORD") ? std::getenv("PGPASSWORD") : "";
        ds->database = std::getenv("PGDATABASE");
    }
    connectAllDataSources();

    double fakeRows = rowsPerSecond("fake", "SELECT rows");
    std::printf("rows/s  fake driver   %12.0f  (100,000 x 10 cells)\n", fakeRows);
    if (pg) {
        double pgRows = rowsPerSecond(
            "pg",
            "SELECT 'r'||g||'c1','r'||g||'c2','r'||g||'c3','r'||g||'c4','r'||g||'c5','r'||g||'c6',"
            "'r'||g||'c7','r'||g||'c8','r'||g||'c9','r'||g||'c10' FROM generate_series(1,100000) "
            "g");
        std::printf("rows/s  PostgreSQL    %12.0f  ratio pg / fake %.3f\n", pgRows,
                    fakeRows > 0 ? pgRows / fakeRows : 0);
    } else {
        std::printf(
            "rows/s  PostgreSQL    skipped (set PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE)\n");
    }
    double multi1 = leasesPerSecond("fake", 1);
    double multi8 = leasesPerSecond("fake", 8);
    double single1 = leasesPerSecond("single", 1);
    double single8 = leasesPerSecond("single", 8);
    std::printf("leases/s several connections  1 thread %12.0f  8 threads %12.0f  ratio %.3f\n",
                multi1, multi8, multi1 > 0 ? multi8 / multi1 : 0);
    std::printf("leases/s one connection       1 thread %12.0f  8 threads %12.0f  ratio %.3f\n",
                single1, single8, single1 > 0 ? single8 / single1 : 0);
    std::printf("ratio one / several connections at 8 threads %.3f\n",
                multi8 > 0 ? single8 / multi8 : 0);
    {
        std::lock_guard<ProcessMutex> hold(configMutex);
        databaseSettings.dataSources.clear();
    }
    std::string remove = "rm -rf '" + std::string(folder) + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
