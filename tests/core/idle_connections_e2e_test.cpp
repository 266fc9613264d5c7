// Front-end connections that owe a request and send nothing: they wait in the
// listener without a worker thread each, are closed after
// [Admin] FrontEndIdleTimeout (before their first packet, between requests
// on a kept connection, and within a request), while a front end that sends
// slowly but steadily is served, and real requests go on being answered
// however many silent connections are open.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/core_e2e_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace idle_connections_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::eventually;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

const char kClosedLine[] = "front-end connection(s) that sent no request";

int threadsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// The packet framing, for a client that sends a request byte by byte.
std::string framed(const std::string& payload) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    return bytes + payload;
}

void startWithIdleTimeout(ServerLauncher& server, int seconds) {
    server.setConfig("Admin", "FrontEndIdleTimeout", std::to_string(seconds));
    START_OR_FAIL(server);
}

TEST(IdleConnections, SilentConnectionsAreClosedAfterTheTimeOutOverBothSockets) {
    ServerLauncher server;
    startWithIdleTimeout(server, 1);
    FeClient overUnix, overTcp;
    ASSERT_TRUE(overUnix.connectUnix());
    ASSERT_TRUE(overTcp.connectTcp());
    // Each read waits up to a minute: a server that never closes fails here.
    EXPECT_TRUE(overUnix.serverClosed());
    EXPECT_TRUE(overTcp.serverClosed());
    EXPECT_TRUE(eventually([&] { return contains(server.log(), kClosedLine); })) << server.log();
    // The line says why: silence, not a shortage of descriptors.
    EXPECT_TRUE(std::regex_search(server.log(),
                                  std::regex("sent no request: [12] silent for 1 seconds\n")))
        << server.log();
}

TEST(IdleConnections, KeptConnectionSilentBetweenRequestsIsClosed) {
    ServerLauncher server;
    startWithIdleTimeout(server, 1);
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    ASSERT_TRUE(client.exchange(simpleRequest()).ended);
    // A next request that comes in time is served on the same connection.
    ASSERT_TRUE(client.exchange(simpleRequest()).ended);
    EXPECT_TRUE(client.serverClosed());
}

TEST(IdleConnections, ConnectionSilentWithinItsRequestIsClosed) {
    ServerLauncher server;
    startWithIdleTimeout(server, 1);
    FeClient client;
    ASSERT_TRUE(client.connectTcp());
    std::string answer;
    ASSERT_TRUE(client.send("__PWD") && client.send("") && client.read(&answer));
    ASSERT_EQ(answer, "1");
    ASSERT_TRUE(client.send("__BeginCGI"));
    // Then nothing: the read fails as if the front end had gone, and the
    // connection is closed without a reply.
    FeReply reply;
    client.readReply(&reply);
    EXPECT_FALSE(reply.ended);
    EXPECT_TRUE(client.serverClosed());
}

TEST(IdleConnections, SlowButSteadyFrontEndIsServed) {
    ServerLauncher server;
    startWithIdleTimeout(server, 2);
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    // Greeting and password a byte at a time, 250 ms apart: more than the
    // time-out in all, never silent for long.
    std::string handshake = framed("__PWD") + framed("");
    for (char byte : handshake) {
        ASSERT_TRUE(client.sendRaw(std::string(1, byte)));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::string answer;
    ASSERT_TRUE(client.read(&answer));
    ASSERT_EQ(answer, "1");
    FeRequest request = simpleRequest();
    request.sendVersion = false;
    ASSERT_TRUE(client.sendRequestBody(request));
    FeReply reply;
    client.readReply(&reply);
    EXPECT_TRUE(reply.ended) << reply.page();
}

TEST(IdleConnections, ManySilentConnectionsHoldNoThreadsAndBlockNoRequest) {
    ServerLauncher server;
    server.setConfig("Admin", "ThreadPoolNumber", "2");
    startWithIdleTimeout(server, 5);
    const int baseline = threadsOf(server.daemonPid());
    std::vector<std::unique_ptr<FeClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<FeClient>());
        ASSERT_TRUE(i % 2 ? idle.back()->connectTcp() : idle.back()->connectUnix()) << i;
    }
    for (int i = 0; i < 2; ++i) {
        FeClient client;
        ASSERT_TRUE(i ? client.connectTcp() : client.connectUnix());
        EXPECT_TRUE(client.exchange(simpleRequest()).ended) << i;
    }
    // A thread per silent connection would show here as hundreds.
    int threads = threadsOf(server.daemonPid());
    EXPECT_LT(threads, baseline + 50) << "baseline " << baseline;
    // Every silent one is closed in the end.
    for (size_t i = 0; i < idle.size(); ++i)
        ASSERT_TRUE(idle[i]->serverClosed()) << i;
}

