// Client variables over 8 connections to a server running in this process:
// a page that registers a client with kelClient and sets and reads ten
// client variables, against the same page with local variables and no
// kelClient, once with the file store and once with the database store on
// PostgreSQL. Every store call takes the one client-state mutex; the file
// store appends every change to a file, the database store queues it for
// its writer thread and the page is answered before the change is in the
// database.
//
// The database run gives each connection a client of its own (eight
// clients, as many visitors would) and runs for at least five seconds, a
// burst at the full page rate. Beside the pages per second it shows the
// changes the pages queued and the changes the writer stored per second,
// how long the queue took to empty after the burst, and the longest a change
// waited between its page's answer and its commit: what a crash (kill -9)
// in the burst could lose.
//
// A last run measures the writer alone: changes of distinct rows queued
// at once, so that batching, not merging, has to keep up.
//
// The database figure needs the test cluster: it is set up here (and
// removed again) when no ctest run has left one in the build tree.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "bench/db_kit.h"
#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/client_state_db_store.h"
#include "server/data/client_state_file_store.h"
#include "tests/support/fe_client.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_paths.h"

namespace {

constexpr int kThreads = 8;

// Ten variables set to a value that changes with every request (so that
// each set is a change to store), then read back; with a client id, those of
// that client.
std::string tenVariablesPage(const std::string& clientId) {
    const bool client = !clientId.empty();
    std::string page;
    if (client)
        page += "<kelClient Name=\"bench\" UCID=\"" + clientId + "\">";
    const std::string scope = client ? "CLIENT." : "";
    // The client's hit count goes up with every request; the clock's
    // seconds would leave most sets equal to the value before.
    page += client ? "<kelset stamp = #CLIENT.HitCount#>" : "<kelset stamp = #CurrentTime()#>";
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
        clientStateSettings.RootDir = siteDir() + "/Client";
        fileStore = new clientStateClass;
        clientStateStore = fileStore;
        std::ofstream(siteDir() + "/client.kls") << tenVariablesPage("benchclient");
        std::ofstream(siteDir() + "/local.kls") << tenVariablesPage("");
        for (int i = 0; i < kThreads; ++i)
            std::ofstream(siteDir() + "/db" + std::to_string(i) + ".kls")
                << tenVariablesPage("benchdb" + std::to_string(i));
        return true;
    }();
    return written && zarvbench::startInProcessServer(siteDir(), 8);
}

