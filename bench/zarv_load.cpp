// zarv-load: requests pages from zarvsvr over its front-end socket, as the
// front ends do (one connection per request), and prints the figures of
// load_run.h. The benchmark script also uses it to fetch a page's body for
// the comparison of the page pairs, to see whether the fixed socket is
// taken, and to wait until a freshly started zarvsvr answers.
//
//   zarv-load [--socket PATH] --page /p.kls [--expect FILE] [--page ...]
//             [--concurrency N] [--requests N] [--warmup N]
//   zarv-load [--socket PATH] --body --page /p.kls
//   zarv-load [--socket PATH] --probe
//   zarv-load [--socket PATH] --ready SECONDS [--pid PID]
//
// With several pages the requests take them in turn. A request fails when
// the reply is not whole or, with --expect, when its body differs from the
// file's after trailing white space is trimmed (error pages count so).

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load_run.h"
#include "bench/zarv_request.h"
#include "tests/support/fe_client.h"

namespace {

using Page = zarvbench::LoadPage;

void usage() {
    std::fprintf(
        stderr,
        "usage: zarv-load [--socket PATH] --page /p.kls [--expect FILE] ... [--concurrency N]\n"
        "                 [--requests N] [--warmup N]\n"
        "       zarv-load [--socket PATH] --body --page /p.kls\n"
        "       zarv-load [--socket PATH] --probe\n"
        "       zarv-load [--socket PATH] --ready SECONDS [--pid PID]\n");
}

// Waits until the server answers the monitor handshake, which it does only
// once its start-up has ended; with a pid, the peer must be that process
// (and not a server left over from another run).
bool waitReady(const std::string& socketPath, long seconds, long pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        zarvtest::FeClient client;
        if (client.connectUnix(socketPath.c_str())) {
            ucred peer{};
            socklen_t length = sizeof peer;
            bool rightPeer = pid <= 0 || (getsockopt(client.fd(), SOL_SOCKET, SO_PEERCRED, &peer,
                                                     &length) == 0 &&
                                          peer.pid == static_cast<pid_t>(pid));
            std::string answer;
            if (rightPeer && client.send("__MON") && client.send("") && client.read(&answer) &&
                answer == "1")
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool oneRequest(const std::string& socketPath, const Page& page, std::string* body,
                std::string* why) {
    zarvtest::FeClient client;
    // As zarvel's channel sends: the packets before the password answer in
    // one write, the rest of the request in another.
    client.sendInBatches(true);
    if (!client.connectUnix(socketPath.c_str())) {
        *why = "cannot connect to " + socketPath;
        return false;
    }
    // And the CGI program's version packet: the server then knows that no
    // second request follows on this connection.
    zarvtest::FeRequest request = zarvbench::pageRequest(page.path);
    request.version = "__VERSION:35,2";
    if (!zarvbench::exchangePage(client, request, body, why))
        return false;
    return zarvbench::checkBody(page, *body, why);
}

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath = zarvtest::kFrontEndSocket;
    std::vector<Page> pages;
    zarvbench::LoadOptions options;
    bool bodyOnly = false;
    bool probe = false;
    long readySeconds = -1;
    long pid = 0;
    for (int i = 1; i < argc; ++i) {
        const int common =
            zarvbench::takeLoadOption(argc, argv, &i, false, &pages, &options, &bodyOnly);
        if (common < 0)
            return 2;
        if (common > 0)
            continue;
        std::string arg = argv[i];
        if (arg == "--socket") {
            if (!zarvbench::takeValue(argc, argv, &i, &socketPath))
                return 2;
        } else if (arg == "--probe") {
            probe = true;
        } else if (arg == "--ready") {
            if (!zarvbench::takeNumber(argc, argv, &i, 1, 600, &readySeconds))
                return 2;
        } else if (arg == "--pid") {
            if (!zarvbench::takeNumber(argc, argv, &i, 1, 1L << 30, &pid))
                return 2;
        } else {
            usage();
            return 2;
        }
    }

    if (probe) {
        zarvtest::FeClient client;
        return client.connectUnix(socketPath.c_str()) ? 0 : 1;
    }
    if (readySeconds > 0)
        return waitReady(socketPath, readySeconds, pid) ? 0 : 1;
    if (pages.empty()) {
        usage();
        return 2;
    }
    if (bodyOnly) {
        std::string body;
        std::string why;
        if (!oneRequest(socketPath, pages.front(), &body, &why)) {
            std::fprintf(stderr, "zarv-load: %s\n", why.c_str());
            return 1;
        }
        std::fwrite(body.data(), 1, body.size(), stdout);
        return 0;
    }

    zarvbench::LoadResult result = zarvbench::runLoad(options, [&](long index, std::string* why) {
        const Page& page = pages[static_cast<size_t>(index) % pages.size()];
        std::string body;
        return oneRequest(socketPath, page, &body, why);
    });
    zarvbench::printResult(stdout, result);
    return 0;
}
