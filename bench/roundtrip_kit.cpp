/*
 * Runs the server inside the benchmark process and supplies the client side: connecting with
 * retries, one-packet sends and reads, checked page requests, a separate packet echo as the
 * comparison floor, and a reporter that keeps seconds per iteration. Each start function runs its
 * body once in a static initialiser and returns that cached result afterwards, so the first
 * caller's arguments decide the worker count and the site folder. startSiteServer writes the pages
 * and then calls startInProcessServer; main cleans up with removeSite and echoPath.
 */
#include "bench/roundtrip_kit.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "bench/zarv_request.h"
#include "common/packet.h"
#include "server/builtins/builtin_table.h"
#include "server/core/listener.h"
#include "server/core/base/locks.h"
#include "server/core/pool.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/path_settings.h"
#include "server/core/startup.h"
#include "server/core/template_settings.h"
#include "server/wiring/server_wiring.h"
#include "tests/support/fe_client.h"

namespace zarvbench {

// Up to 500 attempts 10 ms apart, about five seconds in all; a socket whose connect failed is
// closed and a new one is opened for the next attempt. -1 comes at once when no socket can be
// created.
int connectUnixRetrying(const char* path) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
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
    // packetRead allocates the payload within the cap; it is copied into *out and freed here. On
    // failure *out keeps its old value.
    if (packetRead(fd, kDefaultLargePacketCap, &data, &length) != PACKET_OK)
        return false;
    out->assign(data, length);
    std::free(data);
    return true;
}

bool startInProcessServer(const std::string& siteDir, int workers) {
    // Runs only on the first call; later calls get that result whatever arguments they pass, so a
    // failed start is not retried.
    static bool started = [&] {
        if (!createProcessLocks())
            return false;
        registerAllBuiltins();      // as zarvsvr's start-up does
        connectCoreToSubsystems();  // the pool hands each request to the runtime
        if (!siteDir.empty()) {
            pathSettings.TmpLogicalPath = {""};
            pathSettings.TmpPhysicalPath = {siteDir};
            pathSettings.TmpExtension = {"kls"};
            // Requests read the template paths from the published record.
            publishTemplateSettings();
        }
        workerPool().createWorkers(workers);
        // Workers first, then the dispatcher, then the detached listener thread, whose start
        // returning 0 counts as failure; setReady runs only after all three succeed.
        if (!workerPool().startDispatcher() || startDetachedThread(listenerThread, nullptr) == 0)
            return false;
        setReady();
        return true;
    }();
    return started;
}

namespace {

const std::string& siteDir() {
    // The pid in the name keeps benchmark processes run side by side apart.
    static const std::string dir = "/tmp/zarv-bench-site-" + std::to_string(getpid());
    return dir;
}

}  // namespace

bool startSiteServer(const std::vector<SitePage>& pages, int workers) {
    static const bool written = [&] {
        // mkdir fails on an existing folder, which fails the site; pages are written only on the
        // first call, so later calls with other pages still get the first set.
        if (mkdir(siteDir().c_str(), 0700) != 0)
            return false;
        for (const SitePage& page : pages) {
            std::ofstream file(siteDir() + "/" + page.name);
            if (!(file << page.text))
                return false;
        }
        return true;
    }();
    return written && startInProcessServer(siteDir(), workers);
}

void removeSite() {
    // Single quotes for the shell; the path is a fixed prefix and the pid, so it holds no quote.
    std::string command = "rm -rf '" + siteDir() + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "cannot remove %s\n", siteDir().c_str());
}

const std::string& echoPath() {
    static const std::string path = "/tmp/zarv-bench-echo-" + std::to_string(getpid()) + ".sock";
    return path;
}

bool startEcho() {
    static bool started = [] {
        int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listening < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, echoPath().c_str(), sizeof address.sun_path - 1);
        // A socket file left at this path would make bind fail, so it is removed first.
        unlink(echoPath().c_str());
        if (bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening, 4) != 0)
            return false;
        // The accepting thread is detached and loops for the life of the process; each connection
        // gets its own detached thread that echoes packets until a read or write fails, then
        // closes the socket.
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

void RecordingReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregate rows are skipped; the value is seconds per iteration, so 0.5 s over 100,000
        // iterations stores 5e-6. UseRealTime benchmarks are keyed with the /real_time suffix,
        // which is how the callers look them up.
        if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            seconds[run.benchmark_name()] =
                run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
}

void runPageRequests(benchmark::State& state, bool started, const char* script,
                     const char* expected, const std::function<void()>& afterEach) {
    if (!started) {
        state.SkipWithError("the server could not start (port 6018 taken?)");
        return;
    }
    zarvtest::FeClient client;
    int fd = connectUnixRetrying(zarvtest::kFrontEndSocket);
    if (fd < 0) {
        state.SkipWithError("cannot connect to the front-end socket");
        return;
    }
    client.adopt(fd);
    std::string body;
    std::string why;
    for (auto _ : state) {
        // why is set when the exchange itself fails; when a page arrived without the expected text
        // it stays empty, and the message quotes up to the first 120 bytes of the body instead.
        if (!exchangePage(client, script, &body, &why) ||
            body.find(expected) == std::string::npos) {
            // The reason goes to stderr: a bare "failed" cannot tell a wrong
            // page from a refused handshake or a reply cut short.
            std::string reason = why.empty() ? "the body lacks \"" + std::string(expected) +
                                                   "\" and begins \"" + body.substr(0, 120) + "\""
                                             : why;
            std::fprintf(stderr, "%s: %s\n", script, reason.c_str());
            state.SkipWithError("the request failed or the page is wrong");
            break;
        }
        if (afterEach)
            afterEach();
    }
    state.SetItemsProcessed(state.iterations());
}

void runBareEcho(benchmark::State& state) {
    if (!startEcho()) {
        state.SkipWithError("the echo could not start");
        return;
    }
    int fd = connectUnixRetrying(echoPath().c_str());
    std::string packet;
    for (auto _ : state) {
        // The payload is the same text as the CGI packet of roundtrip_bench's request; each
        // iteration sends it and reads the echo back.
        if (!sendText(fd, "15;10.1.2.3") || !readPacket(fd, &packet)) {
            state.SkipWithError("the echo failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}

}  // namespace zarvbench
