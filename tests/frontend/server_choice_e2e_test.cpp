// Server choice and connection: the redirector's recommendation, the
// configured server, and the restart-and-retry road, against the scripted
// redirector on its fixed socket. Connection attempts over TCP are counted
// by wrapping connect() for this test program.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "frontends/server_choice.h"
#include "tests/support/fake_fe_peers.h"
#include "tests/support/zarvel_run.h"

namespace server_choice_e2e_test {

namespace {

// Counts only AF_INET attempts through the wrapper below; SetUp resets it to 0 before each test.
std::atomic<int> g_tcpAttempts{0};
std::function<void(int)> g_beforeAttempt;  // called with the attempt's number

}  // namespace

// Every TCP connection attempt of this program passes here.
extern "C" int connect(int fd, const struct sockaddr* addr, socklen_t length) {
    // Unix-socket connects and calls with a null address are passed on uncounted and without the
    // hook.
    if (addr != nullptr && addr->sa_family == AF_INET) {
        // Pre-increment, so the first attempt is number 1 and the hook sees 1, 2, 3, and so on.
        int n = ++g_tcpAttempts;
        if (g_beforeAttempt)
            g_beforeAttempt(n);
    }
    // The raw system call is used because this definition replaces connect() for the whole
    // program; calling connect() here would call itself again.
    return static_cast<int>(syscall(SYS_connect, fd, addr, length));
}

namespace {

using zarvtest::FakeRecordingServer;
using zarvtest::FakeRedirector;
using zarvtest::RedirectorScript;
using Packets = std::vector<std::string>;

// A local TCP port where nothing listens.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port in `addr` lets the kernel pick one. getsockname then reads it back, and
    // closing the socket leaves the port with no listener.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

int listenTcp(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // SO_REUSEADDR lets the bind take the port that freePort just held and released.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 if either bind or listen fails, closing the socket first.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Only host and port are set; every other SZarvServer field keeps its default.
zfe::SZarvServer tcpServer(const char* host, int port) {
    zfe::SZarvServer server;
    server.host = host;
    server.port = port;
    return server;
}

class ServerChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_tcpAttempts = 0;
        g_beforeAttempt = nullptr;
        // Clears any expected server uid so that no test depends on the settings of an earlier
        // one.
        zfe::setExpectedServerUid(false, 0);
    }
    // The hook usually captures locals of the finished test by reference, so it must not outlive
    // the test.
    void TearDown() override { g_beforeAttempt = nullptr; }
};

TEST_F(ServerChoiceTest, NoRedirectorMeansExactlyOneAttempt) {
    zfe::CCommCache* channel = nullptr;
    // With no redirector listening, a failed connection gives 0 after a single attempt, and
    // `channel` is left as it was.
    EXPECT_EQ(0, zfe::connect_ZarvServer(tcpServer("127.0.0.1", freePort()), &channel));
    EXPECT_EQ(nullptr, channel);
    EXPECT_EQ(1, g_tcpAttempts);
}

TEST_F(ServerChoiceTest, ARedirectorThatDidNotRestartEndsTheAttempts) {
    RedirectorScript script;
    script.restartAnswer = "0";
    FakeRedirector redirector(script);
    ASSERT_TRUE(redirector.listening());
    int fd = -1;
    EXPECT_EQ(-1, zfe::connect_zarvserver_byTcp(tcpServer("127.0.0.1", freePort()), &fd));
    EXPECT_EQ(1, g_tcpAttempts);
    // The redirector is told of the failure once: __NORESPONSE, then "0" for this TCP server (the
    // server-down test below sends "1" with the unix path), then the host. Its "0" answer stops
    // any retry.
    EXPECT_EQ((std::vector<Packets>{{"__NORESPONSE", "0", "127.0.0.1"}}), redirector.requests());
}

TEST_F(ServerChoiceTest, ANameInsteadOfAnAddressFailsWithoutAnyAttempt) {
    RedirectorScript script;
    script.restartAnswer = "1";
    FakeRedirector redirector(script);
    int fd = -1;
    // A host name that is not a dotted address is refused before any connect() and before the
    // redirector is asked.
    EXPECT_EQ(-1, zfe::connect_zarvserver_byTcp(tcpServer("localhost", 6018), &fd));
    EXPECT_EQ(0, g_tcpAttempts);
    EXPECT_TRUE(redirector.requests().empty());
}

TEST_F(ServerChoiceTest, AfterARestartTheServerIsReachedOnALaterAttempt) {
    RedirectorScript script;
    script.restartAnswer = "1";
    FakeRedirector redirector(script);
    int port = freePort();
    int listener = -1;
    // The server comes up just before the third attempt.
    g_beforeAttempt = [&](int n) {
        if (n == 3)
            listener = listenTcp(port);
    };
    zfe::CCommCache* channel = nullptr;
    ASSERT_EQ(1, zfe::connect_ZarvServer(tcpServer("127.0.0.1", port), &channel));
    EXPECT_EQ(3, g_tcpAttempts);
    // Two attempts failed, yet the redirector was asked to restart only once.
    EXPECT_EQ(1u, redirector.requests().size());
    // On success the caller owns the channel: it must be closed and then deleted.
    channel->Close();
    delete channel;
    close(listener);
}

TEST_F(ServerChoiceTest, RedirectorRecommendations) {
    struct Case {
        const char* what;
        int status;
        const char* host;
        int port;
        int useUnix;
        const char* expectedHost;
        int expectedPort;
    };
    const Case cases[] = {
        {"no recommendation", -1, "", 0, 0, "10.9.9.9", 7000},
        {"a TCP server", 1, "10.1.2.3", 6100, 0, "10.1.2.3", 6100},
        {"port 0 is the unix socket", 1, "/tmp/elsewhere.sock", 0, 1, "/tmp/elsewhere.sock", 0},
    };
    for (const Case& c : cases) {
        RedirectorScript script;
        script.status = c.status;
        script.host = c.host;
        script.port = c.port;
        FakeRedirector redirector(script);
        zfe::ServerChoiceSettings settings;
        settings.loadBalance = true;
        settings.serverIp = "10.9.9.9";
        settings.serverPort = 7000;
        zfe::SZarvServer server;
        // All three cases return 1, and each sends the redirector one __RECOMMEND packet with the
        // session id.
        EXPECT_EQ(1, zfe::figureout_ZarvServer(settings, "sess42", &server));
        EXPECT_EQ(c.useUnix, server.useUnixSocket) << c.what;
        EXPECT_STREQ(c.expectedHost, static_cast<const char*>(server.host)) << c.what;
        EXPECT_EQ(c.expectedPort, server.port) << c.what;
        EXPECT_EQ((std::vector<Packets>{{"__RECOMMEND", "sess42"}}), redirector.requests())
            << c.what;
    }
}

// The whole program: the redirector's answers decide where the request goes.
TEST_F(ServerChoiceTest, ZarvelFollowsTheRedirector) {
    FakeRecordingServer server;
    ASSERT_TRUE(server.listening());
    int nowhere = freePort();
    struct Case {
        const char* what;
        int status;
        const char* host;
        const char* conf;
    };
    // Points at a free port where nothing listens, so the second case can only be served through
    // the redirector's port-0 answer.
    const std::string toNowhere =
        "LoadBalance=1\nzarvserverip=127.0.0.1\nzarvserverport=" + std::to_string(nowhere) + "\n";
    const Case cases[] = {
        {"status -1: the configured unix socket", -1, "", "LoadBalance=1\nunixsocket=1\n"},
        {"port 0: the front-end socket whatever the host", 1, "/tmp/elsewhere.sock",
         toNowhere.c_str()},
    };
    // One recording server serves both cases, so its request count grows by one per case.
    size_t served = 0;
    for (const Case& c : cases) {
        RedirectorScript script;
        script.status = c.status;
        script.host = c.host;
        FakeRedirector redirector(script);
        zarvtest::ZarvelRun run;
        run.conf = c.conf;
        // The zvsessionid in the query string is the id zarvel sends in __RECOMMEND.
        run.env = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "zvsessionid=abc"}};
        zarvtest::ZarvelResult result = zarvtest::runZarvel(run);
        EXPECT_EQ("Content-Type: text/html\r\n\r\n<p>fake page</p>", result.output) << c.what;
        // The second case names /tmp/elsewhere.sock, yet the request arrives at the recording
        // server on the front-end socket.
        EXPECT_EQ(++served, server.requests().size()) << c.what;
        EXPECT_EQ((std::vector<Packets>{{"__RECOMMEND", "abc"}}), redirector.requests()) << c.what;
    }
}

TEST_F(ServerChoiceTest, ZarvelWithTheServerDownWritesTheErrorPage) {
    {
        // Make sure nothing listens on the front-end socket.
        FakeRecordingServer gone;
    }
    RedirectorScript script;
    script.restartAnswer = "0";
    FakeRedirector redirector(script);
    zarvtest::ZarvelRun run;
    run.env = {{"REQUEST_METHOD", "GET"}};
    zarvtest::ZarvelResult result = zarvtest::runZarvel(run);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_NE(std::string::npos, result.output.find("Error Code = 01000: ")) << result.output;
    // The failure report for the front-end socket carries "1" and the unix path, and the "0"
    // restart answer ends the run with the error page.
    EXPECT_EQ((std::vector<Packets>{{"__NORESPONSE", "1", "/tmp/zarvclient.sock"}}),
              redirector.requests());
}

}  // namespace

}  // namespace server_choice_e2e_test
