// The monitor exchange, in process on a socket pair, the busy level rule,
// and the monitor thread on a socket of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "server/core/base/log.h"
#include "server/core/busy_count.h"
#include "server/core/base/locks.h"
#include "server/core/monitor.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/core/startup.h"
#include "tests/support/descriptors_used_up.h"
#include "tests/support/fe_client.h"

namespace monitor_test {

namespace {

using zarvtest::FeClient;

// A monitor client on one end of a socket pair, the session on a thread.
struct Session {
    Session() {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        server = ends[0];
        client.adopt(ends[1]);
        thread = std::thread([this] {
            serveMonitorSession(server);
            close(server);
        });
    }
    ~Session() {
        client.close();
        thread.join();
    }
    std::string ask(const std::string& command) {
        std::string answer;
        if (!client.send(command) || !client.read(&answer))
            return "<closed>";
        return answer;
    }
    int server = -1;
    FeClient client;
    std::thread thread;
};

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(createProcessLocks()); }
    void TearDown() override {
        setBusyLevel(0);
        readyFlag = 0;
    }
};

TEST_F(MonitorTest, PidFirstThenAnswersOnOneConnection) {
    Session session;
    std::string pid;
    ASSERT_TRUE(session.client.read(&pid));
    EXPECT_EQ(pid, std::to_string(getpid()));
    setBusyLevel(7);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session.ask("__BUSYLEVEL"), "7");
    readyFlag = 0;
    EXPECT_EQ(session.ask("__READY"), "0");
    readyFlag = 1;
    EXPECT_EQ(session.ask("__READY"), "1");
}

TEST_F(MonitorTest, ServerInfoIsFourPackets) {
    loadBalanceSettings.ServerIdentity = "7f000001";
    setBusyLevel(2);
    Session session;
    std::string packet;
    ASSERT_TRUE(session.client.read(&packet));
    ASSERT_TRUE(session.client.send("__SERVERINFO"));
    const std::string expected[] = {"6018", "7f000001", std::to_string(getpid()), "2"};
    for (const std::string& e : expected) {
        ASSERT_TRUE(session.client.read(&packet));
        EXPECT_EQ(packet, e);
    }
    loadBalanceSettings.ServerIdentity = "00000000";
}

TEST_F(MonitorTest, OtherCommandsEndTheConnection) {
    for (const char* command : {"__busylevel", "__BUSYLEVEL ", "", "__READYX", "__STOP"}) {
        Session session;
        std::string packet;
        ASSERT_TRUE(session.client.read(&packet));
        ASSERT_TRUE(session.client.send(command));
        EXPECT_FALSE(session.client.read(&packet)) << command;
        EXPECT_TRUE(session.client.serverClosed()) << command;
    }
}

TEST_F(MonitorTest, OversizedCommandEndsTheConnection) {
    Session session;
    std::string packet;
    ASSERT_TRUE(session.client.read(&packet));
    unsigned char header[4] = {0x01, 0x00, 0x01, 0x00};  // 65537 bytes announced
    ASSERT_TRUE(session.client.sendRaw(std::string(reinterpret_cast<char*>(header), 4)));
    EXPECT_FALSE(session.client.read(&packet));
}

TEST(BusyLevel, GreaterOfCpuShareAndBusyCount) {
    const struct {
        long elapsed, cpu;
        int busy, level;
    } cases[] = {
        {300, 0, 3, 3},                         // idle processor, three requests
        {300, 150, 3, 50},                      // half the time on the processor
        {300, 2, 0, 0},                         // 0.67 % cut toward zero
        {0, 5, 1, 500},                         // no elapsed ticks counts as one
        {-4, 0, 2, 2},     {300, 900, 1, 300},  // several threads at once
    };
    for (const auto& c : cases)
        EXPECT_EQ(computeBusyLevel(c.elapsed, c.cpu, c.busy), c.level) << c.elapsed << " " << c.cpu;
}

