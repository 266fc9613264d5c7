// kelhttp's client fetching from lighttpd on loopback: GETs per second of a
// small text and of a 1 MiB text, each beside the same GET made with bare
// socket calls (connect, send the head, read until closed), the floor any
// client pays. Prints the client's cost as a ratio of the floor.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/roundtrip_kit.h"
#include "server/net/http_client.h"
#include "tests/support/lighttpd_site.h"
#include "tests/support/scripted_peer.h"

namespace {

const char* const kFiles[] = {"small.txt", "big.txt"};

struct Site {
    std::string folder;
    zarvtest::LighttpdSite lighttpd;
    bool running = false;
};

Site& site() {
    static Site s;
    return s;
}

bool startSite() {
    Site& s = site();
    char name[] = "/tmp/zarvbench-http-XXXXXX";
    if (mkdtemp(name) == nullptr) return false;
    s.folder = name;
    std::ofstream(s.folder + "/small.txt") << "Hello from lighttpd\n";
    std::ofstream(s.folder + "/big.txt") << std::string(1 << 20, 'x');
    int port = 0;
    int probe = zarvtest::listenLoopback(0, &port);
    if (probe < 0) return false;
    close(probe);
    s.lighttpd.setSiteDir(s.folder);
    s.lighttpd.setPort(port);
    s.lighttpd.setExtraConfig("mimetype.assign = (\".txt\" => \"text/plain\")\n");
    std::string why;
    s.running = s.lighttpd.start(&why);
    if (!s.running) std::fprintf(stderr, "lighttpd did not start: %s\n", why.c_str());
    return s.running;
}

std::string url(const char* file) {
    return "http://127.0.0.1:" + std::to_string(site().lighttpd.port()) + "/" + file;
}

void clientGet(benchmark::State& state) {
    const char* file = kFiles[state.range(0)];
    std::string target = url(file);
    std::size_t expected = state.range(0) == 0 ? 20 : (1u << 20);
    for (auto _ : state) {
        httpClient client;
        client.timeout = 10;
        client.setUrl(target.c_str());
        std::string request;
        if (!client.sendRequest(request) || !client.readResponse() ||
            client.responseBody().size() != expected) {
            state.SkipWithError(("GET failed: " + client.errorText).c_str());
            break;
        }
    }
    state.SetLabel(file);
}

void bareGet(benchmark::State& state) {
    const char* file = kFiles[state.range(0)];
    std::string head = std::string("GET /") + file + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    for (auto _ : state) {
        int fd = zarvtest::connectLoopback(site().lighttpd.port());
        if (fd < 0 || !zarvtest::sendAll(fd, head)) {
            state.SkipWithError("connect failed");
            break;
        }
        benchmark::DoNotOptimize(zarvtest::readUntilClosed(fd, 10000));
        close(fd);
    }
    state.SetLabel(file);
}

BENCHMARK(clientGet)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(bareGet)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!startSite()) return 1;
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* arg : {"/0", "/1"}) {
        double client = reporter.seconds["clientGet" + std::string(arg) + "/real_time"];
        double bare = reporter.seconds["bareGet" + std::string(arg) + "/real_time"];
        if (client > 0 && bare > 0) {
            std::printf("%s: %.0f GETs/s through the client, %.2f x the bare socket GET\n",
                        kFiles[arg[1] - '0'], 1.0 / client, client / bare);
        }
    }
    site().lighttpd.stop();
    std::error_code ignored;
    std::filesystem::remove_all(site().folder, ignored);
    benchmark::Shutdown();
    return 0;
}
