// Pages requested over the front ends' unix socket from a server running in
// this process (pool, dispatcher and listener as zarvsvr starts them): a
// hello-world page, a loop-heavy page (kelfor over 100,000 iterations
// with arithmetic, a comparison and concatenation) and the format page of
// compare-php.sh (date and number formats), against a bare packet
// round trip on a unix socket of its own. Prints requests per second and
// the ratio of each page's time to the bare round trip. (The pages against
// another language's server, through a web server and directly, are
// measured by compare-php.sh with the zarv-load driver.)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "tests/support/fe_client.h"

namespace {

const char kLoopPage[] =
    "<kelset total = 0>\n"
    "<kelset text = \"\">\n"
    "<kelfor i = 1 to 100000>"
    "<kelset total = #total + i * 2 - 1#>"
    "<kelif #i mod 10000 eq 0#><kelset text = #text & i & \",\"#></kelif>"
    "</kelfor>\n"
    "<kelif #total gt 0#>done\n</kelif>\n";

// bench/pages/format.kls: 100 date formats of a concatenated date and 100
// grouped numbers.
const char kFormatPage[] =
    "<kelfor i = 1 to 100><kelprint>#DateFormat(((i mod 12) + 1) & \"/\" & ((i mod 28) + 1) & "
    "\"/\" & (1950 + i), \"dddd, mmmm d, yyyy\")# #NumberFormat(i * 1234.567)#\n"
    "</kelprint></kelfor>";

bool startServer() {
    return zarvbench::startSiteServer(
        {{"hello.kls", "Hello, world\n"}, {"loop.kls", kLoopPage}, {"format.kls", kFormatPage}});
}

void runPageBench(benchmark::State& state, const char* script, const char* expected) {
    zarvbench::runPageRequests(state, startServer(), script, expected);
}

void BM_helloPage(benchmark::State& state) {
    runPageBench(state, "/hello.kls", "Hello, world");
}

void BM_loopPage(benchmark::State& state) {
    runPageBench(state, "/loop.kls", "done");
}

void BM_formatPage(benchmark::State& state) {
    runPageBench(state, "/format.kls", "Tuesday, May 17, 2050 123,457");
}

void BM_bareEcho(benchmark::State& state) {
    zarvbench::runBareEcho(state);
}

BENCHMARK(BM_helloPage)->UseRealTime();
BENCHMARK(BM_loopPage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_formatPage)->UseRealTime();
BENCHMARK(BM_bareEcho)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    unlink(zarvbench::echoPath().c_str());
    zarvbench::removeSite();

    auto echo = reporter.seconds.find("BM_bareEcho/real_time");
    if (echo == reporter.seconds.end() || echo->second <= 0)
        return 0;
    std::printf("\nbare packet round trip: %.0f per second\n", 1.0 / echo->second);
    for (const char* name :
         {"BM_helloPage/real_time", "BM_loopPage/real_time", "BM_formatPage/real_time"}) {
        auto page = reporter.seconds.find(name);
        if (page == reporter.seconds.end() || page->second <= 0)
            continue;
        std::printf("%s: %.1f requests per second, %.1fx the bare round trip's time\n", name,
                    1.0 / page->second, page->second / echo->second);
    }
    return 0;
}