TEST_F(MonitorTest, ThreadServesItsSocketCloseOnExec) {
    char pattern[] = "/tmp/zarv-monitor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    monitorSocketPath = std::string(pattern) + "/monitor.sock";
    // The thread (and its sampler) live until the test program ends.
    ASSERT_NE(startDetachedThread(monitorThread, nullptr), pthread_t());
    FeClient client;
    bool connected = false;
    for (int i = 0; i < 3000 && !connected; ++i) {  // at most 30 s for the thread to listen
        connected = client.connectUnix(monitorSocketPath.c_str());
        if (!connected)
            usleep(10 * 1000);
    }
    ASSERT_TRUE(connected);
    std::string packet;
    ASSERT_TRUE(client.read(&packet));
    EXPECT_EQ(packet, std::to_string(getpid()));
    readyFlag = 1;
    ASSERT_TRUE(client.send("__READY") && client.read(&packet));
    EXPECT_EQ(packet, "1");
    // Every descriptor the monitor opened is close-on-exec: a shell command
    // started by a script inherits none of them.
    int open = 0, inheritable = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || fd == client.fd())
            continue;
        sockaddr_un address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        if (address.sun_family != AF_UNIX || monitorSocketPath != address.sun_path)
            continue;
        ++open;
        if (!(flags & FD_CLOEXEC))
            ++inheritable;
    }
    EXPECT_GE(open, 2) << "the listening socket and the connection";
    EXPECT_EQ(inheritable, 0);
    client.close();
    unlink(monitorSocketPath.c_str());
    rmdir(pattern);
}

// Connects to the monitor thread's socket, within 30 s of its start.
bool connectWhenListening(FeClient& client, const std::string& path) {
    for (int i = 0; i < 3000; ++i) {
        if (client.connectUnix(path.c_str()))
            return true;
        usleep(10 * 1000);
    }
    return false;
}

// Every local account may connect: sessions are bounded in number and in
// silence, so connections left open cannot use up the server's descriptors.
TEST_F(MonitorTest, SessionsAreBoundedInNumberAndSilence) {
    char pattern[] = "/tmp/zarv-monitor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    monitorSocketPath = std::string(pattern) + "/monitor.sock";
    monitorIdleSeconds = 1;
    // The thread (and its sampler) live until the test program ends.
    // A session of an earlier test of this process may still be ending.
    for (int i = 0; i < 300 && monitorSessionCount() > 0; ++i)  // at most 3 s
        usleep(10 * 1000);
    ASSERT_EQ(monitorSessionCount(), 0);
    ASSERT_NE(startDetachedThread(monitorThread, nullptr), pthread_t());
    FeClient held[kMostMonitorSessions];
    std::string packet;
    for (FeClient& client : held) {
        ASSERT_TRUE(connectWhenListening(client, monitorSocketPath));
        ASSERT_TRUE(client.read(&packet)) << "a session within the bound";
    }
    EXPECT_EQ(monitorSessionCount(), kMostMonitorSessions);
    FeClient beyond;
    ASSERT_TRUE(beyond.connectUnix(monitorSocketPath.c_str()));
    EXPECT_FALSE(beyond.read(&packet)) << "served beyond the bound";
    EXPECT_TRUE(beyond.serverClosed());

    // One that asks every half second keeps its session; the silent ones
    // are closed after their second.
    readyFlag = 1;
    for (int i = 0; i < 5; ++i) {
        usleep(500 * 1000);
        ASSERT_TRUE(held[0].send("__READY") && held[0].read(&packet)) << i;
        EXPECT_EQ(packet, "1");
    }
    for (int i = 1; i < kMostMonitorSessions; ++i) {
        EXPECT_FALSE(held[i].read(&packet)) << i;
        EXPECT_TRUE(held[i].serverClosed()) << i;
    }
    // Their places are free again.
    for (int i = 0; i < 300 && monitorSessionCount() > 1; ++i)  // at most 3 s
        usleep(10 * 1000);
    EXPECT_EQ(monitorSessionCount(), 1);
    FeClient next;
    ASSERT_TRUE(next.connectUnix(monitorSocketPath.c_str()));
    EXPECT_TRUE(next.read(&packet));
    for (FeClient& client : held)
        client.close();
    next.close();
    monitorIdleSeconds = 60;
    unlink(monitorSocketPath.c_str());
    rmdir(pattern);
}

