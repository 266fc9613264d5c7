// The round trip of one small request over the front ends' unix socket
// (handshake, CGI variable, empty lists; answered with the placeholder page)
// against a bare packet echo over a unix socket: one packet out, one back.
// The server runs in this process: pool, dispatcher and listener as zarvsvr
// starts them. Prints the time of each and the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/roundtrip_kit.h"

namespace {

void BM_requestRoundTrip(benchmark::State& state) {
    if (!zarvbench::startInProcessServer("", 2)) {
        state.SkipWithError("the server could not start (port 6018 taken?)");
        return;
    }
    int fd = zarvbench::connectUnixRetrying("/tmp/zarvclient.sock");
    if (fd < 0) {
        state.SkipWithError("cannot connect to the front-end socket");
        return;
    }
    const char* const request[] = {
        "__VERSION:30,2", "__BeginCGI", "15;10.1.2.3", "__EndCGI", "0", "0", "0", "0", "0"};
    std::string packet;
    for (auto _ : state) {
        bool ok = zarvbench::sendText(fd, "__PWD") && zarvbench::sendText(fd, "") &&
                  zarvbench::readPacket(fd, &packet) && packet == "1";
        for (const char* p : request)
            ok = ok && zarvbench::sendText(fd, p);
        while (ok && zarvbench::readPacket(fd, &packet) && packet != "__EndReply") {
        }
        if (!ok) {
            state.SkipWithError("the request failed");
            break;
        }
    }
    close(fd);
}

void BM_bareEcho(benchmark::State& state) {
    zarvbench::runBareEcho(state);
}

BENCHMARK(BM_requestRoundTrip)->UseRealTime();
BENCHMARK(BM_bareEcho)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    unlink(zarvbench::echoPath().c_str());

    auto request = reporter.seconds.find("BM_requestRoundTrip/real_time");
    auto echo = reporter.seconds.find("BM_bareEcho/real_time");
    if (request != reporter.seconds.end() && echo != reporter.seconds.end() && echo->second > 0) {
        std::printf("\nrequest round trip %.1f ns, bare packet echo %.1f ns, ratio %.1fx\n",
                    request->second * 1e9, echo->second * 1e9, request->second / echo->second);
    }
    return 0;
}
