#pragma once
// The load loop and the figures both direct drivers print (zarv-load for
// zarvsvr, fcgi-load for a FastCGI server), so that the two sides are driven
// and measured the same way: a warm-up of a bounded number of requests, then
// a bounded number of measured requests, at a fixed concurrency, one
// connection per request, the latency of every request taken on its own.

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zarvbench {

struct LoadOptions {
    int concurrency = 1;
    long requests = 1000;  // measured requests
    long warmup = 100;     // requests run first and not measured
};

struct LoadResult {
    long requests = 0;
    long failures = 0;
    double seconds = 0;             // wall time of the measured phase
    std::vector<double> latencies;  // milliseconds, one per measured request
    std::string firstFailure;       // why the first failed request failed
};

// One request; index counts the requests of a phase from 0. Returns false
// with the reason when the request failed (no reply, an error reply, or a
// body other than the expected one).
using RequestFn = std::function<bool(long index, std::string* why)>;

// The warm-up phase, then the measured phase, each with `concurrency`
// threads taking request numbers from one counter until the count is reached.
LoadResult runLoad(const LoadOptions& options, const RequestFn& request);

// The value below which the given fraction (0..1) of the values lie
// (nearest rank); 0 for no values.
double percentile(std::vector<double> values, double fraction);

// The figures as "key=value" lines: requests, failures, seconds, median_ms,
// p99_ms, rps, and first_failure when there was one.
void printResult(std::FILE* out, const LoadResult& result);

// The CGI variables a web server sends for a GET of `uri` (path and query),
// in the order it sends them; the drivers add what their protocol needs.
std::vector<std::pair<std::string, std::string>> webServerParams(const std::string& uri);

// Command-line helpers: "--name value" pairs. Returns false (with a message
// on standard error) when a value is missing or is not a number.
bool takeValue(int argc, char** argv, int* i, std::string* value);
bool takeNumber(int argc, char** argv, int* i, long min, long max, long* value);

// One page a driver requests, with the body it must return when checked
// (trimmed as below).
struct LoadPage {
    std::string path;
    bool checked = false;
    std::string expected;
};

// The options both drivers take: --page PATH (pagesStartWithSlash: it must
// begin with "/"), --expect FILE (for the --page before it), --concurrency,
// --requests, --warmup, --body. At argv[*i]: 1 when the option was one of
// these and was taken, 0 when it is another one, -1 when it was bad (a
// message is on standard error).
int takeLoadOption(int argc, char** argv, int* i, bool pagesStartWithSlash,
                   std::vector<LoadPage>* pages, LoadOptions* options, bool* bodyOnly);

// False with the reason when the page is checked and the body, trimmed,
// is not the expected one.
bool checkBody(const LoadPage& page, const std::string& body, std::string* why);

// A body as the page pairs are compared: without the white space at the end
// of each line and at its end.
std::string trimTrailing(const std::string& body);

}  // namespace zarvbench
