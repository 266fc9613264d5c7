// addDays with large counts, against the rule it replaces: stepping one day
// at a time. Prints the time of each and the stepping/addDays ratio per count.
#include "server/core/calendar.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Both benches start on this leap day and return to it, so each iteration covers the same dates;
// the first forward step already crosses a month end (day 30 is past February's 29).
DateTimeParts startDate() {
    DateTimeParts t;
    t.year = 2000;
    t.month = 2;
    t.day = 29;
    return t;
}

// Index 0 is padding so that months 1 to 12 index the table directly; February alone depends on
// the year, so monthLength(2000, 2) is 29.
int monthLength(int year, int month) {
    static const int kLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kLength[month];
}

// The baseline: one calendar day per step.
void addDaysByStepping(DateTimeParts& t, int n) {
    // A day past the month's length wraps to day 1 of the next month: 2000-02-29 plus one gives
    // day 30 > 29, so day 1 and addMonths moves on to March.
    for (; n > 0; --n) {
        if (++t.day > monthLength(t.year, t.month)) {
            t.day = 1;
            addMonths(t, 1);
        }
    }
    for (; n < 0; ++n) {
        if (--t.day < 1) {
            // The month moves back before the day is set, so the day takes the length of the month
            // stepped into: March 1 minus one gives February 2000, day 29.
            addMonths(t, -1);
            t.day = monthLength(t.year, t.month);
        }
    }
}

void BM_addDays(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DateTimeParts t = startDate();
        // Going forward and back by the same count leaves t on the start date, so every iteration
        // does the same work.
        addDays(t, n);
        addDays(t, -n);
        benchmark::DoNotOptimize(t);
    }
}

void BM_stepping(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DateTimeParts t = startDate();
        addDaysByStepping(t, n);
        addDaysByStepping(t, -n);
        benchmark::DoNotOptimize(t);
    }
}

const std::vector<int64_t> kCounts = {30, 365, 3650, 36500, 365000};

// One list gives one run per count, named like "BM_addDays/365", the names main looks up.
BENCHMARK(BM_addDays)->ArgsProduct({kCounts});
BENCHMARK(BM_stepping)->ArgsProduct({kCounts});

// Keeps every run's time per iteration (ns) besides printing it.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Only iteration runs with iterations are kept, not aggregates; a later run of the same name
    // overwrites the earlier time.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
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

    std::printf("\naddDays (forward and back) against stepping one day at a time\n");
    std::printf("%10s %16s %16s %12s\n", "days", "addDays ns", "stepping ns", "ratio");
    for (int64_t count : kCounts) {
        const std::string suffix = "/" + std::to_string(count);
        const auto fast = reporter.times.find("BM_addDays" + suffix);
        const auto slow = reporter.times.find("BM_stepping" + suffix);
        // A row is skipped when either time is missing or the addDays time is zero, since it
        // divides the ratio.
        if (fast == reporter.times.end() || slow == reporter.times.end() || fast->second <= 0) {
            continue;
        }
        std::printf("%10lld %16.1f %16.1f %11.1fx\n", static_cast<long long>(count), fast->second,
                    slow->second, slow->second / fast->second);
    }
    return 0;
}
