// zarvsvr as a daemon: single instance, the front-end handshake over the unix
// socket and TCP, refusals, the worker pool under long-lived connections,
// the stop command and the orderly stop, supervisor notices, and what shell
// commands inherit. The requests here name no script, so each is answered
// with the no-script error page; what scripts see of a request is tested
// with fixture scripts in tests/runtime/page_e2e_test.cpp.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/net_routines.h"
#include "tests/support/fake_supervisor.h"
#include "tests/support/fe_client.h"
#include "tests/core/core_e2e_kit.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace daemon_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FakeSupervisor;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

// Every error page's first body packet starts with this prefix. The tests check it with
// rfind(prefix, 0) == 0, which holds only when the text begins there.
const char kPageStart[] = "0Content-Type: text/html\r\n\r\n";
// The no-script error page carries this text. It is looked for anywhere in the joined page, since
// no request here names a script.
const char kNoScript[] = "Error Code = 10000: ";

// ---------------------------------------------------------------- start and stop

TEST(DaemonStart, PidFileAndSecondInstanceRefused) {
    ServerLauncher server;
    START_OR_FAIL(server);
    // The pid file holds the daemon's process id and a newline, and nothing else.
    std::string pidText = server.readFile("zarvel.pid");
    EXPECT_EQ(pidText, std::to_string(server.daemonPid()) + "\n");

    // Running the program again with no arguments tries a second instance. It is refused, yet both
    // the program and the child it leaves report status 0, so the refusal shows only in standard
    // error.
    EXPECT_EQ(server.runProgram({}), 0);
    EXPECT_EQ(server.waitOtherChild(), 0);
    EXPECT_TRUE(contains(server.standardError(),
                         "Can not start another Zarvel server as there is one running\n"));
    // The refused instance leaves the running daemon's pid file as it was, and the daemon keeps
    // running.
    EXPECT_EQ(server.readFile("zarvel.pid"), pidText);
    EXPECT_TRUE(server.running());

    // No stop can give -2, so a stopCommand that never fills the status in fails the check below.
    int status = -2;
    ASSERT_TRUE(server.stopCommand(&status));
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(contains(server.standardError(), "zarvserver stoppped\n"));
    // After the stop the pid file is gone.
    EXPECT_NE(access(server.path("zarvel.pid").c_str(), F_OK), 0);
}

TEST(DaemonStart, StartsWithoutConfigurationFile) {
    ServerLauncher server;
    // With no configuration file written, the daemon starts on its defaults, writes its pid file
    // and serves over the unix socket.
    server.setWriteConfig(false);
    START_OR_FAIL(server);
    EXPECT_EQ(server.readFile("zarvel.pid"), std::to_string(server.daemonPid()) + "\n");
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    EXPECT_TRUE(client.exchange(simpleRequest()).ended);
}

TEST(DaemonStart, RunAsUserNamingTheCurrentUserSwitchesNothing) {
    // The effective user's passwd entry is needed here; without one there would be no name to
    // configure.
    passwd* me = getpwuid(geteuid());
    ASSERT_NE(me, nullptr);
    ServerLauncher server;
    // When the configured user is the one the daemon already runs as, the start goes on and
    // requests are served.
    server.setConfig("Admin", "ZarvRunAsUser", me->pw_name);
    START_OR_FAIL(server);
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    EXPECT_TRUE(client.exchange(simpleRequest()).ended);
}

TEST(DaemonStart, RunAsUnknownUserEndsTheDaemonWithStatusZero) {
    ServerLauncher server;
    // With an unknown user the daemon does not come up. Both the launched program and the child
    // still report status 0 rather than a failing one.
    server.setConfig("Admin", "ZarvRunAsUser", "no-such-zarvel-user");
    ASSERT_EQ(server.runProgram({}), 0);
    EXPECT_EQ(server.waitOtherChild(), 0);
}

TEST(DaemonStart, StopArgumentInAnyCase) {
    // The stop argument is matched whatever its case. Each word needs its own server because the
    // stop ends it.
    for (const char* word : {"stop", "STOP", "sToP"}) {
        ServerLauncher server;
        START_OR_FAIL(server);
        ASSERT_EQ(server.runProgram({word}), 0) << word;
        // waitExit gives the daemon's own status, which is 0 after a stop command.
        EXPECT_EQ(server.waitExit(), 0) << word;
        EXPECT_TRUE(contains(server.standardError(), "zarvserver stoppped")) << word;
    }
}

