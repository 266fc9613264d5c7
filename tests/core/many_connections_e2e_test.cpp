// Many front ends at once against one zarvsvr: the worker pool (fewer pool
// workers than connections, so one-off workers serve too), the script cache
// (the same scripts compiled and run by several workers together) and the
// shared scope (written and read by every request). Each page must come back
// whole and right. Run in the thread-sanitizer build this is the test that
// shows races between the workers.
//
// The fixture site is tests/core/sites/busy.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_waits.h"

namespace many_connections_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

constexpr int kClients = 8;
constexpr int kRequestsEach = 12;

// Holds every client until all are ready, so their requests overlap.
class StartGate {
public:
    explicit StartGate(int parties) : waiting_(parties) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0)
            open_.notify_all();
        else
            open_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable open_;
    int waiting_;
};

// What the page of request n of a client must hold; the three kinds take
// turns: the counting page (which writes and reads the shared scope), a
// second script, and a request without a script (the error page).
struct Expected {
    FeRequest request;
    std::string text;
};

Expected requestFor(int client, int n) {
    Expected e;
    e.request = zarvtest::simpleRequest("10.0.1." + std::to_string(client));
    std::string tag = std::to_string(client * 1000 + n);
    switch (n % 3) {
        case 0:
            e.request.url = {{"SCRIPT", "/count.kls"}, {"n", tag}};
            e.text = "page " + tag + " sum 1275 last ";
            break;
        case 1:
            e.request.url = {{"SCRIPT", "/other.kls"}, {"n", tag}};
            e.text = "other " + tag + " counted 20";
            break;
        default:
            e.text = "Error Code = 10000: ";
            break;
    }
    return e;
}

// The failures one client saw, as text for the report.
std::vector<std::string> runClient(int client, StartGate* gate) {
    std::vector<std::string> failures;
    gate->arriveAndWait();
    // Half the clients keep one connection for all their requests, the
    // others connect anew each time; unix socket and TCP alternate.
    bool keep = client % 2 == 0;
    FeClient kept;
    for (int n = 0; n < kRequestsEach; ++n) {
        Expected e = requestFor(client, n);
        FeClient fresh;
        FeClient& connection = keep ? kept : fresh;
        if (connection.fd() < 0) {
            bool connected = client % 4 < 2 ? connection.connectUnix() : connection.connectTcp();
            if (!connected) {
                failures.push_back("request " + std::to_string(n) + ": no connection");
                continue;
            }
        }
        FeReply reply = connection.exchange(e.request);
        if (!reply.ended || !contains(reply.page(), e.text))
            failures.push_back("request " + std::to_string(n) + " wanted '" + e.text + "', got '" +
                               reply.page() + "'");
    }
    return failures;
}

TEST(ManyConnections, EveryPageComesBackWholeWhileWorkersShareCacheAndScope) {
    ServerLauncher server;
    server.setConfig("Admin", "ThreadPoolNumber", "4");
    server.setConfig("Template", "TmpLogicalPath1", "/");
    server.setConfig("Template", "TmpPhysicalPath1",
                     zarvtest::sourceDir() + "/tests/core/sites/busy");
    server.setConfig("Template", "TmpExtension", "kls");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    StartGate gate(kClients);
    std::vector<std::vector<std::string>> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([c, &gate, &failures] { failures[c] = runClient(c, &gate); });
    for (std::thread& t : clients)
        t.join();
    for (int c = 0; c < kClients; ++c) {
        for (const std::string& failure : failures[c])
            ADD_FAILURE() << "client " << c << ", " << failure;
    }

    // The server is still whole: a last request after the crowd.
    FeClient last;
    ASSERT_TRUE(last.connectUnix());
    Expected e = requestFor(99, 0);
    EXPECT_TRUE(contains(last.exchange(e.request).page(), e.text));
}

}  // namespace

}  // namespace many_connections_e2e_test
