// The cost of the script cache on the road of every request, against the
// cost of one packet round trip over a unix socket (what a request pays at
// least once to the front end):
//   - acquire + release of a cached script, with the file-time check on
//     (one stat per lookup) and off;
// and the compile throughput on a generated page of 10,000 lines.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/packet.h"
#include "server/compiler/compile_driver.h"
#include "server/compiler/script_cache.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/compiler_settings.h"

namespace {

// A scratch folder for the bench's scripts, removed at exit.
class BenchDir {
public:
    BenchDir() {
        // mkdtemp replaces the XXXXXX with a unique name and creates the folder with owner-only
        // access.
        char name[] = "/tmp/zarvbench-XXXXXX";
        if (mkdtemp(name) != nullptr) {
            path_ = name;
        }
    }
    // The error_code overload keeps remove_all from throwing; benchDir's static instance is
    // destroyed after main returns, removing the folder then.
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Writes in binary mode, replacing any earlier file of that name, and returns the full path
    // for the compiler calls.
    std::string write(const std::string& name, const std::string& text) const {
        std::string path = path_ + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        return path;
    }

private:
    std::string path_;
};

// One folder for the whole process, shared by every benchmark.
BenchDir& benchDir() {
    static BenchDir dir;
    return dir;
}

const char kSmallPage[] =
    "<html>\n<kelset x = 1>\n<p>#x#</p>\n<kelNoOutput><kelHeader name=\"a\" value=\"b\">"
    "</kelNoOutput>\n</html>\n";

// A page of 10,000 lines: text, #expr# output, attribute tags, nested
// blocks and comments, in the proportions of an ordinary page.
std::string generatedPage() {
    std::string page;
    for (int i = 0; i < 10000; ++i) {
        // i % 10 picks the line, so each of the ten kinds occurs 1,000 times; tags opened by kinds
        // 0 and 3 are closed by kinds 9 and 5 in the same group of ten, keeping the page balanced.
        switch (i % 10) {
            case 0:
                page += "<table class=\"list\"><tr><td>row " + std::to_string(i) + "</td></tr>\n";
                break;
            case 1:
                page += "  <td>#name# and #Len(title) + " + std::to_string(i) + "#</td>\n";
                break;
            case 2:
                page += "<kelset total = total + " + std::to_string(i) + ">\n";
                break;
            case 3:
                page += "<kelNoOutput>\n";
                break;
            case 4:
                page += "  <kelHeader name=\"X-Row\" value=\"#row#\">\n";
                break;
            case 5:
                page += "</kelNoOutput>\n";
                break;
            case 6:
                page += "<!--- a script comment on its own line --->\n";
                break;
            case 7:
                page += "<p>Plain text of the page, some words long, no tags at all.</p>\n";
                break;
            case 8:
                page += "<kel_Show value=\"#i#\" label=\"row\">\n";
                break;
            default:
                page += "</table>\n";
                break;
        }
    }
    return page;
}

void BM_acquireRelease(benchmark::State& state) {
    createProcessLocks();
    // Arg 1 turns the file-time check on and Arg 0 off; the cache is cleared so one setting's
    // entry does not carry into the other's run.
    compilerSettings.CheckScriptTimestampForPurge = static_cast<int>(state.range(0));
    clearScriptCache();
    std::string path = benchDir().write("small.kls", kSmallPage);
    CompileStatus status;
    CachedScript* entry = nullptr;
    // The first acquire compiles and caches the page outside the timing, so the loop measures only
    // lookups of a cached script and its release.
    if (!acquireCompiledScript(status, 0, path.c_str(), entry, 1)) {
        state.SkipWithError("the page does not compile");
        return;
    }
    releaseCompiledScript(entry);
    for (auto _ : state) {
        acquireCompiledScript(status, 0, path.c_str(), entry, 1);
        releaseCompiledScript(entry);
        benchmark::DoNotOptimize(entry);
    }
    clearScriptCache();
}

void BM_unixPacketRoundTrip(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    // The echo thread reads within the small packet cap and writes each payload back until either
    // call fails.
    std::thread echo([fd = fds[1]] {
        for (;;) {
            char* payload = nullptr;
            uint32_t length = 0;
            if (packetRead(fd, kSmallPacketCap, &payload, &length) != PACKET_OK) {
                break;
            }
            PacketStatus sent = packetWrite(fd, payload, length);
            std::free(payload);
            if (sent != PACKET_OK) {
                break;
            }
        }
    });
    const char request[] = "__Body";
    for (auto _ : state) {
        packetWrite(fds[0], request, sizeof request - 1);
        char* reply = nullptr;
        uint32_t length = 0;
        packetRead(fds[0], kSmallPacketCap, &reply, &length);
        std::free(reply);
    }
    // Closing the client end first makes the echo's read fail and end its loop; joining before
    // that would wait forever.
    close(fds[0]);
    echo.join();
    close(fds[1]);
}

void BM_compile10000Lines(benchmark::State& state) {
    createProcessLocks();
    static const std::string page = generatedPage();
    std::string path = benchDir().write("big.kls", page);
    // Each iteration compiles the file into a fresh local entry rather than through
    // acquireCompiledScript, so every pass pays the full compile.
    for (auto _ : state) {
        CompileStatus status;
        CachedScript entry;
        if (!compileScriptFileWith(status, path.c_str(), entry, 1, 0)) {
            state.SkipWithError("the generated page does not compile");
            return;
        }
        benchmark::DoNotOptimize(entry.code);
    }
    // Items are the page's lines and bytes its size, giving lines and bytes per second.
    state.SetItemsProcessed(state.iterations() * 10000);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page.size()));
}

// Registration names become BM_acquireRelease/1 and /0, the keys main looks up.
BENCHMARK(BM_acquireRelease)->Arg(1)->Arg(0);
BENCHMARK(BM_unixPacketRoundTrip);
BENCHMARK(BM_compile10000Lines)->Unit(benchmark::kMillisecond);

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // GetAdjustedRealTime is the time per iteration in each benchmark's own unit:
            // nanoseconds by default, milliseconds for the compile benchmark.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Benchmarks filtered out on the command line read as 0, and their lines are skipped.
    auto time = [&reporter](const char* name) {
        auto found = reporter.times.find(name);
        return found == reporter.times.end() ? 0.0 : found->second;
    };
    const double roundTrip = time("BM_unixPacketRoundTrip");
    std::printf("\nCached script acquire + release against one unix-socket packet round trip\n");
    for (const char* name : {"BM_acquireRelease/1", "BM_acquireRelease/0"}) {
        double t = time(name);
        // For example 50 ns against a 5,000 ns round trip prints 0.010 of a round trip.
        if (t > 0 && roundTrip > 0) {
            std::printf("  %-24s %9.1f ns = %.3f of a round trip (%.1f ns)\n", name, t,
                        t / roundTrip, roundTrip);
        }
    }
    const double compileMs = time("BM_compile10000Lines");  // its unit is the millisecond
    if (compileMs > 0) {
        // Lines per second is 10,000 over the time in seconds: 20 ms gives 500,000 lines/s.
        std::printf("\nCompile of a generated 10,000-line page: %.1f ms, %.0f lines/s\n", compileMs,
                    10000.0 / (compileMs / 1000.0));
    }
    return 0;
}
