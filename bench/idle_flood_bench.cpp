// A page while 20,000 front-end connections are open and silent (opened,
// nothing sent), as a flood of them would leave the server: the hello-world
// page is requested on a connection of its own, as the front ends request,
// once with no silent connection and once amid the crowd; then the bench
// waits until the server has closed the silent ones after its idle time-out.
// Prints the page's time in both cases (the target: under a second amid
// the crowd), and how many silent connections were closed and when.
//
// The server runs in this process on the fixed front-end sockets, so run it
// isolated when other servers may hold them:
//   tests/support/run_isolated.sh build/bench/idle_flood_bench
// The crowd is opened by two child processes, so that each process needs
// descriptors for its own ends only; every process raises its descriptor
// limit as far as it may. A server whose limit is below the crowd closes the
// connections that have waited longest to make room (they count as closed).
// IDLE_FLOOD_CONNECTIONS and IDLE_FLOOD_TIMEOUT (seconds, default 10) change
// the crowd and the server's [Admin] FrontEndIdleTimeout.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "server/core/settings/front_end_settings.h"
#include "tests/support/fe_client.h"

namespace {

using Clock = std::chrono::steady_clock;

int envNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

const int kCrowd = envNumber("IDLE_FLOOD_CONNECTIONS", 20000);
const int kTimeout = envNumber("IDLE_FLOOD_TIMEOUT", 10);
constexpr int kChildren = 2;

void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(kCrowd + 4096)) {
        // Root may raise the hard limit too.
        raised.rlim_cur = raised.rlim_max = static_cast<rlim_t>(kCrowd + 4096);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return;
        raised.rlim_cur = raised.rlim_max = limit.rlim_max;
    }
    setrlimit(RLIMIT_NOFILE, &raised);
}

// ---------------------------------------------------------------- the crowd

struct CrowdChild {
    pid_t pid = -1;
    int go = -1;       // the parent writes a byte: open the connections
    int results = -1;  // the child writes its figures, a line each
    FILE* resultStream = nullptr;
};
std::vector<CrowdChild> children;

// Waits until the server has closed every connection, or for three
// time-outs and half a minute more. Returns how many it closed; *lastSeconds
// gets the time of the last close after `start`.
int waitForClosed(std::vector<int>& fds, Clock::time_point start, double* lastSeconds) {
    auto deadline = Clock::now() + std::chrono::seconds(3 * kTimeout + 30);
    std::vector<pollfd> open;
    for (int fd : fds)
        open.push_back({fd, POLLIN, 0});
    int closed = 0;
    while (!open.empty() && Clock::now() < deadline) {
        if (poll(open.data(), open.size(), 1000) < 0)
            break;
        std::vector<pollfd> still;
        for (const pollfd& entry : open) {
            char byte;
            if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                recv(entry.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                ++closed;
                *lastSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                continue;
            }
            still.push_back({entry.fd, POLLIN, 0});
        }
        open.swap(still);
    }
    return closed;
}

// A child's life: wait for the word, open its share of silent connections
// (a quarter over TCP), report, and wait until the server has closed them.
[[noreturn]] void runCrowdChild(int go, int results, int count) {
    char word;
    if (read(go, &word, 1) != 1)
        _exit(1);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        zarvtest::FeClient client;
        bool connected = i % 4 == 3 ? client.connectTcp() : client.connectUnix();
        if (!connected)
            break;
        fds.push_back(dup(client.fd()));
    }
    Clock::time_point opened = Clock::now();
    std::string line = std::to_string(fds.size()) + "\n";
    if (write(results, line.data(), line.size()) < 0)
        _exit(1);
    double lastSeconds = 0;
    int closed = waitForClosed(fds, opened, &lastSeconds);
    line = std::to_string(closed) + " " + std::to_string(lastSeconds) + "\n";
    if (write(results, line.data(), line.size()) < 0)
        _exit(1);
    _exit(0);
}

