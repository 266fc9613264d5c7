/*
 * Implements the shared load driver: runLoad runs an optional warm-up phase and then a timed phase
 * through runPhase, which spreads numbered requests over worker threads and gathers their
 * latencies and failures into a LoadResult. printResult turns that result into key=value lines,
 * using percentile for the median and p99. The command-line helpers (takeValue, takeNumber,
 * takeLoadOption) advance the caller's argv index as they consume values. trimTrailing is the
 * single normalisation applied to both an --expect file and each response body, so checkBody
 * compares them in the same form.
 */
#include "bench/load_run.h"

#include <fstream>
#include <sstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace zarvbench {

namespace {

using Clock = std::chrono::steady_clock;

// One phase: `count` requests over `concurrency` threads. Latencies are
// kept per thread and joined at the end, so that taking them costs no lock.
void runPhase(long count, int concurrency, const RequestFn& request, LoadResult* result) {
    // Each thread claims the next index by post-increment and stops once it reaches count, so
    // every index from 0 to count-1 is handed out exactly once across all threads.
    std::atomic<long> next{0};
    std::atomic<long> failures{0};
    std::mutex failureLock;  // guards result->firstFailure
    // Each inner vector is written only by its own thread and read only after every join, which is
    // why no lock is needed for latencies.
    std::vector<std::vector<double>> perThread(static_cast<size_t>(concurrency));
    std::vector<std::thread> threads;
    for (int t = 0; t < concurrency; ++t) {
        threads.emplace_back([&, t] {
            std::vector<double>& mine = perThread[static_cast<size_t>(t)];
            for (long index = next++; index < count; index = next++) {
                std::string why;
                auto begin = Clock::now();
                bool ok = request(index, &why);
                auto end = Clock::now();
                mine.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
                // A failed request still has its latency recorded; only the first reason to
                // arrive, under the lock, is kept.
                if (!ok) {
                    ++failures;
                    std::lock_guard<std::mutex> hold(failureLock);
                    if (result->firstFailure.empty())
                        result->firstFailure = why.empty() ? "failed" : why;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Added rather than assigned, so a LoadResult can gather several phases.
    result->failures += failures.load();
    for (const auto& latencies : perThread)
        result->latencies.insert(result->latencies.end(), latencies.begin(), latencies.end());
}

}  // namespace

LoadResult runLoad(const LoadOptions& options, const RequestFn& request) {
    // The warm-up has its own result, so its latencies and time never enter the measured figures.
    LoadResult warm;
    if (options.warmup > 0)
        runPhase(options.warmup, options.concurrency, request, &warm);
    LoadResult result;
    // The measured time also covers creating and joining the threads.
    auto begin = Clock::now();
    runPhase(options.requests, options.concurrency, request, &result);
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    result.requests = options.requests;
    // A warm-up failure is a failure of the run as well: the page is broken.
    result.failures += warm.failures;
    // A measured-phase reason takes precedence; the warm-up's reason is used only when the
    // measured phase had none.
    if (result.firstFailure.empty())
        result.firstFailure = warm.firstFailure;
    return result;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: with 100 values, fraction 0.99 gives rank 99 and index 98. Fraction 0 gives
    // rank 0, which is clamped to index 0, and min caps fractions above 1 at the last value.
    double rank = std::ceil(fraction * static_cast<double>(values.size()));
    size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

void printResult(std::FILE* out, const LoadResult& result) {
    std::fprintf(out, "requests=%ld\n", result.requests);
    std::fprintf(out, "failures=%ld\n", result.failures);
    std::fprintf(out, "seconds=%.3f\n", result.seconds);
    std::fprintf(out, "median_ms=%.3f\n", percentile(result.latencies, 0.5));
    std::fprintf(out, "p99_ms=%.3f\n", percentile(result.latencies, 0.99));
    double rps = result.seconds > 0 ? static_cast<double>(result.requests) / result.seconds : 0;
    std::fprintf(out, "rps=%.1f\n", rps);
    if (!result.firstFailure.empty()) {
        std::string line = result.firstFailure;
        // Newlines become spaces so that first_failure stays on one key=value line.
        std::replace(line.begin(), line.end(), '\n', ' ');
        std::fprintf(out, "first_failure=%s\n", line.c_str());
    }
}

std::vector<std::pair<std::string, std::string>> webServerParams(const std::string& uri) {
    // For "/a.kls?x=1" the path is "/a.kls" and the query "x=1". With no '?', the whole uri is the
    // path and the query is empty.
    std::string path = uri.substr(0, uri.find('?'));
    std::string query = uri.find('?') == std::string::npos ? "" : uri.substr(uri.find('?') + 1);
    return {
        {"GATEWAY_INTERFACE", "CGI/1.1"},  {"SERVER_SOFTWARE", "zarv-bench"},
        {"SERVER_NAME", "127.0.0.1"},      {"SERVER_PORT", "80"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},   {"REQUEST_METHOD", "GET"},
        {"QUERY_STRING", query},           {"SCRIPT_NAME", path},
        {"REMOTE_ADDR", "127.0.0.1"},      {"HTTP_HOST", "127.0.0.1"},
        {"HTTP_USER_AGENT", "zarv-bench"}, {"HTTP_ACCEPT", "*/*"},
        {"HTTP_CONNECTION", "close"},
    };
}

bool takeValue(int argc, char** argv, int* i, std::string* value) {
    // argv[*i] is the option and its value sits at *i+1. On success *i is left on the value.
    if (*i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", argv[*i]);
        return false;
    }
    *value = argv[++*i];
    return true;
}

bool takeNumber(int argc, char** argv, int* i, long min, long max, long* value) {
    std::string text;
    if (!takeValue(argc, argv, i, &text))
        return false;
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(text.c_str(), &end, 10);
    // Rejects empty text, trailing characters (for "12x" end points at 'x'), overflow reported
    // through errno, and values outside min..max.
    if (text.empty() || *end != '\0' || errno != 0 || number < min || number > max) {
        // takeValue has already moved *i onto the value, so the option's name is at *i-1.
        std::fprintf(stderr, "%s wants a number from %ld to %ld, not '%s'\n", argv[*i - 1], min,
                     max, text.c_str());
        return false;
    }
    *value = number;
    return true;
}

std::string trimTrailing(const std::string& body) {
    std::string out;
    size_t start = 0;
    // Splits on '\n' and keeps the line breaks. For "a  \nb \n\n" the lines are "a", "b", "" and
    // "", rebuilt as "a\nb\n\n".
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        bool last = end == std::string::npos;
        std::string line = body.substr(start, last ? std::string::npos : end - start);
        size_t keep = line.find_last_not_of(" \t\r\f\v");
        // A line made only of white space has no kept character and becomes empty.
        line.erase(keep == std::string::npos ? 0 : keep + 1);
        out += line;
        if (last)
            break;
        out += '\n';
        start = end + 1;
    }
    // The final pass also drops trailing blank lines, so the example above ends as "a\nb".
    size_t keep = out.find_last_not_of(" \t\r\n\f\v");
    out.erase(keep == std::string::npos ? 0 : keep + 1);
    return out;
}

namespace {

bool readWholeFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

}  // namespace

int takeLoadOption(int argc, char** argv, int* i, bool pagesStartWithSlash,
                   std::vector<LoadPage>* pages, LoadOptions* options, bool* bodyOnly) {
    const std::string arg = argv[*i];
    std::string value;
    long number = 0;
    // Each --page adds a new unchecked page; a later --expect can mark it checked.
    if (arg == "--page") {
        if (!takeValue(argc, argv, i, &value))
            return -1;
        if (pagesStartWithSlash && (value.empty() || value[0] != '/')) {
            std::fprintf(stderr, "a page starts with '/': %s\n", value.c_str());
            return -1;
        }
        pages->push_back({value, false, ""});
    } else if (arg == "--expect") {
        // --expect always applies to the most recent --page, and one message covers both a missing
        // page and a missing value.
        if (pages->empty() || !takeValue(argc, argv, i, &value)) {
            std::fprintf(stderr, "--expect FILE follows the --page it is for\n");
            return -1;
        }
        std::string text;
        if (!readWholeFile(value, &text)) {
            std::fprintf(stderr, "cannot read %s\n", value.c_str());
            return -1;
        }
        pages->back().checked = true;
        // The expected text is trimmed once here, and each body is trimmed by checkBody with the
        // same function.
        pages->back().expected = trimTrailing(text);
    } else if (arg == "--concurrency") {
        if (!takeNumber(argc, argv, i, 1, 256, &number))
            return -1;
        options->concurrency = static_cast<int>(number);
    } else if (arg == "--requests") {
        if (!takeNumber(argc, argv, i, 1, 10000000, &options->requests))
            return -1;
    } else if (arg == "--warmup") {
        if (!takeNumber(argc, argv, i, 0, 10000000, &options->warmup))
            return -1;
    } else if (arg == "--body") {
        *bodyOnly = true;
    } else {
        // Returns 0 without moving *i, so the caller can parse its own options at the same
        // position.
        return 0;
    }
    return 1;
}

bool checkBody(const LoadPage& page, const std::string& body, std::string* why) {
    // An unchecked page accepts any body.
    if (!page.checked || trimTrailing(body) == page.expected)
        return true;
    *why = page.path + ": the body differs from the expected one: " + body.substr(0, 200);
    return false;
}

}  // namespace zarvbench