TEST(DaemonStart, StopWithAFurtherArgumentStartsAServer) {
    ServerLauncher server;
    // With a further argument, "stop" is not taken as the stop command and a server starts. It is
    // then stopped through stopCommand, so the test leaves nothing running.
    ASSERT_EQ(server.runProgram({"stop", "now"}), 0);
    std::string why;
    ASSERT_TRUE(server.waitReady(&why)) << why;
    int status = -2;
    ASSERT_TRUE(server.stopCommand(&status));
    EXPECT_EQ(status, 0);
}

TEST(DaemonStart, StopWithStalePidFileReportsTheDeadProcess) {
    ServerLauncher server;
    // A child that ends at once and is reaped gives a process id whose process is gone.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    {
        // This writes a stale pid file naming that ended process.
        std::ofstream pidFile(server.path("zarvel.pid"));
        pidFile << child << "\n";
    }
    EXPECT_EQ(server.runProgram({"stop"}), 0);
    // Standard error holds exactly the failed kill of the dead id followed by the stopped line.
    // The stale pid file is removed all the same.
    EXPECT_EQ(server.standardError(),
              "Failed to kill process " + std::to_string(child) + "\nzarvserver stoppped\n");
    EXPECT_NE(access(server.path("zarvel.pid").c_str(), F_OK), 0);
}

// ---------------------------------------------------------------- requests

// Each request case runs over the unix socket and over TCP.
class DaemonRequests : public ::testing::TestWithParam<bool> {
protected:
    // Each parameterised test gets a freshly started server. A failed start aborts the test with
    // the launcher's reason.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server_.start(&why)) << why;
    }
    bool connect(FeClient& client) {
        // The parameter picks the transport: true for TCP, false for the unix socket, matching the
        // names the instantiation below gives.
        return GetParam() ? client.connectTcp() : client.connectUnix();
    }

    ServerLauncher server_;
};

TEST_P(DaemonRequests, RequestIsAnsweredWithThePageAndTheConnectionServesTheNext) {
    FeClient client;
    ASSERT_TRUE(connect(client));
    // The two rounds share one connection: after a reply ends, the server keeps the connection and
    // reads the next request on it.
    for (int round = 0; round < 2; ++round) {
        FeReply reply = client.exchange(simpleRequest("10.1.2.3"));
        // "1" is the server's answer accepting the password, here the empty one.
        EXPECT_EQ(reply.passwordAnswer, "1");
        ASSERT_FALSE(reply.bodies.empty());
        EXPECT_EQ(reply.bodies[0].rfind(kPageStart, 0), 0u) << reply.bodies[0];
        EXPECT_TRUE(contains(reply.page(), kNoScript)) << reply.page();
        EXPECT_TRUE(reply.ended);
        // No packet arrived that the client did not expect in a reply.
        EXPECT_TRUE(reply.unexpected.empty());
    }
}

TEST_P(DaemonRequests, NonParsedHeaderGreetingPutsTheStatusFirst) {
    FeClient client;
    ASSERT_TRUE(connect(client));
    FeRequest request = simpleRequest();
    // The case of the greeting's letters selects the mode. As the protocol test's cases show,
    // "__pwd" and "__pWD" ask for a status line, while "__PWD" and "__PwD" do not.
    request.greeting = "__pWD";
    FeReply reply = client.exchange(request);
    // In that mode the page starts with the status line, ahead of the content type.
    EXPECT_EQ(reply.page().rfind("0Status: 200 OK\nContent-Type: text/html\r\n\r\n", 0), 0u);
}

TEST_P(DaemonRequests, RequestWithoutVersionPacketIsAccepted) {
    FeClient client;
    ASSERT_TRUE(connect(client));
    FeRequest request = simpleRequest();
    // The version packet is left out. The server goes straight on to the CGI list and still
    // answers with the page.
    request.sendVersion = false;
    FeReply reply = client.exchange(request);
    EXPECT_TRUE(reply.ended);
    EXPECT_TRUE(contains(reply.page(), kNoScript));
}

// A refusal: the reply holds the error page of the code and the server
// closes the connection.
void expectRefusal(FeClient& client, const char* code) {
    // No request is sent: readReply only gathers what the server writes up to its close.
    FeReply reply;
    client.readReply(&reply);
    EXPECT_TRUE(reply.ended);
    EXPECT_TRUE(contains(reply.page(), code)) << reply.page();
    EXPECT_EQ(reply.page().rfind(kPageStart, 0), 0u);
    EXPECT_TRUE(client.serverClosed());
}