// A connection that sends part of its greeting, or a whole greeting and part
// of its password, has proved nothing yet: it waits in the listener's set
// until both are whole, as a silent one does, instead of holding a worker
// thread for the idle time-out each. Hundreds of them, over the unix socket
// every local account may use, leave the thread count where it was, a real
// page is answered amid them, and each is closed after the time-out and
// counted in the log.
TEST(IdleConnections, HalfSentGreetingsHoldNoThreads) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string greeting = framed("__PWD");
    const std::string password = framed("no-such-password");
    const Case cases[] = {
        {"length and part of the greeting", greeting.substr(0, 6)},
        {"greeting and part of the password", greeting + password.substr(0, 7)},
        // Read by the worker as far as its NUL: a greeting that asks for a
        // password, which never comes.
        {"greeting with a NUL after it", framed(std::string("__PWD\0", 6))},
    };
    for (const Case& c : cases) {
        ServerLauncher server;
        server.setPassword("Right-Password-1");
        server.setConfig("Admin", "ThreadPoolNumber", "2");
        startWithIdleTimeout(server, 3);
        const int baseline = threadsOf(server.daemonPid());
        std::vector<std::unique_ptr<FeClient>> halves;
        for (int i = 0; i < 300; ++i) {
            halves.push_back(std::make_unique<FeClient>());
            ASSERT_TRUE(halves.back()->connectUnix()) << c.name << " " << i;
            ASSERT_TRUE(halves.back()->sendRaw(c.bytes)) << c.name << " " << i;
        }
        FeClient frontEnd;
        ASSERT_TRUE(frontEnd.connectUnix()) << c.name;
        FeRequest request = simpleRequest();
        request.password = "Right-Password-1";
        EXPECT_TRUE(frontEnd.exchange(request).ended) << c.name;
        int threads = threadsOf(server.daemonPid());
        EXPECT_LT(threads, baseline + 50) << c.name << ", baseline " << baseline;
        for (size_t i = 0; i < halves.size(); ++i)
            ASSERT_TRUE(halves[i]->serverClosed()) << c.name << " " << i;
        EXPECT_TRUE(eventually([&] { return contains(server.log(), kClosedLine); }))
            << c.name << "\n"
            << server.log();
    }
}

// A front end whose request is there as soon as it is accepted goes to a
// worker at once; with the one pool worker held by a connection stuck in its
// request, it gets a worker of its own and is answered.
TEST(IdleConnections, RequestSentAtOnceIsServedWhileEveryPoolWorkerIsBusy) {
    ServerLauncher server;
    server.setConfig("Admin", "ThreadPoolNumber", "1");
    startWithIdleTimeout(server, 3);
    FeClient stuck;
    ASSERT_TRUE(stuck.connectUnix());
    // Past the password (none is set), the worker now waits for the rest.
    std::string answer;
    ASSERT_TRUE(stuck.send("__PWD") && stuck.send("") && stuck.read(&answer));
    ASSERT_EQ(answer, "1");
    for (int i = 0; i < 2; ++i) {
        FeClient client;
        ASSERT_TRUE(i ? client.connectTcp() : client.connectUnix());
        EXPECT_TRUE(client.exchange(simpleRequest()).ended) << i;
    }
}

// The Apache module (34) and the CGI program (35) connect for each request:
// the server closes the connection once the reply has ended. Any other
// client's connection stays open for its next request.
TEST(IdleConnections, ConnectionOfAOneRequestFrontEndIsClosedAfterTheReply) {
    ServerLauncher server;
    startWithIdleTimeout(server, 30);
    struct Case {
        const char* version;
        bool closed;
    };
    for (const Case& c : {Case{"__VERSION:34,2", true}, Case{"__VERSION:35,2", true},
                          Case{"__VERSION:30,2", false}, Case{"__VERSION:36,2", false}}) {
        FeClient client;
        ASSERT_TRUE(client.connectUnix());
        FeRequest request = simpleRequest();
        request.version = c.version;
        EXPECT_TRUE(client.exchange(request).ended) << c.version;
        if (c.closed) {
            // Within the idle time-out: a close that waited for it would fail here.
            auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(client.serverClosed()) << c.version;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20))
                << c.version;
        } else {
            EXPECT_TRUE(client.exchange(request).ended) << c.version;
        }
    }
}

}  // namespace

}  // namespace idle_connections_e2e_test
