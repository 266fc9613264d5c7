// The round trip of one small request over the front ends' unix socket
// (handshake, CGI variable, empty lists; answered with the placeholder page)
// against a bare packet echo over a unix socket: one packet out, one back.
// The server runs in this process: pool, dispatcher and listener as zarvsvr
// starts them. Prints the time of each and the ratio.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "common/packet.h"
#include "server/core/listener.h"
#include "server/core/locks.h"
#include "server/core/pool.h"
#include "server/core/process_locks.h"
#include "server/core/startup.h"

namespace {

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

// The server side of the front-end protocol, started once.
bool startServer() {
    static bool started = [] {
        if (!createProcessLocks())
            return false;
        workerPool().createWorkers(2);
        if (!workerPool().startDispatcher() || startDetachedThread(listenerThread, nullptr) == 0)
            return false;
        setReady();
        return true;
    }();
    return started;
}

// A bare echo on a unix socket of its own: each packet goes back unchanged.
const std::string& echoPath() {
    static const std::string path = "/tmp/zarv-bench-echo-" + std::to_string(getpid()) + ".sock";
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

void BM_requestRoundTrip(benchmark::State& state) {
    if (!startServer()) {
        state.SkipWithError("the server could not start (port 6018 taken?)");
        return;
    }
    int fd = connectUnix(kFrontEndSocketPath);
    if (fd < 0) {
        state.SkipWithError("cannot connect to the front-end socket");
        return;
    }
    const char* const request[] = {"__VERSION:30,2", "__BeginCGI", "15;10.1.2.3", "__EndCGI",
                                   "0", "0", "0", "0", "0"};
    std::string packet;
    for (auto _ : state) {
        bool ok = sendText(fd, "__PWD") && sendText(fd, "") && readPacket(fd, &packet) && packet == "1";
        for (const char* p : request)
            ok = ok && sendText(fd, p);
        while (ok && readPacket(fd, &packet) && packet != "__EndReply") {
        }
        if (!ok) {
            state.SkipWithError("the request failed");
            break;
        }
    }
    close(fd);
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
    close(fd);
}

BENCHMARK(BM_requestRoundTrip)->UseRealTime();
BENCHMARK(BM_bareEcho)->UseRealTime();

class RecordingReporter : public benchmark::ConsoleReporter {
public:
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
    unlink(echoPath().c_str());

    auto request = reporter.times.find("BM_requestRoundTrip/real_time");
    auto echo = reporter.times.find("BM_bareEcho/real_time");
    if (request != reporter.times.end() && echo != reporter.times.end() && echo->second > 0) {
        std::printf("\nrequest round trip %.1f ns, bare packet echo %.1f ns, ratio %.1fx\n",
                    request->second, echo->second, request->second / echo->second);
    }
    return 0;
}