TEST_P(DaemonRequests, UnknownGreetingGets12020AndIsClosed) {
    FeClient client;
    ASSERT_TRUE(connect(client));
    // A greeting that is none of the known words is refused before any password is read.
    ASSERT_TRUE(client.send("HELLO"));
    expectRefusal(client, "12020");
}

TEST_P(DaemonRequests, GreetingOverTheSmallCapGets12020AndIsClosed) {
    FeClient client;
    ASSERT_TRUE(connect(client));
    // Only the header announcing 65537 bytes: nothing is read or reserved
    // for it before the refusal.
    ASSERT_TRUE(client.sendRaw(std::string("\x01\x00\x01\x00", 4)));
    expectRefusal(client, "12020");
}

TEST_P(DaemonRequests, OutdatedFrontEndGets12030AndIsClosed) {
    FeClient client;
    ASSERT_TRUE(connect(client));
    std::string answer;
    // The handshake is the greeting, then the empty password, then the server's one-packet answer.
    ASSERT_TRUE(client.send("__PWD") && client.send("") && client.read(&answer));
    EXPECT_EQ(answer, "1");
    // Compile number 29 is below 30, the lowest the server accepts, so the front end is refused as
    // outdated with its own code.
    ASSERT_TRUE(client.send("__VERSION:29,2"));
    expectRefusal(client, "12030");
}

TEST_P(DaemonRequests, BrokenRequestsGet12020AndAreClosed) {
    // There are two malformed starts: a begin marker whose case differs from "__BeginCGI", and a
    // CGI packet lacking the ";" between id and value.
    const std::vector<std::vector<std::string>> cases = {
        {"__VERSION:30,2", "__BeginCgi"},
        {"__VERSION:30,2", "__BeginCGI", "15 no semicolon"},
    };
    for (const auto& packets : cases) {
        FeClient client;
        // Each case runs on a connection of its own, since a refusal closes it.
        ASSERT_TRUE(connect(client));
        std::string answer;
        ASSERT_TRUE(client.send("__PWD") && client.send("") && client.read(&answer));
        for (const std::string& packet : packets)
            ASSERT_TRUE(client.send(packet));
        expectRefusal(client, "12020");
    }
}

TEST_P(DaemonRequests, MonitorHandshakeGetsOneAndNothingMore) {
    FeClient client;
    ASSERT_TRUE(connect(client));
    std::string answer;
    // The monitoring greeting is answered with "1", as a password check is.
    ASSERT_TRUE(client.send("__MON") && client.send("") && client.read(&answer));
    EXPECT_EQ(answer, "1");
    // The monitoring client ends its side; the server reads no request,
    // sends nothing more and closes.
    ASSERT_EQ(shutdown(client.fd(), SHUT_WR), 0);
    // read fails because the server writes nothing after the "1" and closes its side.
    EXPECT_FALSE(client.read(&answer));
    EXPECT_TRUE(client.serverClosed());
}

// The request variables, uploads and raw bodies a script sees are checked
// through fixture scripts (PageRun in tests/runtime/page_e2e_test.cpp).

INSTANTIATE_TEST_SUITE_P(UnixAndTcp, DaemonRequests, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // This names the two instances, so failures show Unix or Tcp in the
                             // test name.
                             return info.param ? "Tcp" : "Unix";
                         });

TEST(DaemonRequestsConfig, UploadWithoutTempFolderIsRefused) {
    ServerLauncher server;
    // Removing the first logical path leaves the server with no /temp folder for uploads.
    server.removeConfig("File IO", "FileIOLogicalPath1");
    START_OR_FAIL(server);
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    FeRequest request = simpleRequest();
    // The request carries one upload: field "file", client file name "a.txt" and one chunk "abc".
    request.uploads = {{"file", "a.txt", {"abc"}}};
    FeReply reply;
    // The server refuses at the upload's start and may close before the
    // rest of the request is written, so a failed send is no fault here:
    // the refusal written before the close is still there to read.
    client.sendRequest(request, &reply);
    expectRefusal(client, "12020");
    // The log names the missing /temp path and the section it belongs in.
    EXPECT_TRUE(contains(
        server.log(), "Error: No logical path /temp defined in [File IO] section of zarvsvr.ini"));
}

