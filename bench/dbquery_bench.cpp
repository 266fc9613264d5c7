// A page that reads a query through the record set: keldbquery of 100 rows
// of 10 columns, every cell printed through #q.col# in a MoveNext loop,
// requested over the front-end socket from a server running in this
// process. Beside it, runQuery of the same 100 rows alone (the data layer's
// share) and a page without a query (the request's own share), so that
// what the record set and the evaluation add per cell is visible:
//   per cell = (query page - empty page - runQuery) / 1000.
// Over the fake driver always, and over PostgreSQL with zarv_pgsql when the
// libpq variables PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE name a
// server.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "bench/db_kit.h"
#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "server/core/base/process_locks.h"
#include "server/data/datasource.h"

namespace {

const char kFakeSql[] = "SELECT rows";
const char kPgSql[] =
    "SELECT 'r'||g||'c1' AS c1,'r'||g||'c2' AS c2,'r'||g||'c3' AS c3,'r'||g||'c4' AS c4,"
    "'r'||g||'c5' AS c5,'r'||g||'c6' AS c6,'r'||g||'c7' AS c7,'r'||g||'c8' AS c8,"
    "'r'||g||'c9' AS c9,'r'||g||'c10' AS c10 FROM generate_series(1,100) g";

bool havePg() {
    return std::getenv("PGHOST") != nullptr && std::getenv("PGDATABASE") != nullptr;
}

const std::string& siteDir() {
    static const std::string dir = "/tmp/zarv-dbquery-bench-" + std::to_string(getpid());
    return dir;
}

// The page over a datasource whose ten columns are named by `column`.
std::string queryPage(const char* dataSource, const char* sql, std::string (*column)(int)) {
    std::string cells;
    for (int i = 1; i <= 10; ++i)
        cells += "#q." + column(i) + "#|";
    return std::string("<keldbquery name=\"q\" datasource=\"") + dataSource + "\">" + sql +
           "</keldbquery><kelset m = #MoveFirst(q)#><kelprint>" + cells +
           "</kelprint><kelwhile #MoveNext(q)#><kelprint>" + cells + "</kelprint></kelwhile>done";
}

std::string fakeColumn(int i) {
    return std::string(1, static_cast<char>('A' + i - 1));
}
std::string pgColumn(int i) {
    return "c" + std::to_string(i);
}

using zarvbench::addDataSource;

bool startServer() {
    static bool started = [] {
        mkdir(siteDir().c_str(), 0700);
        if (!zarvbench::startInProcessServer(siteDir(), 2))
            return false;
        std::string fixture = siteDir() + "/rows.fx";
        std::ofstream(fixture) << "result " << kFakeSql << "\ncolumns"
                               << " A:12:10 B:12:10 C:12:10 D:12:10 E:12:10 F:12:10 G:12:10"
                               << " H:12:10 I:12:10 J:12:10\ngenerate 100\nend\n";
        addDataSource("fake", "zarv_fakedb")->database = fixture;
        if (havePg()) {
            DataSource* ds = addDataSource("pg", "zarv_pgsql");
            ds->host = std::getenv("PGHOST");
            ds->port = std::getenv("PGPORT") ? std::atoi(std::getenv("PGPORT")) : 0;
            ds->userName = std::getenv("PGUSER") ? std::getenv("PGUSER") : "";
            ds->password = std::getenv("PGPASSWORD") ? std::getenv("PGPASSWORD") : "";
            ds->database = std::getenv("PGDATABASE");
        }
        connectAllDataSources();
        std::ofstream(siteDir() + "/empty.kls") << "done";
        std::ofstream(siteDir() + "/fake.kls") << queryPage("fake", kFakeSql, fakeColumn);
        std::ofstream(siteDir() + "/pg.kls") << queryPage("pg", kPgSql, pgColumn);
        return true;
    }();
    return started;
}

// The pages end in "done" only when no error stopped them.
void runPage(benchmark::State& state, const char* script) {
    zarvbench::runPageRequests(state, startServer(), script, "done");
}

// runQuery of the page's statement alone: lease, fetch 100 rows, release.
void runQueryOnly(benchmark::State& state, const char* dataSource, const char* sql) {
    if (!startServer()) {
        state.SkipWithError("the server could not start");
        return;
    }
    for (auto _ : state) {
        if (zarvbench::queryRowCount(dataSource, sql) != 100) {
            state.SkipWithError("the query failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_emptyPage(benchmark::State& state) {
    runPage(state, "/empty.kls");
}
void BM_queryPageFake(benchmark::State& state) {
    runPage(state, "/fake.kls");
}
void BM_runQueryFake(benchmark::State& state) {
    runQueryOnly(state, "fake", kFakeSql);
}
void BM_queryPagePg(benchmark::State& state) {
    if (!havePg())
        return state.SkipWithError("set PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE");
    runPage(state, "/pg.kls");
}
void BM_runQueryPg(benchmark::State& state) {
    if (!havePg())
        return state.SkipWithError("set PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE");
    runQueryOnly(state, "pg", kPgSql);
}

BENCHMARK(BM_emptyPage)->UseRealTime();
BENCHMARK(BM_queryPageFake)->UseRealTime();
BENCHMARK(BM_runQueryFake)->UseRealTime();
BENCHMARK(BM_queryPagePg)->UseRealTime();
BENCHMARK(BM_runQueryPg)->UseRealTime();

void printFigures(const zarvbench::RecordingReporter& reporter, const char* label, const char* page,
                  const char* query) {
    auto seconds = [&reporter](const char* name) {
        auto found = reporter.seconds.find(std::string(name) + "/real_time");
        return found != reporter.seconds.end() ? found->second : 0.0;
    };
    double empty = seconds("BM_emptyPage");
    double pageTime = seconds(page);
    double queryTime = seconds(query);
    if (empty <= 0 || pageTime <= 0 || queryTime <= 0)
        return;
    std::printf(
        "%s: %.1f requests per second of the query page, runQuery alone %.1f per second,"
        " ratio page / runQuery %.2f, per cell %.3f microseconds beyond the query and"
        " the request\n",
        label, 1.0 / pageTime, 1.0 / queryTime, pageTime / queryTime,
        (pageTime - empty - queryTime) / 1000 * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    printFigures(reporter, "fake driver", "BM_queryPageFake", "BM_runQueryFake");
    printFigures(reporter, "PostgreSQL", "BM_queryPagePg", "BM_runQueryPg");
    std::string command = "rm -rf '" + siteDir() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", siteDir().c_str());
    return 0;
}
