// Client variables kept by the file store, over 8 connections to a server
// running in this process: a page that registers a client with kelClient
// and sets and reads ten client variables, against the same page with
// local variables and no kelClient. Every store call takes the one
// client-state mutex and every change appends to a file, so the ratio shows
// what that costs under concurrent requests.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "server/builtins/builtin_table.h"
#include "server/core/server_config.h"
#include "server/data/client_state_file_store.h"
#include "tests/support/fe_client.h"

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

bool startServer() {
    static bool written = [] {
        mkdir(siteDir().c_str(), 0700);
        registerAllBuiltins();
        serverConfig.RootDir = siteDir() + "/Client";
        clientStateStore = new clientStateClass;
        std::ofstream(siteDir() + "/client.kls") << tenVariablesPage(true);
        std::ofstream(siteDir() + "/local.kls") << tenVariablesPage(false);
        return true;
    }();
    return written && zarvbench::startInProcessServer(siteDir(), 8);
}

void runPage(benchmark::State& state, const char* script) {
    zarvbench::runPageRequests(state, startServer(), script, "done");
}

void BM_clientVariables(benchmark::State& state) {
    runPage(state, "/client.kls");
}

void BM_localVariables(benchmark::State& state) {
    runPage(state, "/local.kls");
}

BENCHMARK(BM_clientVariables)->Threads(8)->UseRealTime();
BENCHMARK(BM_localVariables)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::string command = "rm -rf '" + siteDir() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", siteDir().c_str());

    auto client = reporter.seconds.find("BM_clientVariables/real_time/threads:8");
    auto local = reporter.seconds.find("BM_localVariables/real_time/threads:8");
    if (client == reporter.seconds.end() || local == reporter.seconds.end() || local->second <= 0)
        return 0;
    std::printf("\nten client variables: %.2fx the time of the same page with local variables\n",
                client->second / local->second);
    return 0;
}