TEST(DaemonRequestsConfig, WrongPasswordGetsZeroAnd12020AndNeverReachesTheLog) {
    ServerLauncher server;
    // The server is configured with a mixed-case password.
    server.setPassword("SuperSecret123");
    START_OR_FAIL(server);
    FeClient client;
    ASSERT_TRUE(client.connectTcp());
    FeRequest request = simpleRequest();
    request.password = "WrongGuess987";
    FeReply reply;
    ASSERT_TRUE(client.sendRequest(request, &reply));
    // A wrong password is answered "0", followed by the 12020 page and a close.
    EXPECT_EQ(reply.passwordAnswer, "0");
    expectRefusal(client, "12020");

    FeClient good;
    ASSERT_TRUE(good.connectTcp());
    // The same password in lower case is accepted on a new connection, because the comparison
    // ignores case.
    request.password = "supersecret123";
    EXPECT_TRUE(good.exchange(request).ended);

    // Neither the configured password nor either guess reaches the log. Since a password is set,
    // no empty-password warning is written.
    std::string log = server.log();
    EXPECT_FALSE(contains(log, "SuperSecret123"));
    EXPECT_FALSE(contains(log, "supersecret123"));
    EXPECT_FALSE(contains(log, "WrongGuess987"));
    EXPECT_FALSE(contains(log, "ZarvServerPassword is empty"));
}

// ---------------------------------------------------------------- the pool

TEST(DaemonPool, SevenLongLivedConnectionsWithSixWorkersAreAllAnswered) {
    ServerLauncher server;
    // Six pool workers face the seven connections kept open below, so one more connection is held
    // than there are workers.
    server.setConfig("Admin", "ThreadPoolNumber", "6");
    START_OR_FAIL(server);
    std::vector<std::unique_ptr<FeClient>> clients;
    // The clients stay in the vector, and each keeps its connection open after its first reply.
    for (int i = 0; i < 7; ++i) {
        clients.push_back(std::make_unique<FeClient>());
        ASSERT_TRUE(clients.back()->connectUnix());
        FeReply reply = clients.back()->exchange(simpleRequest("10.0.0." + std::to_string(i)));
        EXPECT_TRUE(reply.ended) << i;
    }
    // Every connection is served again (from the listener's waiting set).
    for (auto& client : clients)
        EXPECT_TRUE(client->exchange(simpleRequest()).ended);
}

TEST(DaemonPool, NoPoolWorkersStillAnswersThroughOneOffWorkers) {
    ServerLauncher server;
    // A ThreadPoolNumber that is not a number leaves the pool without workers, yet each request is
    // still answered.
    server.setConfig("Admin", "ThreadPoolNumber", "abc");
    START_OR_FAIL(server);
    for (int i = 0; i < 3; ++i) {
        FeClient client;
        ASSERT_TRUE(client.connectUnix());
        EXPECT_TRUE(client.exchange(simpleRequest()).ended) << i;
    }
}

TEST(DaemonPool, NewConnectionIsAnsweredWhile200IdleOnesAreHeld) {
    ServerLauncher server;
    START_OR_FAIL(server);
    std::vector<std::unique_ptr<FeClient>> idle;
    // Two hundred connections never send a byte: even indexes use the unix socket and odd ones use
    // TCP.
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<FeClient>());
        ASSERT_TRUE(i % 2 ? idle.back()->connectTcp() : idle.back()->connectUnix()) << i;
    }
    FeClient client;
    // A new connection still gets its reply while all two hundred are held.
    ASSERT_TRUE(client.connectTcp());
    EXPECT_TRUE(client.exchange(simpleRequest()).ended);
}

TEST(DaemonMailPort, LocalConnectionIsAcceptedAndClosed) {
    ServerLauncher server;
    START_OR_FAIL(server);
    FeClient client;
    // Port 6028 is the port the port-zero test below turns off through ZarvMailPort. The server
    // accepts the connection, logs it and closes without writing a packet.
    ASSERT_TRUE(client.connectTcp(6028));
    ASSERT_TRUE(client.send("anything"));
    std::string packet;
    EXPECT_FALSE(client.read(&packet));
    EXPECT_TRUE(contains(server.log(), "Received a request from the client to connect\n"));
}

// ---------------------------------------------------------------- stop and supervisor

