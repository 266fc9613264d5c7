// The gateway road beside the direct driver.
//   rows/s:        runQuery of 10,000 rows of 10 cells over zarv_generic and
//                  the gateway child (one 1010 round trip per row) and over
//                  zarv_pgsql directly, on the same PostgreSQL server;
//   connections/s: Connect and FreeConnect through zarv_generic, each a new
//                  stream served by a process the gateway forks for it,
//                  beside the same through zarv_pgsql.
// Prints each figure and the ratios gateway / direct.
//
// PostgreSQL is the tests' cluster: set up here (and removed again) when no
// ctest run has left one in the build tree.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench/db_kit.h"
#include "dbgate/gateway_process.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/database_settings.h"
#include "server/data/datasource.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pg_datasource.h"
#include "tests/support/test_paths.h"

namespace {

const std::string rowsSql =
    "SELECT " + zarvbench::tenTextCells() + " FROM generate_series(1,10000) g";

// Connections per second of Connect + FreeConnect on the datasource's driver.
double connectionsPerSecond(DataSource& ds, int count) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        void* handle = nullptr;
        if (!connectDataSource(false, ds, handle))
            return 0;
        ds.driver->FreeConnect(handle);
    }
    return count / zarvbench::seconds(start);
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
    // The gateway's folder, which is also this process's working directory:
    // zarv_generic finds "./zarvdbgate.sock" there.
    char folder[] = "/tmp/zarv-gateway-bench-XXXXXX";
    char saved[PATH_MAX];
    if (mkdtemp(folder) == nullptr || getcwd(saved, sizeof saved) == nullptr)
        return 1;
    for (const char* name : {"zarv_pgsql.so", "zarv_generic.so"}) {
        std::string target = zarvtest::binDir() + "/../lib/" + name;
        if (symlink(target.c_str(), (std::string(folder) + "/" + name).c_str()) != 0)
            return 1;
    }
    if (chdir(folder) != 0)
        return 1;
    pid_t gateway = fork();
    if (gateway == 0)
        runGatewayChild();
    usleep(300000);
    {
        DataSource* direct = zarvbench::addDataSource("direct", "zarv_pgsql");
        zarvtest::usePgServer(*direct, *pg);
        DataSource* viaGate = zarvbench::addDataSource("gate", "zarv_generic");
        zarvtest::usePgServer(*viaGate, *pg);
        applyDataSourceType(*viaGate, "Postgres", true);
        viaGate->gateHost = "localhost";
        viaGate->gatePort = 0;
        connectAllDataSources();

        double pgsql = zarvbench::rowsPerSecond("direct", rowsSql.c_str());
        double gate = zarvbench::rowsPerSecond("gate", rowsSql.c_str());
        std::printf("rows/s  zarv_pgsql            %12.0f  (10,000 x 10 cells)\n", pgsql);
        std::printf("rows/s  zarv_generic, gateway %12.0f  ratio gateway / direct %.3f\n", gate,
                    pgsql > 0 ? gate / pgsql : 0);
        double directConnects = connectionsPerSecond(*direct, 200);
        double gateConnects = connectionsPerSecond(*viaGate, 200);
        std::printf("conn/s  zarv_pgsql            %12.1f\n", directConnects);
        std::printf("conn/s  zarv_generic, gateway %12.1f  ratio gateway / direct %.3f\n",
                    gateConnects, directConnects > 0 ? gateConnects / directConnects : 0);
        {
            std::lock_guard<ProcessMutex> hold(configMutex);
            databaseSettings.dataSources.clear();
        }
    }
    kill(gateway, SIGTERM);
    waitpid(gateway, nullptr, 0);
    if (chdir(saved) != 0)
        return 1;
    std::system((std::string("rm -rf ") + folder).c_str());
    if (madeCluster)
        zarvbench::removeTestCluster();
    return 0;
}
