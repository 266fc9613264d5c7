// kelhttp's client fetching from lighttpd on loopback: GETs per second of a
// small text and of a 1 MiB text, plain and over HTTPS (our SSL module,
// certificates made for the run), each plain one beside the same GET made
// with bare socket calls (connect, send the head, read until closed), the
// floor any client pays. Prints the client's cost as a ratio of the floor,
// and what TLS adds as a ratio of the plain client.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/roundtrip_kit.h"
#include "server/core/settings/ssl_settings.h"
#include "server/net/http_client.h"
#include "server/net/ssl_loader.h"
#include "tests/support/lighttpd_site.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_certificates.h"

namespace {

const char* const kFiles[] = {"small.txt", "big.txt"};

struct Site {
    std::string folder;
    zarvtest::LighttpdSite lighttpd;
    int tlsPort = 0;
    bool running = false;
};

Site& site() {
    static Site s;
    return s;
}

bool startSite() {
    Site& s = site();
    char name[] = "/tmp/zarvbench-http-XXXXXX";
    if (mkdtemp(name) == nullptr)
        return false;
    s.folder = name;
    std::ofstream(s.folder + "/small.txt") << "Hello from lighttpd\n";
    std::ofstream(s.folder + "/big.txt") << std::string(1 << 20, 'x');
    zarvtest::TestCertificates certs;
    std::string why;
    std::filesystem::create_directory(s.folder + "/certs");
    if (!zarvtest::makeTestCertificates(s.folder + "/certs", &certs, &why)) {
        std::fprintf(stderr, "no test certificates: %s\n", why.c_str());
        return false;
    }
    sslSettings.CAVerifyCertificateFile = certs.caFile;
    if (!loadSslModule((zarvtest::binDir() + "/../lib/zarvssl.so").c_str())) {
        std::fprintf(stderr, "the SSL module did not load\n");
        return false;
    }
    int port = 0;
    int probe = zarvtest::listenLoopback(0, &port);
    int tlsProbe = zarvtest::listenLoopback(0, &s.tlsPort);
    if (probe < 0 || tlsProbe < 0)
        return false;
    close(probe);
    close(tlsProbe);
    s.lighttpd.setSiteDir(s.folder);
    s.lighttpd.setPort(port);
    s.lighttpd.addTlsListener(s.tlsPort, certs.localhost,
                              zarvtest::TestCertificates::keyOf(certs.localhost));
    s.running = s.lighttpd.start(&why);
    if (!s.running)
        std::fprintf(stderr, "lighttpd did not start: %s\n", why.c_str());
    return s.running;
}

std::string url(const char* file, bool secure) {
    return secure ? "https://localhost:" + std::to_string(site().tlsPort) + "/" + file
                  : "http://127.0.0.1:" + std::to_string(site().lighttpd.port()) + "/" + file;
}

template <class Client>
void get(benchmark::State& state, bool secure) {
    const char* file = kFiles[state.range(0)];
    std::string target = url(file, secure);
    std::size_t expected = state.range(0) == 0 ? 20 : (1u << 20);
    for (auto _ : state) {
        Client client;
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

void clientGet(benchmark::State& state) {
    get<httpClient>(state, false);
}
void httpsGet(benchmark::State& state) {
    get<httpsClient>(state, true);
}

// The floor's read: blocking reads of 64 KiB until the peer closes (a
// receive time-out ends a stalled one), the bytes counted and dropped. The
// test kit's reader polls before every 4 KiB read and keeps the bytes, which
// made the floor of the 1 MiB text slower than the client it measures.
std::size_t readAllBlocking(int fd) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    static thread_local char buffer[64 * 1024];
    std::size_t total = 0;
    ssize_t got;
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        total += static_cast<std::size_t>(got);
    return total;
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
        benchmark::DoNotOptimize(readAllBlocking(fd));
        close(fd);
    }
    state.SetLabel(file);
}

BENCHMARK(clientGet)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(httpsGet)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(bareGet)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!startSite()) {
        std::error_code ignored;
        std::filesystem::remove_all(site().folder, ignored);
        return 1;
    }
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* arg : {"/0", "/1"}) {
        double client = reporter.seconds["clientGet" + std::string(arg) + "/real_time"];
        double bare = reporter.seconds["bareGet" + std::string(arg) + "/real_time"];
        double secure = reporter.seconds["httpsGet" + std::string(arg) + "/real_time"];
        if (client > 0 && bare > 0 && secure > 0) {
            std::printf(
                "%s: %.0f GETs/s through the client, %.2f x the bare socket GET; "
                "%.0f GETs/s over HTTPS, %.2f x the plain client\n",
                kFiles[arg[1] - '0'], 1.0 / client, client / bare, 1.0 / secure, secure / client);
        }
    }
    site().lighttpd.stop();
    std::error_code ignored;
    std::filesystem::remove_all(site().folder, ignored);
    benchmark::Shutdown();
    return 0;
}
