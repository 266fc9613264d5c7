// The monitor socket of a running zarvsvr: readiness while start-up is held
// by a silent supervisor, the server's identity, and the busy level with
// requests held halfway.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "server/core/monitor.h"
#include "server/core/net_routines.h"
#include "tests/support/fake_supervisor.h"
#include "tests/support/fe_client.h"
#include "tests/core/core_e2e_kit.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace monitor_e2e_test {

namespace {

using zarvtest::FakeSupervisor;
using zarvtest::FeClient;
using zarvtest::ServerLauncher;

const char kMonitorSocket[] = "/tmp/zarvmonitor.sock";

// Connects and reads the process id the monitor sends first. The monitor
// listens from a thread of its own that start-up does not wait for, so a
// server that answers requests may not have its monitor socket yet: tried
// again until it answers, within 30 s.
bool connectMonitor(FeClient& client, std::string* pid) {
    for (int i = 0; i < 3000; ++i) {
        if (client.connectUnix(kMonitorSocket) && client.read(pid))
            return true;
        client.close();
        usleep(10 * 1000);
    }
    return false;
}

std::string ask(FeClient& client, const std::string& command) {
    std::string answer;
    if (!client.send(command) || !client.read(&answer))
        return "<closed>";
    return answer;
}

TEST(Monitor, ReadyIsZeroWhileStartUpIsHeldThenOne) {
    if (ownAddress().empty())
        GTEST_SKIP() << "the host name has no address, so no supervisor is asked";
    FakeSupervisor supervisor(FakeSupervisor::kWithhold);
    ASSERT_TRUE(supervisor.listening()) << "port 6889 is taken";
    ServerLauncher server;
    server.setConfig("Admin", "SocketTimeout", "5");
    unlink(kMonitorSocket);
    ASSERT_EQ(server.runProgram({}), 0);
    // Start-up waits for the silent supervisor; the monitor already answers.
    FeClient early;
    std::string pid;
    ASSERT_TRUE(connectMonitor(early, &pid));
    EXPECT_EQ(ask(early, "__READY"), "0");
    std::string why;
    ASSERT_TRUE(server.waitReady(&why)) << why;
    EXPECT_EQ(pid, std::to_string(server.daemonPid()));
    EXPECT_EQ(ask(early, "__READY"), "1");
}

TEST(Monitor, ServerInfoNamesPortIdentityAndProcess) {
    ServerLauncher server;
    START_OR_FAIL(server);
    FeClient client;
    std::string pid;
    ASSERT_TRUE(connectMonitor(client, &pid));
    EXPECT_EQ(pid, std::to_string(server.daemonPid()));
    ASSERT_TRUE(client.send("__SERVERINFO"));
    std::string port, identity, process, level;
    ASSERT_TRUE(client.read(&port) && client.read(&identity) && client.read(&process) &&
                client.read(&level));
    EXPECT_EQ(port, "6018");
    std::string own = ownAddress();
    in_addr address{};
    if (!own.empty() && inet_pton(AF_INET, own.c_str(), &address) == 1) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
        char expected[9];
        std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
        EXPECT_EQ(identity, expected) << "own address " << own;
    }
    EXPECT_EQ(identity.size(), 8u);
    EXPECT_EQ(process, pid);
    // The sampler's first figure may still hold the start-up's processor use.
    EXPECT_FALSE(level.empty());
    EXPECT_EQ(level.find_first_not_of("0123456789"), std::string::npos) << level;
    // Lower case is another command: the connection ends unanswered.
    ASSERT_TRUE(client.send("__busylevel"));
    std::string answer;
    EXPECT_FALSE(client.read(&answer));
}

TEST(Monitor, BusyLevelCountsRequestsHeldHalfway) {
    ServerLauncher server;
    server.setPassword("pw");
    START_OR_FAIL(server);
    FeClient held[3];
    for (FeClient& client : held) {
        std::string answer;
        ASSERT_TRUE(client.connectUnix() && client.send("__PWD") && client.send("pw") &&
                    client.read(&answer) && answer == "1" && client.send("__VERSION:30,2") &&
                    client.send("__BeginCGI"));
    }
    FeClient monitor;
    std::string pid;
    ASSERT_TRUE(connectMonitor(monitor, &pid));
    // The sampler publishes every 3 s (its first figure may still hold the
    // start-up's processor use); ask on the one connection until it shows
    // the three requests.
    std::string level = ask(monitor, "__BUSYLEVEL");
    for (int i = 0; i < 300 && level != "3" && level != "<closed>"; ++i) {  // at most 30 s
        usleep(100 * 1000);
        level = ask(monitor, "__BUSYLEVEL");
    }
    EXPECT_EQ(level, "3");
    EXPECT_EQ(ask(monitor, "__BUSYLEVEL"), level);
}

// The socket is open to every local account: connections beyond the bound
// on sessions are closed at once, so idle ones cannot use up the server's
// descriptors, and pages are still served.
TEST(Monitor, ConnectionsBeyondTheBoundAreClosedAtOnce) {
    ServerLauncher server;
    START_OR_FAIL(server);
    const int kTried = kMostMonitorSessions + 8;
    FeClient clients[kTried];
    std::string pid;
    ASSERT_TRUE(connectMonitor(clients[0], &pid));
    int served = 1, closed = 0;
    for (int i = 1; i < kTried; ++i) {
        ASSERT_TRUE(clients[i].connectUnix(kMonitorSocket)) << i;
        if (clients[i].read(&pid))
            ++served;
        else if (clients[i].serverClosed())
            ++closed;
    }
    EXPECT_EQ(served, kMostMonitorSessions);
    EXPECT_EQ(closed, kTried - kMostMonitorSessions);
    EXPECT_EQ(ask(clients[0], "__READY"), "1");
    EXPECT_TRUE(zarvtest::contains(server.log(), "Warning: monitor connection(s) closed at once"))
        << server.log();
}

}  // namespace

}  // namespace monitor_e2e_test
