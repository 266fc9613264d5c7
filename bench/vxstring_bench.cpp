// Copying, assigning and appending short texts: vxstring against std::string.
// Prints the time of each and the ratio vxstring / std::string (below 1:
// vxstring is faster).
#include "common/vxstring.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Text lengths: one that fits std::string's inline buffer, one that does not.
const std::vector<int64_t> kLengths = {8, 40};

// A text of the given length, all 'v', built outside the timed loops.
std::string sample(int64_t length) {
    return std::string(static_cast<size_t>(length), 'v');
}

// Ten pieces of 26 bytes together; with the 8- or 40-byte sample appended the built text reaches
// 34 or 66 bytes.
const char* const kPieces[] = {"__Body", "&", "name", "=", "value", "&", "3", "&", "a%20b", "&"};

void BM_copy_vxstring(benchmark::State& state) {
    vxstring source(sample(state.range(0)).c_str());
    for (auto _ : state) {
        // The copy is built and destroyed each iteration, so any allocation and release for the
        // longer text falls inside the timing; DoNotOptimize on its buffer keeps the copy from
        // being removed.
        vxstring copy(source);
        benchmark::DoNotOptimize(copy.GetBufferPtr());
    }
}

void BM_copy_std(benchmark::State& state) {
    std::string source = sample(state.range(0));
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

// Assignment between two strings that both live on, as map values do.
void BM_assign_vxstring(benchmark::State& state) {
    vxstring a(sample(state.range(0)).c_str());
    vxstring b("other text of some length, more than forty bytes long");
    vxstring target;
    for (auto _ : state) {
        // Alternating between a and the longer b makes each assignment change the target's
        // contents and length instead of repeating a copy of identical text.
        target = a;
        benchmark::DoNotOptimize(target.GetBufferPtr());
        target = b;
        benchmark::DoNotOptimize(target.GetBufferPtr());
    }
}

void BM_assign_std(benchmark::State& state) {
    std::string a = sample(state.range(0));
    std::string b = "other text of some length, more than forty bytes long";
    std::string target;
    for (auto _ : state) {
        target = a;
        benchmark::DoNotOptimize(target.data());
        target = b;
        benchmark::DoNotOptimize(target.data());
    }
}

// Assignment of C texts into one string that keeps its buffer.
void BM_assignText_vxstring(benchmark::State& state) {
    std::string text = sample(state.range(0));
    vxstring target;
    for (auto _ : state) {
        // Assigning from c_str() hands the target a bare C text with no length beside it.
        target = text.c_str();
        benchmark::DoNotOptimize(target.GetBufferPtr());
    }
}

void BM_assignText_std(benchmark::State& state) {
    std::string text = sample(state.range(0));
    std::string target;
    for (auto _ : state) {
        target = text.c_str();
        benchmark::DoNotOptimize(target.data());
    }
}

// Building a fresh text from short pieces, as packets and value forms are.
void BM_append_vxstring(benchmark::State& state) {
    std::string piece = sample(state.range(0));
    for (auto _ : state) {
        // A fresh string per iteration, so growth from empty is measured every time.
        vxstring built;
        for (const char* p : kPieces)
            built += p;
        built += piece.c_str();
        benchmark::DoNotOptimize(built.GetBufferPtr());
    }
}

void BM_append_std(benchmark::State& state) {
    std::string piece = sample(state.range(0));
    for (auto _ : state) {
        std::string built;
        for (const char* p : kPieces)
            built += p;
        // The std version appends the std::string directly, the vxstring one its c_str().
        built += piece;
        benchmark::DoNotOptimize(built.data());
    }
}

// ArgsProduct over kLengths registers each benchmark at 8 and 40, named with the /8 or /40 suffix
// that main appends when looking them up.
BENCHMARK(BM_copy_vxstring)->ArgsProduct({kLengths});
BENCHMARK(BM_copy_std)->ArgsProduct({kLengths});
BENCHMARK(BM_assign_vxstring)->ArgsProduct({kLengths});
BENCHMARK(BM_assign_std)->ArgsProduct({kLengths});
BENCHMARK(BM_assignText_vxstring)->ArgsProduct({kLengths});
BENCHMARK(BM_assignText_std)->ArgsProduct({kLengths});
BENCHMARK(BM_append_vxstring)->ArgsProduct({kLengths});
BENCHMARK(BM_append_std)->ArgsProduct({kLengths});

// Keeps every run's time per iteration (ns) besides printing it.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Only plain iteration runs are kept, not aggregates from repetitions; with no Unit
            // set the adjusted time is in nanoseconds.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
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

    std::printf("\nvxstring against std::string (ratio below 1: vxstring faster)\n");
    std::printf("%-12s %6s %14s %14s %8s\n", "operation", "bytes", "vxstring ns", "std ns",
                "ratio");
    // Pairs each operation's two variants at the same length; a pair is skipped when either run is
    // missing or the std time is not positive. For example 12 ns against 20 ns prints 0.60.
    for (const char* operation : {"copy", "assign", "assignText", "append"}) {
        for (int64_t length : kLengths) {
            const std::string suffix = "/" + std::to_string(length);
            const auto vx =
                reporter.times.find(std::string("BM_") + operation + "_vxstring" + suffix);
            const auto std_ = reporter.times.find(std::string("BM_") + operation + "_std" + suffix);
            if (vx == reporter.times.end() || std_ == reporter.times.end() || std_->second <= 0)
                continue;
            // The long long cast matches %lld, since the type behind int64_t differs between
            // platforms.
            std::printf("%-12s %6lld %14.1f %14.1f %8.2f\n", operation,
                        static_cast<long long>(length), vx->second, std_->second,
                        vx->second / std_->second);
        }
    }
    return 0;
}