// Made before the server starts any thread, so the children fork from a
// process with one thread.
bool forkCrowd() {
    for (int c = 0; c < kChildren; ++c) {
        int go[2], results[2];
        if (pipe(go) != 0 || pipe(results) != 0)
            return false;
        pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(go[1]);
            close(results[0]);
            runCrowdChild(go[0], results[1], kCrowd / kChildren);
        }
        close(go[0]);
        close(results[1]);
        CrowdChild child;
        child.pid = pid;
        child.go = go[1];
        child.results = results[0];
        child.resultStream = fdopen(results[0], "r");
        children.push_back(child);
    }
    return true;
}

int crowdOpened = 0;

bool openCrowd() {
    for (CrowdChild& child : children) {
        if (write(child.go, "g", 1) != 1)
            return false;
    }
    for (CrowdChild& child : children) {
        int count = 0;
        if (std::fscanf(child.resultStream, "%d", &count) != 1)
            return false;
        crowdOpened += count;
    }
    return true;
}

// ---------------------------------------------------------------- the pages

bool startServer() {
    static const bool started = [] {
        // Taken by the listener when it starts.
        frontEndSettings.FrontEndIdleTimeout = kTimeout;
        return zarvbench::startSiteServer({{"hello.kls", "Hello, world\n"}}, 6);
    }();
    return started;
}

void requestPage(benchmark::State& state) {
    if (!startServer()) {
        state.SkipWithError("the server could not start (port 6018 taken?)");
        return;
    }
    std::string body, why;
    for (auto _ : state) {
        zarvtest::FeClient client;
        int fd = zarvbench::connectUnixRetrying(zarvtest::kFrontEndSocket);
        if (fd < 0) {
            state.SkipWithError("cannot connect to the front-end socket");
            break;
        }
        client.adopt(fd);
        if (!zarvbench::exchangePage(client, "/hello.kls", &body, &why) ||
            body.find("Hello, world") == std::string::npos) {
            state.SkipWithError(("the request failed: " + why).c_str());
            break;
        }
    }
}

void BM_pageAlone(benchmark::State& state) {
    requestPage(state);
}

void BM_pageAmidSilentCrowd(benchmark::State& state) {
    static bool opened = false;
    if (!opened) {
        auto start = Clock::now();
        if (!startServer() || !openCrowd()) {
            state.SkipWithError("the crowd could not be opened");
            return;
        }
        opened = true;
        std::printf("%d silent connections opened in %.1f s\n", crowdOpened,
                    std::chrono::duration<double>(Clock::now() - start).count());
    }
    requestPage(state);
}

BENCHMARK(BM_pageAlone)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pageAmidSilentCrowd)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    raiseDescriptorLimit();
    if (!forkCrowd()) {
        std::fprintf(stderr, "cannot start the crowd's processes\n");
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto alone = reporter.seconds.find("BM_pageAlone/iterations:20/real_time");
    auto amid = reporter.seconds.find("BM_pageAmidSilentCrowd/iterations:20/real_time");
    if (alone != reporter.seconds.end() && amid != reporter.seconds.end() && alone->second > 0)
        std::printf(
            "\npage alone: %.2f ms; amid %d silent connections: %.2f ms (%.1fx; target under 1 "
            "s)\n",
            alone->second * 1e3, crowdOpened, amid->second * 1e3, amid->second / alone->second);
    int closed = 0;
    double lastSeconds = 0;
    for (CrowdChild& child : children) {
        close(child.go);  // a child never told to open ends here
        int count = 0;
        double last = 0;
        if (crowdOpened > 0 && std::fscanf(child.resultStream, "%d %lf", &count, &last) == 2) {
            closed += count;
            lastSeconds = last > lastSeconds ? last : lastSeconds;
        }
        waitpid(child.pid, nullptr, 0);
    }
    if (crowdOpened > 0)
        std::printf(
            "silent connections closed by the server: %d of %d, the last %.1f s after the "
            "crowd was open (FrontEndIdleTimeout %d s)\n",
            closed, crowdOpened, lastSeconds, kTimeout);
    zarvbench::removeSite();
    return 0;
}
