// Pages requested over the front ends' unix socket from a server running in
// this process (pool, dispatcher and listener as zarvsvr starts them): a
// hello-world page, and a loop-heavy page (kelfor over 100,000 iterations
// with arithmetic, a comparison and concatenation), against a bare packet
// round trip on a unix socket of its own. Prints requests per second and
// the ratio of each page's time to the bare round trip.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/packet.h"
#include "server/core/listener.h"
#include "server/core/locks.h"
#include "server/core/pool.h"
#include "server/core/process_locks.h"
#include "server/core/server_config.h"
#include "server/core/startup.h"

namespace {

const char kLoopPage[] =
    "<kelset total = 0>\n"
    "<kelset text = \"\">\n"
    "<kelfor i = 1 to 100000>"
    "<kelset total = #total + i * 2 - 1#>"
    "<kelif #i mod 10000 eq 0#><kelset text = #text & i & \",\"#></kelif>"
    "</kelfor>\n"
    "<kelif #total gt 0#>done\n</kelif>\n";

int connectUnix(const char* path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool sendText(int fd, const char* text) {
    return packetWrite(fd, text, std::strlen(text)) == PACKET_OK;
}

bool readPacket(int fd, std::string* out) {
    char* data = nullptr;
    uint32_t length = 0;
    if (packetRead(fd, kDefaultLargePacketCap, &data, &length) != PACKET_OK)
        return false;
    out->assign(data, length);
    std::free(data);
    return true;
}

// The site: a folder of its own holding the two pages, mapped as "/".
const std::string& siteDir() {
    static const std::string dir = "/tmp/zarv-bench-site-" + std::to_string(getpid());
    return dir;
}

bool startServer() {
    static bool started = [] {
        if (!createProcessLocks())
            return false;
        mkdir(siteDir().c_str(), 0700);
        std::ofstream(siteDir() + "/hello.kls") << "Hello, world\n";
        std::ofstream(siteDir() + "/loop.kls") << kLoopPage;
        serverConfig.TmpLogicalPath = {""};
        serverConfig.TmpPhysicalPath = {siteDir()};
        serverConfig.TmpExtension = {"kls"};
        workerPool().createWorkers(2);
        if (!workerPool().startDispatcher() || startDetachedThread(listenerThread, nullptr) == 0)
            return false;
        setReady();
        return true;
    }();
    return started;
}

const std::string& echoPath() {
    static const std::string path = "/tmp/zarv-bench-page-echo-" + std::to_string(getpid()) + ".sock";
    return path;
}

bool startEcho() {
    static bool started = [] {
        int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, echoPath().c_str(), sizeof address.sun_path - 1);
        unlink(echoPath().c_str());
        if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening, 4) != 0)
            return false;
        std::thread([listening] {
            for (;;) {
                int fd = accept(listening, nullptr, nullptr);
                if (fd < 0)
                    continue;
                std::thread([fd] {
                    std::string packet;
                    while (readPacket(fd, &packet) &&
                           packetWrite(fd, packet.data(), packet.size()) == PACKET_OK) {
                    }
                    close(fd);
                }).detach();
            }
        }).detach();
        return true;
    }();
    return started;
}

// One request for the script; false when the exchange failed or the page
// is not the expected one.
bool requestPage(int fd, const char* script, const char* expected) {
    std::string packet;
    if (!sendText(fd, "__PWD") || !sendText(fd, "") || !readPacket(fd, &packet) || packet != "1")
        return false;
    const char* const request[] = {"__VERSION:30,2", "__BeginCGI", "15;10.1.2.3", "__EndCGI",
                                   "1", "SCRIPT", script, "0", "0", "0", "0"};
    for (const char* p : request) {
        if (!sendText(fd, p))
            return false;
    }
    std::string page;
    bool body = false;
    while (readPacket(fd, &packet) && packet != "__EndReply") {
        if (body)
            page += packet;
        body = packet == "__Body";
        if (body)
            continue;
    }
    return page.find(expected) != std::string::npos;
}

void runPageBench(benchmark::State& state, const char* script, const char* expected) {
    if (!startServer()) {
        state.SkipWithError("the server could not start (port 6018 taken?)");
        return;
    }
    int fd = connectUnix(kFrontEndSocketPath);
    if (fd < 0) {
        state.SkipWithError("cannot connect to the front-end socket");
        return;
    }
    for (auto _ : state) {
        if (!requestPage(fd, script, expected)) {
            state.SkipWithError("the request failed or the page is wrong");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

void BM_helloPage(benchmark::State& state) {
    runPageBench(state, "/hello.kls", "Hello, world");
}

void BM_loopPage(benchmark::State& state) {
    runPageBench(state, "/loop.kls", "done");
}

void BM_bareEcho(benchmark::State& state) {
    if (!startEcho()) {
        state.SkipWithError("the echo could not start");
        return;
    }
    int fd = connectUnix(echoPath().c_str());
    std::string packet;
    for (auto _ : state) {
        if (!sendText(fd, "15;10.1.2.3") || !readPacket(fd, &packet)) {
            state.SkipWithError("the echo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

BENCHMARK(BM_helloPage)->UseRealTime();
BENCHMARK(BM_loopPage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bareEcho)->UseRealTime();

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    unlink(echoPath().c_str());
    std::string command = "rm -rf '" + siteDir() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", siteDir().c_str());

    auto echo = reporter.seconds.find("BM_bareEcho/real_time");
    if (echo == reporter.seconds.end() || echo->second <= 0)
        return 0;
    std::printf("\nbare packet round trip: %.0f per second\n", 1.0 / echo->second);
    for (const char* name : {"BM_helloPage/real_time", "BM_loopPage/real_time"}) {
        auto page = reporter.seconds.find(name);
        if (page == reporter.seconds.end() || page->second <= 0)
            continue;
        std::printf("%s: %.1f requests per second, %.1fx the bare round trip's time\n", name,
                    1.0 / page->second, page->second / echo->second);
    }
    return 0;
}
