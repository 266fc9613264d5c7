// Java method calls per second through the bridge: a page that appends to a
// StringBuffer 1,000 times, requested from a server running in this process
// with Debian's Java VM, from one client and from six at once (six
// workers). Beside it the same loop calling a built-in instead of Java, so
// the ratio shows what a bridge call costs over the page loop itself. Every
// call is one outermost bridge operation: one attach and one detach of the
// worker thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/roundtrip_kit.h"
#include "server/objects/java_startup.h"
#include "zarv_jvm_library.h"

namespace {

constexpr int kCallsPerPage = 1000;

const char kJavaPage[] =
    "<kelobject Type=\"Java\" Class=\"java/lang/StringBuffer\" As=\"sb\">"
    "<kelset ok = #sb.init()#>"
    "<kelfor i = 1 to 1000><kelset r = #sb.append(\"x\")#></kelfor>"
    "<kelprint>length=#sb.length()#</kelprint>\n";

const char kBuiltinPage[] =
    "<kelset text = \"\">"
    "<kelfor i = 1 to 1000><kelset r = #Len(\"x\")#></kelfor>"
    "<kelprint>length=1000</kelprint>\n";

bool startServer() {
    static const bool vm = loadJavaVm(ZARV_JVM_LIBRARY, "", "");
    if (!vm)
        return false;
    return zarvbench::startSiteServer({{"java.kls", kJavaPage}, {"builtin.kls", kBuiltinPage}}, 6);
}

void BM_javaCalls(benchmark::State& state) {
    zarvbench::runPageRequests(state, startServer(), "/java.kls", "length=1000");
    state.counters["calls/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kCallsPerPage, benchmark::Counter::kIsRate);
}

void BM_builtinCalls(benchmark::State& state) {
    zarvbench::runPageRequests(state, startServer(), "/builtin.kls", "length=1000");
    state.counters["calls/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kCallsPerPage, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_javaCalls)->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(6);
BENCHMARK(BM_builtinCalls)->UseRealTime()->Unit(benchmark::kMillisecond)->Threads(1)->Threads(6);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    zarvbench::removeSite();
    if (!javaVmRunning()) {
        std::printf("\nno Java VM: %s\n", javaVmUnavailableReason().c_str());
        return 1;
    }
    std::printf("\n");
    for (const char* threads : {"1", "6"}) {
        std::string suffix = std::string("/real_time/threads:") + threads;
        auto java = reporter.seconds.find("BM_javaCalls" + suffix);
        auto builtin = reporter.seconds.find("BM_builtinCalls" + suffix);
        if (java == reporter.seconds.end() || java->second <= 0)
            continue;
        std::printf("%s client(s): %.0f Java calls per second", threads,
                    kCallsPerPage / java->second);
        if (builtin != reporter.seconds.end() && builtin->second > 0)
            std::printf(", %.1fx the time of a built-in call in the same loop",
                        java->second / builtin->second);
        std::printf("\n");
    }
    return 0;
}