TEST(DaemonStop, OrderlyStopWaitsForTheRequestInProgress) {
    ServerLauncher server;
    // A password is set so that the stopper over TCP may send __STOP.
    server.setPassword("pw");
    START_OR_FAIL(server);
    // A request in the middle of its packets counts as busy.
    FeClient slow;
    ASSERT_TRUE(slow.connectUnix());
    FeRequest request = simpleRequest("10.9.9.9");
    request.password = "pw";
    std::string answer;
    // The slow request gets through the handshake, the version and __BeginCGI, then pauses
    // halfway, which counts as a request in progress.
    ASSERT_TRUE(slow.send("__PWD") && slow.send("pw") && slow.read(&answer));
    ASSERT_EQ(answer, "1");
    ASSERT_TRUE(slow.send("__VERSION:30,2") && slow.send("__BeginCGI"));

    FeClient stopper;
    ASSERT_TRUE(stopper.connectTcp());
    ASSERT_TRUE(stopper.send("__PWD") && stopper.send("pw") && stopper.read(&answer));
    // The stop is asked for on a second connection while the slow request is still open.
    ASSERT_TRUE(stopper.send("__STOP"));
    FeReply stopReply;
    stopper.readReply(&stopReply);
    EXPECT_TRUE(stopReply.ended);

    // The stop has been asked for; the request in progress still ends whole.
    ASSERT_TRUE(slow.send("15;10.9.9.9") && slow.send("__EndCGI"));
    // The five "0" packets are the query-string, form and cookie counts, the upload count and the
    // raw-body flag.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(slow.send("0"));
    FeReply reply;
    slow.readReply(&reply);
    EXPECT_TRUE(reply.ended);
    EXPECT_TRUE(contains(reply.page(), kNoScript)) << reply.page();
    // The daemon ends only after that reply, with status 1, the status of an orderly stop.
    EXPECT_EQ(server.waitExit(), 1);
}

TEST(DaemonStop, StopWithConfiguredPasswordEndsWithStatusOneAndTellsTheSupervisor) {
    // Supervisor notices go to the host's own address; without one the test is skipped.
    if (ownAddress().empty())
        GTEST_SKIP() << "the host name has no address, so supervisor notices have nowhere to go";
    FakeSupervisor supervisor;
    // The fake supervisor listens on port 6889, and if that port is taken the test cannot run.
    ASSERT_TRUE(supervisor.listening()) << "port 6889 is taken";
    ServerLauncher server;
    server.setPassword("pw");
    START_OR_FAIL(server);
    // Once started, the server sends "__READYRUN" as its first notice.
    ASSERT_TRUE(supervisor.waitForNotices(1));
    EXPECT_EQ(supervisor.notices()[0], "__READYRUN");

    int status = -2;
    // An orderly stop ends with status 1 and is followed by a second notice, "__READYDIE".
    ASSERT_TRUE(server.stopOrderly(&status));
    EXPECT_EQ(status, 1);
    ASSERT_TRUE(supervisor.waitForNotices(2));
    EXPECT_EQ(supervisor.notices()[1], "__READYDIE");
}

TEST(DaemonStop, SilentSupervisorOnlyDelaysReadiness) {
    if (ownAddress().empty())
        GTEST_SKIP() << "the host name has no address, so supervisor notices have nowhere to go";
    // In this mode the supervisor records no notice, yet the server must still become ready.
    FakeSupervisor supervisor(FakeSupervisor::kWithhold);
    ASSERT_TRUE(supervisor.listening()) << "port 6889 is taken";
    ServerLauncher server;
    server.setConfig("Admin", "SocketTimeout", "2");
    START_OR_FAIL(server);
    // The server did connect to the supervisor, but no notice was recorded.
    EXPECT_GE(supervisor.connections(), 1);
    EXPECT_TRUE(supervisor.notices().empty());
}

// Port 0 for both TCP ports: the front ends reach the server over the unix
// socket only, and nothing listens on the network (the demo runs this way).
TEST(DaemonStart, PortZeroOpensNoTcpListener) {
    ServerLauncher server;
    // Both TCP ports are set to 0.
    server.setConfig("Main", "ZarvServerPort", "0");
    server.setConfig("Main", "ZarvMailPort", "0");
    START_OR_FAIL(server);
    FeClient overUnix;
    ASSERT_TRUE(overUnix.connectUnix());
    EXPECT_TRUE(overUnix.exchange(simpleRequest()).ended);
    // 6018 and 6028 are the ports a default start listens on, and now neither accepts a
    // connection.
    for (int port : {6018, 6028}) {
        FeClient overTcp;
        EXPECT_FALSE(overTcp.connectTcp(port)) << port;
    }
    // With no TCP listener opened, no TCP-port warning is logged.
    EXPECT_FALSE(contains(server.log(), "Warning: TCP port"));
}

