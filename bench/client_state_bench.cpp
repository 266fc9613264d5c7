// Client variables over 8 connections to a server running in this process:
// a page that registers a client with kelClient and sets and reads ten
// client variables, against the same page with local variables and no
// kelClient, once with the file store and once with the database store on
// PostgreSQL. Every store call takes the one client-state mutex; the file
// store appends every change to a file, the database store queues it for
// its writer thread, whose queue length is sampled during the run and read
// at its end (a queue that keeps growing means the writer falls behind).
//
// The database figure needs the test cluster: it is set up here (and
// removed again) when no ctest run has left one in the build tree.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "bench/db_kit.h"
#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "server/core/server_config.h"
#include "server/data/client_state_db_store.h"
#include "server/data/client_state_file_store.h"
#include "tests/support/fe_client.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

namespace {

// Ten variables set to a value that changes with every request (so that
// each set appends), then read back.
std::string tenVariablesPage(bool client) {
    std::string page;
    if (client)
        page += "<kelClient Name=\"bench\" UCID=\"benchclient\">";
    const std::string scope = client ? "CLIENT." : "";
    page += "<kelset stamp = #CurrentTime()#>";
    for (int i = 0; i < 10; ++i)
        page += "<kelset #" + scope + "v" + std::to_string(i) + "# = #stamp#>";
    page += "<kelprint>";
    for (int i = 0; i < 10; ++i)
        page += "#" + scope + "v" + std::to_string(i) + "#,";
    page += "done</kelprint>";
    return page;
}

const std::string& siteDir() {
    static const std::string dir = "/tmp/zarv-bench-client-" + std::to_string(getpid());
    return dir;
}

virtualClassStateClass* fileStore = nullptr;
clientStateDbClass* dbStore = nullptr;

bool startServer() {
    static bool written = [] {
        mkdir(siteDir().c_str(), 0700);
        serverConfig.RootDir = siteDir() + "/Client";
        fileStore = new clientStateClass;
        clientStateStore = fileStore;
        std::ofstream(siteDir() + "/client.kls") << tenVariablesPage(true);
        std::ofstream(siteDir() + "/local.kls") << tenVariablesPage(false);
        return true;
    }();
    return written && zarvbench::startInProcessServer(siteDir(), 8);
}

// The database store on the test cluster's server, made once; null with the
// reason when there is no PostgreSQL here.
clientStateDbClass* databaseStore(std::string* why) {
    static std::string failure;
    static clientStateDbClass* store = [] () -> clientStateDbClass* {
        const zarvtest::PgServer* pg = zarvtest::pgServer(&failure);
        if (pg == nullptr)
            return nullptr;
        auto* made = new clientStateDbClass;
        std::string driver = zarvtest::binDir() + "/../lib/zarv_pgsql.so";
        made->setDataSource(driver.c_str(), "", "cv", pg->user.c_str(), pg->password.c_str(),
                            pg->database.c_str(), pg->host.c_str(), pg->port);
        if (made->initialize() != 1) {
            failure = "the database store did not start on the test cluster";
            return nullptr;
        }
        dbStore = made;
        return made;
    }();
    *why = failure;
    return store;
}

void runPage(benchmark::State& state, const char* script,
             clientStateDbClass* sampled = nullptr) {
    size_t longestQueue = 0;
    std::function<void()> sample;
    if (sampled != nullptr && state.thread_index() == 0)
        sample = [&] { longestQueue = std::max(longestQueue, sampled->queueLength()); };
    zarvbench::runPageRequests(state, startServer(), script, "done", sample);
    if (sample) {
        state.counters["queue_longest"] = static_cast<double>(longestQueue);
        state.counters["queue_at_end"] = static_cast<double>(sampled->queueLength());
    }
}

void BM_clientVariables(benchmark::State& state) {
    clientStateStore = fileStore;
    runPage(state, "/client.kls");
}

// Google Benchmark runs one benchmark at a time, so the store the server's
// workers use is switched while they are idle.
void BM_clientVariablesDb(benchmark::State& state) {
    std::string why;
    clientStateDbClass* store = databaseStore(&why);
    if (store == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (state.thread_index() == 0)
        clientStateStore = store;
    runPage(state, "/client.kls", store);
}

void BM_localVariables(benchmark::State& state) {
    runPage(state, "/local.kls");
}

BENCHMARK(BM_clientVariables)->Threads(8)->UseRealTime();
BENCHMARK(BM_clientVariablesDb)->Threads(8)->UseRealTime();
BENCHMARK(BM_localVariables)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const bool madeCluster = zarvbench::setUpTestCluster();
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::string command = "rm -rf '" + siteDir() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", siteDir().c_str());


    auto client = reporter.seconds.find("BM_clientVariables/real_time/threads:8");
    auto database = reporter.seconds.find("BM_clientVariablesDb/real_time/threads:8");
    auto local = reporter.seconds.find("BM_localVariables/real_time/threads:8");
    if (local == reporter.seconds.end() || local->second <= 0)
        return 0;
    if (client != reporter.seconds.end())
        std::printf("\nten client variables, file store: %.2fx the time of the same page with "
                    "local variables\n",
                    client->second / local->second);
    if (database != reporter.seconds.end())
        std::printf("ten client variables, database store: %.2fx the time of the same page with "
                    "local variables\n",
                    database->second / local->second);
    // The database store's writer and connections go before the cluster.
    if (dbStore != nullptr)
        dbStore->shutdown();
    if (madeCluster)
        zarvbench::removeTestCluster();
    return 0;
}
