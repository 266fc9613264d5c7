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

namespace {

using zarvtest::FakeRecordingServer;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherAccount = 65533;

// Accepts a connection within the given seconds; -1 when none came.
int acceptWithin(int listener, int seconds) {
    pollfd wait{listener, POLLIN, 0};
    if (poll(&wait, 1, seconds * 1000) != 1)
        return -1;
    return accept(listener, nullptr, nullptr);
}

// A listener in a child process that runs as another account. The socket
// file is handed to `owner` once bound. As a server stand-in it records the
// bytes of the first connection (two packets at most) and exits; as a
// redirector it recommends the front-end socket.
class ForeignListener {
public:
    enum Role { kServer, kRedirector };

    ForeignListener(Role role, const char* path, uid_t runAs, uid_t owner) : path_(path) {
        unlink(path);
        int ready[2];
        if (pipe(ready) != 0 || pipe(result_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(result_[0]);
            if (setgid(runAs) != 0 || setuid(runAs) != 0)
                _exit(2);
            int listener = zarvtest::listenUnix(path);
            if (listener < 0)
                _exit(3);
            (void)!write(ready[1], "r", 1);
            close(ready[1]);
            // A refused front end may close and exit before its connection
            // is looked at, and is then no longer known as one: the wait is
            // bounded, so such a case ends with nothing received instead
            // of waiting here for ever.
            int fd = acceptWithin(listener, 20);
            while (fd >= 0 && !zarvtest::isFrontEndUnderTest(fd)) {
                close(fd);
                fd = acceptWithin(listener, 20);
            }
            timeval tv{30, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string received;
            for (int i = 0; i < 2; ++i) {
                char* data = nullptr;
                uint32_t length = 0;
                if (packetRead(fd, 4096, &data, &length) != PACKET_OK)
                    break;
                received.append(data, length).append("|");
                free(data);
            }
            if (role == kRedirector && received.rfind("__RECOMMEND|", 0) == 0) {
                packetWrite(fd, "1", 1);
                packetWrite(fd, "", 0);
                packetWrite(fd, "0", 1);
            }
            (void)!write(result_[1], received.data(), received.size());
            _exit(0);
        }
        close(ready[1]);
        close(result_[1]);
        char byte;
        ready_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (ready_)
            ready_ = chown(path, owner, static_cast<gid_t>(-1)) == 0;
    }

    ~ForeignListener() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(result_[0]);
        unlink(path_.c_str());
    }

    bool ready() const { return ready_; }

    // What the peer received, once the child has ended.
    std::string received() {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while ((n = read(result_[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<size_t>(n));
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return out;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
    int result_[2] = {-1, -1};
    bool ready_ = false;
};

zarvtest::ZarvelRun getRun(const std::string& conf) {
    zarvtest::ZarvelRun run;
    run.conf = conf;
    run.env = {{"REQUEST_METHOD", "GET"}};
    return run;
}

TEST(PeerCheck, ThePasswordGoesOnlyToRootOrTheExpectedAccount) {
    ASSERT_EQ(0u, geteuid()) << "the test needs root to act as other accounts";
    struct Case {
        const char* what;
        uid_t owner;
        const char* conf;
        bool trusted;
    };
    const Case cases[] = {
        {"peer is not the socket file's owner", kOtherAccount, "", false},
        {"peer owns the socket file", kNobody, "", true},
        {"peer is the configured account", kOtherAccount, "zarvserveruid=65534\n", true},
        {"peer owns the file but another account is configured", kNobody, "zarvserveruid=65533\n", false},
        {"a configured value that is no uid", kNobody, "zarvserveruid=nobody\n", false},
    };
    for (const Case& c : cases) {
        ForeignListener peer(ForeignListener::kServer, "/tmp/zarvclient.sock", kNobody, c.owner);
        ASSERT_TRUE(peer.ready()) << c.what;
        zarvtest::ZarvelResult result =
            zarvtest::runZarvel(getRun(std::string("unixsocket=1\nzarvserverpassword=topsecret\n") + c.conf));
        std::string received = peer.received();
        if (c.trusted) {
            EXPECT_EQ("__PWD|topsecret|", received) << c.what;
        } else {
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
        ForeignListener redirector(ForeignListener::kRedirector, zarvtest::kRedirectorSocket, kNobody, c.owner);
        ASSERT_TRUE(redirector.ready());
        // Believed, the redirector sends the request to the front-end socket;
        // otherwise the configured name fails.
        zarvtest::ZarvelResult result = zarvtest::runZarvel(getRun("LoadBalance=1\nzarvserverip=localhost\n"));
        redirector.received();
        EXPECT_EQ(c.believed ? 1u : 0u, server.requests().size()) << c.what;
        if (!c.believed) {
            EXPECT_NE(std::string::npos, result.output.find("Error Code = 01000: ")) << c.what;
        }
    }
}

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
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_EQ(0, kill(process.pid(), SIGTERM));
    zarvtest::ZarvelResult result = process.finish();
    EXPECT_EQ(0, result.exitCode);
    EXPECT_TRUE(server.waitPeerClosed());
}

}  // namespace
