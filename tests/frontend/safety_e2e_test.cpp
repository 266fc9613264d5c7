// What zarvel refuses to do: hand the server password to a unix-socket peer
// that is neither root nor the expected server account, trust a redirector
// of a foreign account, reconnect without end, read past the body, or leave
// the server's connection open when it is told to stop.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/packet.h"
#include "tests/support/fake_fe_peers.h"
#include "tests/support/zarvel_run.h"

namespace safety_e2e_test {

namespace {

using zarvtest::FakeRecordingServer;
using zarvtest::ForeignListener;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherAccount = 65533;

zarvtest::ZarvelRun getRun(const std::string& conf) {
    zarvtest::ZarvelRun run;
    run.conf = conf;
    run.env = {{"REQUEST_METHOD", "GET"}};
    return run;
}

TEST(PeerCheck, ThePasswordGoesOnlyToRootOrTheExpectedAccount) {
    // Root is needed because each listener below runs its peer as one account and gives the socket
    // file to another; which argument is which can be read from the case texts, where the peer is
    // always kNobody and `owner` is the file's owner.
    ASSERT_EQ(0u, geteuid()) << "the test needs root to act as other accounts";
    struct Case {
        const char* what;
        uid_t owner;
        const char* conf;
        bool trusted;
    };
    // Without zarvserveruid, the peer must own the socket file. With a numeric value, the peer
    // must be that uid, whatever the file's owner. The two configured numbers are kNobody and
    // kOtherAccount. A value that is not a number trusts nobody: in the last case the peer owns
    // the file and is still refused.
    const Case cases[] = {
        {"peer is not the socket file's owner", kOtherAccount, "", false},
        {"peer owns the socket file", kNobody, "", true},
        {"peer is the configured account", kOtherAccount, "zarvserveruid=65534\n", true},
        {"peer owns the file but another account is configured", kNobody, "zarvserveruid=65533\n",
         false},
        {"a configured value that is no uid", kNobody, "zarvserveruid=nobody\n", false},
    };
    for (const Case& c : cases) {
        // A fresh listener on the fixed front-end path for every case, so nothing one case
        // received is seen by the next.
        ForeignListener peer(ForeignListener::kServer, "/tmp/zarvclient.sock", kNobody, c.owner);
        ASSERT_TRUE(peer.ready()) << c.what;
        zarvtest::ZarvelResult result = zarvtest::runZarvel(
            getRun(std::string("unixsocket=1\nzarvserverpassword=topsecret\n") + c.conf));
        std::string received = peer.received();
        if (c.trusted) {
            // A trusted peer gets the greeting and then the configured password, as the listener
            // renders what it read.
            EXPECT_EQ("__PWD|topsecret|", received) << c.what;
        } else {
            // A refused peer receives nothing at all, not even the greeting, and zarvel falls back
            // to its 01000 error page.
            EXPECT_EQ("", received) << c.what;
            EXPECT_NE(std::string::npos, result.output.find("Error Code = 01000: ")) << c.what;
        }
    }
}

TEST(PeerCheck, ARedirectorOfAForeignAccountIsNotBelieved) {
    ASSERT_EQ(0u, geteuid());
    struct Case {
        const char* what;
        uid_t owner;
        bool believed;
    };
    const Case cases[] = {
        {"foreign redirector", kOtherAccount, false},
        {"redirector owning its socket", kNobody, true},
    };
    for (const Case& c : cases) {
        FakeRecordingServer server;
        ForeignListener redirector(ForeignListener::kRedirector, zarvtest::kRedirectorSocket,
                                   kNobody, c.owner);
        ASSERT_TRUE(redirector.ready());
        // Believed, the redirector sends the request to the front-end socket;
        // otherwise the configured name fails.
        zarvtest::ZarvelResult result =
            zarvtest::runZarvel(getRun("LoadBalance=1\nzarvserverip=localhost\n"));
        redirector.received();
        // Only a believed redirector leads to a request reaching the recording server; otherwise
        // no request arrives there.
        EXPECT_EQ(c.believed ? 1u : 0u, server.requests().size()) << c.what;
        if (!c.believed) {
            EXPECT_NE(std::string::npos, result.output.find("Error Code = 01000: ")) << c.what;
        }
    }
}

// The server drops each connection at once: zarvel stops after exactly four connections, still
// exits 0, and writes the 01000 error page instead of retrying without end.
TEST(Reconnects, AServerThatClosesEveryConnectionSeesAtMostFour) {
    FakeRecordingServer server(FakeRecordingServer::kCloseAtOnce);
    ASSERT_TRUE(server.listening());
    zarvtest::ZarvelResult result = zarvtest::runZarvel(getRun("unixsocket=1\n"));
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(4, server.connections());
    EXPECT_NE(std::string::npos, result.output.find("Error Code = 01000: "));
}

TEST(Signals, TermWhileWaitingForTheReplyClosesTheConnectionAndExitsZero) {
    FakeRecordingServer server(FakeRecordingServer::kHoldReply);
    ASSERT_TRUE(server.listening());
    zarvtest::ZarvelProcess process;
    ASSERT_TRUE(process.start(getRun("unixsocket=1\n")));
    // Waiting until the request has arrived makes sure the signal lands while zarvel is blocked on
    // the reply the server holds back, not while it is still connecting or sending.
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(0, kill(process.pid(), SIGTERM));
    zarvtest::ZarvelResult result = process.finish();
    EXPECT_EQ(0, result.exitCode);
    // Exiting 0 is not enough: the server must also see zarvel's end of the connection closed.
    EXPECT_TRUE(server.waitPeerClosed());
}

}  // namespace

}  // namespace safety_e2e_test
