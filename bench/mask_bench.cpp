// matchMask on its worst case: many runs of "c" followed by a character the
// text lacks. Baseline: the backtracking search the mask rules describe,
// which is exponential in the number of runs, so it is timed only on small
// shapes. Prints the times and the ratio backtracking / matchMask.
#include "server/core/base/string_helpers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Accepts bytes 32 to 126 and every byte from 128 up, so control characters and 127 end a "c" run.
bool printable(unsigned char c) {
    return (c >= 32 && c <= 126) || c >= 128;
}

// Only what the worst case uses: "c" runs and literals.
int backtrackingMatch(const char* mask, const char* text) {
    if (*mask == '\0')
        return *text == '\0';
    // A "c" takes zero or more printable characters: it tries the rest of the mask at every
    // position from here on, zero characters first, and stops at the end of the text or at a
    // non-printable byte. With k runs over n characters, every way of splitting the text among the
    // runs is tried, so 3 runs over 200 characters reach about C(203,3), some 1.4 million,
    // attempts.
    if (*mask == 'c') {
        for (const char* t = text;; ++t) {
            if (backtrackingMatch(mask + 1, t))
                return 1;
            if (*t == '\0' || !printable(static_cast<unsigned char>(*t)))
                return 0;
        }
    }
    // Any other mask character must equal the current text character, and the end of the text
    // never matches it.
    return *text != '\0' && *mask == *text && backtrackingMatch(mask + 1, text + 1);
}

// The mask's "X" never occurs in the all-"y" text, so no split succeeds and every one is tried
// before the answer 0.
std::string worstMask(int64_t runs) {
    return std::string(static_cast<size_t>(runs), 'c') + "X";
}
std::string worstText(int64_t length) {
    return std::string(static_cast<size_t>(length), 'y');
}

// Small shapes for both; the form-field sizes for matchMask alone.
const std::vector<int64_t> kRunsSmall = {2, 3};
const std::vector<int64_t> kTextSmall = {100, 200};

void BM_matchMask(benchmark::State& state) {
    const std::string mask = worstMask(state.range(0));
    const std::string text = worstText(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(matchMask(mask.c_str(), text.c_str()));
}

void BM_backtracking(benchmark::State& state) {
    const std::string mask = worstMask(state.range(0));
    const std::string text = worstText(state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(backtrackingMatch(mask.c_str(), text.c_str()));
}

// ArgsProduct registers every pair of the two lists, named like "BM_matchMask/2/100", which main
// rebuilds from the same lists to find the times.
BENCHMARK(BM_matchMask)->ArgsProduct({kRunsSmall, kTextSmall});
BENCHMARK(BM_backtracking)->ArgsProduct({kRunsSmall, kTextSmall});
// These shapes go to matchMask alone, as backtracking would not finish on them.
BENCHMARK(BM_matchMask)->Args({30, 10000})->Args({100, 100000});

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only iteration runs that ran, skipping aggregates, and stores each run's adjusted real
    // time under its benchmark name before the console prints it as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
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

    std::printf(
        "\nmatchMask against backtracking on 'c' x runs + 'X' (ratio: backtracking / matchMask)\n");
    std::printf("%6s %8s %16s %16s %10s\n", "runs", "text", "matchMask ns", "backtrack ns",
                "ratio");
    for (int64_t runs : kRunsSmall) {
        for (int64_t length : kTextSmall) {
            const std::string suffix = "/" + std::to_string(runs) + "/" + std::to_string(length);
            const auto fast = reporter.times.find("BM_matchMask" + suffix);
            const auto slow = reporter.times.find("BM_backtracking" + suffix);
            // Shapes filtered out on the command line have no time, and a zero time would divide
            // by zero.
            if (fast == reporter.times.end() || slow == reporter.times.end() || fast->second <= 0)
                continue;
            std::printf("%6lld %8lld %16.1f %16.1f %9.1fx\n", static_cast<long long>(runs),
                        static_cast<long long>(length), fast->second, slow->second,
                        slow->second / fast->second);
        }
    }
    for (const char* big : {"/30/10000", "/100/100000"}) {
        const auto fast = reporter.times.find(std::string("BM_matchMask") + big);
        if (fast != reporter.times.end())
            std::printf("matchMask%s: %.1f ns (backtracking: not measurable, exponential)\n", big,
                        fast->second);
    }
    return 0;
}