TEST(DaemonStop, WithoutPasswordStopIsRefusedOverTcp) {
    ServerLauncher server;
    START_OR_FAIL(server);
    // With no password, the main TCP port is held to the loopback address, and the log says so.
    EXPECT_TRUE(contains(
        server.log(),
        "Warning: [Main] ZarvServerPassword is empty: TCP port 6018 listens on 127.0.0.1 only"));
    FeClient client;
    ASSERT_TRUE(client.connectTcp());
    std::string answer;
    ASSERT_TRUE(client.send("__PWD") && client.send("") && client.read(&answer));
    // Over TCP with no password configured, __STOP is refused with 12020, the connection is
    // closed, and the refusal is logged.
    ASSERT_TRUE(client.send("__STOP"));
    expectRefusal(client, "12020");
    EXPECT_TRUE(contains(server.log(), "Refused __STOP"));
    // Still serving.
    FeClient next;
    // The refused stop left the server serving.
    ASSERT_TRUE(next.connectUnix());
    EXPECT_TRUE(next.exchange(simpleRequest()).ended);
}

TEST(DaemonStop, WithoutPasswordStopOverUnixSocketFromRootIsAccepted) {
    // The test needs root and is skipped otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the server accepts a stop from its own user or root";
    ServerLauncher server;
    START_OR_FAIL(server);
    int status = -2;
    // Over the unix socket from root, the stop is accepted even with no password and ends with
    // status 1.
    ASSERT_TRUE(server.stopOrderly(&status));
    EXPECT_EQ(status, 1);
}

TEST(DaemonStop, WithoutPasswordStopFromAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    ServerLauncher server;
    START_OR_FAIL(server);
    // The client runs in a forked child so it can drop to another user. Exit codes 10 to 14 tell
    // which step failed, and 0 means it saw the refusal and the close.
    pid_t child = fork();
    if (child == 0) {
        // The client runs as "nobody"; its exit code tells what it saw.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        FeClient client;
        if (!client.connectUnix())
            _exit(11);
        std::string answer;
        if (!client.send("__PWD") || !client.send("") || !client.read(&answer) || answer != "1")
            _exit(12);
        if (!client.send("__STOP"))
            _exit(13);
        FeReply reply;
        client.readReply(&reply);
        _exit(reply.ended && reply.page().find("12020") != std::string::npos &&
                      client.serverClosed()
                  ? 0
                  : 14);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // exitCodeOf turns the wait status into the child's exit code; 0 means the stop was refused as
    // expected.
    EXPECT_EQ(zarvtest::exitCodeOf(status), 0);
    // The server, not stopped, keeps answering.
    FeClient next;
    ASSERT_TRUE(next.connectUnix());
    EXPECT_TRUE(next.exchange(simpleRequest()).ended);
    EXPECT_TRUE(server.running());
}

// ---------------------------------------------------------------- shell commands

TEST(DaemonShell, CommandsInheritOnlyTheStandardDescriptors) {
    ServerLauncher server;
    // ZARV_TEST_SHELL in the server's environment lets a request run the test shell command.
    server.setEnv("ZARV_TEST_SHELL", "1");
    START_OR_FAIL(server);
    std::vector<std::unique_ptr<FeClient>> open;
    // Three connections are left open, on both transports, so the server holds socket descriptors
    // when the command starts.
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<FeClient>());
        ASSERT_TRUE(i % 2 ? open.back()->connectTcp() : open.back()->connectUnix());
        EXPECT_TRUE(open.back()->exchange(simpleRequest()).ended);
    }
    FeClient client;
    ASSERT_TRUE(client.connectTcp());
    FeRequest request = simpleRequest();
    // The query-string variable zarv_test_shell asks for the command, and the page reports its
    // exit status.
    request.url = {{"zarv_test_shell", "1"}};
    FeReply reply = client.exchange(request);
    ASSERT_TRUE(contains(reply.page(), "shell status 0")) << reply.page();

    // ls lists its own directory descriptor beside 0, 1 and 2.
    std::istringstream lines(server.standardOutput());
    std::set<std::string> descriptors;
    std::string line;
    // Only lines made wholly of digits are kept, which are the descriptor numbers printed to the
    // server's standard output.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            descriptors.insert(line);
    }
    // The set is exactly 0, 1, 2 and 3, so none of the open sockets reached the command.
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));
}

}  // namespace

}  // namespace daemon_e2e_test
