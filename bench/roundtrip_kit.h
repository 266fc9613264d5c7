#pragma once
// What the in-process round-trip benchmarks (page_bench, roundtrip_bench,
// soap_bench) share: the server started inside the benchmark process as zarvsvr starts
// it (pool, dispatcher, listener on the fixed front-end sockets), a bare
// packet echo on a unix socket of its own as the floor to compare with, the
// packet helpers of both, and a reporter that keeps each benchmark's time.

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zarvbench {

// Connects to a unix socket, retrying for up to five seconds while the
// listener comes up; -1 when it never answers.
int connectUnixRetrying(const char* path);

// One packet holding the text; one packet read into *out.
bool sendText(int fd, const char* text);
bool readPacket(int fd, std::string* out);

// Starts the server in this process once, with `workers` workers and every
// built-in registered, as zarvsvr starts. With a non-empty site folder the
// template paths map "/" to it (extension kls).
// False when it could not start (the fixed sockets are taken, say).
bool startInProcessServer(const std::string& siteDir, int workers);

// A page of a benchmark's site: its file name and its text.
struct SitePage {
    const char* name;
    const char* text;
};

// The benchmark's site: a folder of this process ("/tmp/zarv-bench-site-"
// and the pid) holding the pages, written on the first call, and the
// server started on it with `workers` workers (startInProcessServer). False
// when it could not start.
bool startSiteServer(const std::vector<SitePage>& pages, int workers = 2);
// Removes the site folder again (at the end of main); says so on stderr
// when it cannot.
void removeSite();

// Requests the script once per iteration over one front-end connection to
// the server this process started (`started`: whether it did); a page
// without `expected` in it ends the run with an error. `afterEach`, when
// set, runs after every answered request (to sample the server's state).
void runPageRequests(benchmark::State& state, bool started, const char* script,
                     const char* expected, const std::function<void()>& afterEach = {});

// The bare echo: every packet goes back unchanged. Started once.
const std::string& echoPath();
bool startEcho();

// The floor both benches compare with: one small packet to the bare echo
// and its answer back, per iteration, on one connection.
void runBareEcho(benchmark::State& state);

// Console output as usual, and the real time per iteration (seconds) of
// every benchmark, by name.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    std::map<std::string, double> seconds;
};

}  // namespace zarvbench