// A connection that comes while the process has no descriptor to spare
// cannot be accepted: the monitor says so in the log, tries again after a
// pause, without spinning, takes the connection once a descriptor is free
// and goes on serving.
TEST_F(MonitorTest, AcceptThatFailsForWantOfDescriptorsIsLoggedAndTriedAgain) {
    if (zarvtest::sanitizerNeedsDescriptors())
        GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors of its own";
    char pattern[] = "/tmp/zarv-monitor-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    monitorSocketPath = dir + "/monitor.sock";
    setLogFilePath(dir + "/zarvel.log");
    setLogLevel(3);
    for (int i = 0; i < 300 && monitorSessionCount() > 0; ++i)  // at most 3 s
        usleep(10 * 1000);
    // The thread (and its sampler) live until the test program ends.
    ASSERT_NE(startDetachedThread(monitorThread, nullptr), pthread_t());
    const std::string pid = std::to_string(getpid());
    std::string packet;
    {
        FeClient first;
        ASSERT_TRUE(connectWhenListening(first, monitorSocketPath));
        ASSERT_TRUE(first.read(&packet));
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, monitorSocketPath.c_str());
    int late = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(late, 0);
    const double cpuBefore = zarvtest::processCpuSeconds();
    {
        zarvtest::DescriptorsUsedUp used;
        ASSERT_EQ(connect(late, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        usleep(500 * 1000);  // the monitor meets the shortage meanwhile
    }
    // A thread that spun on the accept would have taken about half a second.
    EXPECT_LT(zarvtest::processCpuSeconds() - cpuBefore, 0.25);
    FeClient waited;
    waited.adopt(late);
    ASSERT_TRUE(waited.read(&packet)) << "accepted once a descriptor was free";
    EXPECT_EQ(packet, pid);
    FeClient next;
    ASSERT_TRUE(next.connectUnix(monitorSocketPath.c_str()));
    ASSERT_TRUE(next.read(&packet));
    EXPECT_EQ(packet, pid);
    std::ifstream file(dir + "/zarvel.log");
    std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Error: Can't accept a connection on the monitor socket: Too many open files"),
              std::string::npos)
        << log;
    setLogLevel(0);
    setLogFilePath("");
    waited.close();
    next.close();
    unlink(monitorSocketPath.c_str());
    unlink((dir + "/zarvel.log").c_str());
    rmdir(pattern);
}

// Connections closed at once for want of a session: the first is said at
// once, later ones a minute after the last line at the earliest, and a
// count left when they stop is said once its minute has passed, without a
// further connection to bring it out.
TEST(RefusedMonitorSessions, EveryRefusedConnectionIsCountedInTheLog) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    RefusedMonitorSessions refused;
    const auto t0 = RefusedMonitorSessions::Clock::now();
    EXPECT_EQ(refused.millisUntilDue(t0), -1) << "nothing to say";
    const struct {
        const char* what;
        RefusedMonitorSessions::Clock::duration at;
        bool refusal;        // a connection refused at `at`, else a look at the log
        const char* line;    // the count said then, "" for none
    } steps[] = {
        {"the first, at once", seconds(0), true, ": 1 since"},
        {"a second within the minute", seconds(1), true, ""},
        {"three more within it", seconds(2), true, ""},
        {"", seconds(3), true, ""},
        {"", seconds(4), true, ""},
        {"before the minute", seconds(59), false, ""},
        {"the four left, the minute passed", seconds(61), false, ": 4 since"},
        {"nothing left to say", seconds(200), false, ""},
        {"the next, said at once", seconds(201), true, ": 1 since"},
    };
    for (const auto& step : steps) {
        const auto now = t0 + step.at;
        std::string line = step.refusal ? refused.add(now) : refused.due(now);
        if (*step.line == '\0')
            EXPECT_EQ(line, "") << step.what;
        else
            EXPECT_NE(line.find(step.line), std::string::npos) << step.what << ": " << line;
    }
    EXPECT_EQ(refused.millisUntilDue(t0 + seconds(202)), -1);
    refused.add(t0 + seconds(202));
    EXPECT_GT(refused.millisUntilDue(t0 + seconds(202)), 0);
    EXPECT_LE(refused.millisUntilDue(t0 + seconds(202)), 60 * 1000);
}

}  // namespace

}  // namespace monitor_test
