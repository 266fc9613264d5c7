// What one Java method call through the bridge costs against one built-in
// call, both in the same page loop, on a server running in this process
// with Debian's Java VM. Two kinds of Java call: a static method with two
// integer arguments (java.lang.Math.max, beside the built-in Max with the
// same arguments) and StringBuffer.append, whose object result comes back
// as a new wrapper. Every call is one outermost bridge operation: one
// attach and one detach of the worker thread.
//
// A page's time also holds the request and the page's own start, and a
// loaded machine stretches single runs by a factor of ten. So each kind is
// requested with a short and a long loop, each page's time is the best of
// several repetitions, and the time of one call is the slope between the
// two: (long page - short page) / (long loop - short loop). The built-in's
// loops are longer, so that its slope stands well above the page's own
// time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/roundtrip_kit.h"
#include "server/objects/java_startup.h"
#include "zarv_jvm_library.h"

namespace {

constexpr int kRepetitions = 5;

std::string loopPage(const char* head, const char* call, int count) {
    return std::string(head) + "<kelset s = 0><kelfor i = 1 to " + std::to_string(count) +
           "><kelset s = #" + call + "#></kelfor><kelprint>last=#s#;</kelprint>\n";
}

const char kMathHead[] = "<kelobject Type=\"Java\" Class=\"java/lang/Math\" As=\"m\">";
const char kBufferHead[] =
    "<kelobject Type=\"Java\" Class=\"java/lang/StringBuffer\" As=\"sb\">"
    "<kelset ok = #sb.init()#>";

// The kinds of call: the page's name stem, its head, the call, whether the
// page ends printing the loop's count (max(i, 2) does; append's result is an
// object) and the short and long loop.
struct CallKind {
    const char* stem;
    const char* head;
    const char* call;
    bool printsCount;
    int loops[2];
};
// The built-in runs first: after the Java rows the VM's own threads (its
// collector above all) still work for a while on the same cores.
const CallKind kKinds[] = {
    {"builtin", "", "Max(i, 2)", true, {2000, 50000}},
    {"static", kMathHead, "m.max(i, 2)", true, {200, 2000}},
    {"append", kBufferHead, "sb.append(\"x\")", false, {200, 2000}},
};

std::string pageName(const char* stem, int count) {
    return std::string(stem) + "_" + std::to_string(count) + ".kls";
}

bool startServer() {
    static const bool vm = loadJavaVm(ZARV_JVM_LIBRARY, "", "");
    if (!vm)
        return false;
    static std::vector<std::string> names;
    static std::vector<std::string> texts;
    if (names.empty()) {
        for (const CallKind& kind : kKinds) {
            for (int count : kind.loops) {
                names.push_back(pageName(kind.stem, count));
                texts.push_back(loopPage(kind.head, kind.call, count));
            }
        }
    }
    std::vector<zarvbench::SitePage> pages;
    for (std::size_t i = 0; i < names.size(); ++i)
        pages.push_back({names[i].c_str(), texts[i].c_str()});
    return zarvbench::startSiteServer(pages, 6);
}

void BM_page(benchmark::State& state, const CallKind* kind, int count) {
    std::string script = "/" + pageName(kind->stem, count);
    std::string expected = kind->printsCount ? "last=" + std::to_string(count) + ";" : "last=";
    zarvbench::runPageRequests(state, startServer(), script.c_str(), expected.c_str());
    state.counters["calls/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                   benchmark::Counter::kIsRate);
}

// The best (lowest) real time per iteration of every benchmark over its
// repetitions.
class BestTimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0 || run.error_occurred)
                continue;
            double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            // The name without the repetition count: "BM_static/200/threads:1".
            std::string name = run.run_name.function_name + "/" + run.run_name.threads;
            auto found = best.find(name);
            if (found == best.end() || seconds < found->second)
                best[name] = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;
};

void registerPages() {
    for (const CallKind& kind : kKinds) {
        for (int count : kind.loops) {
            std::string name = std::string("BM_") + kind.stem + "/" + std::to_string(count);
            benchmark::RegisterBenchmark(name.c_str(), BM_page, &kind, count)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(kRepetitions)
                ->Threads(1)
                ->Threads(6);
        }
    }
}

// The slope: seconds per call of one kind at one client count; negative
// when a row is missing.
double perCall(const BestTimeReporter& reporter, const CallKind& kind, const char* threads) {
    auto at = [&](int count) {
        std::string name =
            std::string("BM_") + kind.stem + "/" + std::to_string(count) + "/threads:" + threads;
        auto found = reporter.best.find(name);
        return found != reporter.best.end() ? found->second : -1.0;
    };
    double shortPage = at(kind.loops[0]);
    double longPage = at(kind.loops[1]);
    if (shortPage <= 0 || longPage <= 0)
        return -1.0;
    return (longPage - shortPage) / (kind.loops[1] - kind.loops[0]);
}

}  // namespace

int main(int argc, char** argv) {
    registerPages();
    benchmark::Initialize(&argc, argv);
    BestTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    zarvbench::removeSite();
    if (!javaVmRunning()) {
        std::printf("\nno Java VM: %s\n", javaVmUnavailableReason().c_str());
        return 1;
    }
    std::printf("\nper call: the slope between a short and a long loop, best of %d runs\n",
                kRepetitions);
    for (const char* threads : {"1", "6"}) {
        double builtin = perCall(reporter, kKinds[0], threads);
        std::printf("%s client(s): built-in Max(i, 2) %.3f us", threads, builtin * 1e6);
        for (const CallKind* kind : {&kKinds[1], &kKinds[2]}) {
            double java = perCall(reporter, *kind, threads);
            if (java <= 0)
                continue;
            std::printf("; Java %s %.3f us", kind->stem, java * 1e6);
            if (builtin > 0)
                std::printf(" (%.0fx the built-in)", java / builtin);
        }
        std::printf("\n");
    }
    return 0;
}