// The database store on the test cluster's server, made once; null with the
// reason when there is no PostgreSQL here.
clientStateDbClass* databaseStore(std::string* why) {
    static std::string failure;
    static clientStateDbClass* store = []() -> clientStateDbClass* {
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

void runPage(benchmark::State& state, const char* script, clientStateDbClass* sampled = nullptr) {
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

// The writer's figures of the last database run (the one reported).
struct WriterFigures {
    double seconds = 0;
    double pages = 0;
    double queued = 0;
    double stored = 0;
    double transactions = 0;
    double queueAtEnd = 0;
    double drainSeconds = 0;
    double longestWaitMs = 0;
    bool drained = false;
};
WriterFigures writerFigures;

// Waits for the writer to empty the queue; false after ten minutes.
bool waitForEmptyQueue(clientStateDbClass& store, double* seconds) {
    auto start = std::chrono::steady_clock::now();
    auto giveUp = start + std::chrono::minutes(10);
    while (store.queueLength() != 0) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        usleep(1000);
    }
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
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
    const bool first = state.thread_index() == 0;
    if (first)
        clientStateStore = store;
    const std::string page = "/db" + std::to_string(state.thread_index()) + ".kls";
    ClientDbWriterStats before;
    if (first)
        before = store->writerStats(true);
    auto start = std::chrono::steady_clock::now();
    runPage(state, page.c_str(), store);
    if (!first)
        return;
    WriterFigures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ClientDbWriterStats after = store->writerStats();
    f.pages = static_cast<double>(state.iterations()) * kThreads;
    f.queued = static_cast<double>(after.queued - before.queued);
    f.stored = static_cast<double>(after.stored - before.stored);
    f.transactions = static_cast<double>(after.transactions - before.transactions);
    f.queueAtEnd = static_cast<double>(store->queueLength());
    // The drain belongs to the burst: the next run starts on an empty queue.
    f.drained = waitForEmptyQueue(*store, &f.drainSeconds);
    f.longestWaitMs = store->writerStats().longestWaitMs;
    state.counters["queued/s"] = f.queued / f.seconds;
    state.counters["stored/s"] = f.stored / f.seconds;
    state.counters["drain_s"] = f.drainSeconds;
    state.counters["longest_wait_ms"] = f.longestWaitMs;
    writerFigures = f;
}

// The writer alone, with nothing to merge: 20,000 changes of distinct rows
// (eight clients, 2,500 variables each) queued at once, and the time until
// all of them are stored.
constexpr int kRowClients = 8;
constexpr int kRowsPerClient = 2500;
double distinctRowsStoredPerSecond = 0;

void BM_writerDistinctRows(benchmark::State& state) {
    std::string why;
    clientStateDbClass* store = databaseStore(&why);
    if (store == nullptr) {
        state.SkipWithError(why.c_str());
        return;
    }
    static int round = 0;
    for (auto _ : state) {
        const std::string value = std::to_string(++round);
        int isNew = 0;
        for (int c = 0; c < kRowClients; ++c)
            store->touchReg(("rows" + std::to_string(c)).c_str(), "", isNew, -1);
        double drained = 0;
        if (!waitForEmptyQueue(*store, &drained)) {
            state.SkipWithError("the queue did not empty before the changes");
            return;
        }
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRowsPerClient; ++i)
            for (int c = 0; c < kRowClients; ++c)
                store->setVar(("rows" + std::to_string(c)).c_str(), "",
                              ("k" + std::to_string(i)).c_str(), value.c_str());
        if (!waitForEmptyQueue(*store, &drained)) {
            state.SkipWithError("the changes were not stored within ten minutes");
            return;
        }
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        distinctRowsStoredPerSecond = kRowClients * kRowsPerClient / seconds;
        state.counters["stored/s"] = distinctRowsStoredPerSecond;
    }
}

void BM_localVariables(benchmark::State& state) {
    runPage(state, "/local.kls");
}

BENCHMARK(BM_clientVariables)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_clientVariablesDb)->Threads(kThreads)->UseRealTime()->MinTime(5);
BENCHMARK(BM_localVariables)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_writerDistinctRows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    auto database =
        reporter.seconds.find("BM_clientVariablesDb/min_time:5.000/real_time/threads:8");
    auto local = reporter.seconds.find("BM_localVariables/real_time/threads:8");
    if (local != reporter.seconds.end() && local->second > 0) {
        if (client != reporter.seconds.end())
            std::printf(
                "\nten client variables, file store: %.2fx the time of the same page "
                "with local variables\n",
                client->second / local->second);
        if (database != reporter.seconds.end())
            std::printf(
                "ten client variables, database store: %.2fx the time of the same page "
                "with local variables\n",
                database->second / local->second);
    }
    const WriterFigures& f = writerFigures;
    if (f.seconds > 0) {
        std::printf(
            "database store, a client per connection, %.1f s burst: %.0f pages/s, "
            "%.0f changes queued/s, %.0f changes stored/s by the writer "
            "(%.0f transactions/s)\n",
            f.seconds, f.pages / f.seconds, f.queued / f.seconds, f.stored / f.seconds,
            f.transactions / f.seconds);
        if (f.drained)
            std::printf(
                "queue at the end of the burst: %.0f changes, written %.2f s later; "
                "the longest a change waited for its commit: %.0f ms\n",
                f.queueAtEnd, f.drainSeconds, f.longestWaitMs);
        else
            std::printf(
                "queue at the end of the burst: %.0f changes, not written 10 minutes "
                "later\n",
                f.queueAtEnd);
    }
    if (distinctRowsStoredPerSecond > 0)
        std::printf(
            "the writer alone, %d changes of distinct rows queued at once: %.0f changes "
            "stored/s\n",
            kRowClients * kRowsPerClient, distinctRowsStoredPerSecond);
    // The database store's writer and connections go before the cluster.
    if (dbStore != nullptr)
        dbStore->shutdown();
    if (madeCluster)
        zarvbench::removeTestCluster();
    return 0;
}
