// recvUntilCrLf over a socket pair: a reply in pieces, a lone CR, a peer
// that closes early, and a descriptor number above select's limit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <cstring>
#include <thread>

#include "server/data/query_output.h"

namespace {

class RecvUntilCrLfTest : public ::testing::Test {
protected:
    // fds_[0] is the end under test and fds_[1] the peer; a failed socketpair stops the test
    // before any body runs.
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        // Slots set to -1 were already closed by the test itself, so they are skipped rather than
        // closed twice.
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    void send(const char* text) { ASSERT_GT(write(fds_[1], text, std::strlen(text)), 0); }
    int fds_[2] = {-1, -1};
};

TEST_F(RecvUntilCrLfTest, ReplyInTwoPiecesEndsAtCrLf) {
    // The first piece ends in a lone CR and the LF comes 50 ms later, so the call must keep
    // reading across two arrivals to return 1 with all five bytes.
    send("+OK\r");
    std::thread later([this] {
        usleep(50 * 1000);
        send("\n");
    });
    vxstring text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 5), 1);
    later.join();
    EXPECT_STREQ(text, "+OK\r\n");
}

TEST_F(RecvUntilCrLfTest, LoneCrKeepsReading) {
    send("+OK\r");
    // A CR followed by "x" must not end the read; only the later CR LF does.
    std::thread later([this] {
        usleep(50 * 1000);
        send("x\r\n");
    });
    vxstring text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 5), 1);
    later.join();
    EXPECT_STREQ(text, "+OK\rx\r\n");
}

TEST_F(RecvUntilCrLfTest, PeerClosingEndsWithWhatArrived) {
    send("+O");
    ASSERT_EQ(write(fds_[1], "\0K", 2), 2);  // NUL bytes are left out
    // Closing the peer ends the stream, so the call returns 0 with the bytes already received.
    close(fds_[1]);
    fds_[1] = -1;
    vxstring text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 5), 0);
    EXPECT_STREQ(text, "+OK");
}

TEST_F(RecvUntilCrLfTest, WorksOnADescriptorAbove1024) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200) GTEST_SKIP() << "the hard limit of open files is below 1200";
    rlimit raised = limit;
    raised.rlim_cur = 1200;
    // The soft limit must reach past 1100 for F_DUPFD to succeed; it returns the lowest free
    // number at or above 1100, beyond the 1024 that select's fd_set holds.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    int high = fcntl(fds_[0], F_DUPFD, 1100);
    ASSERT_GE(high, 1100);
    send("+OK done\r\n");
    vxstring text;
    EXPECT_EQ(recvUntilCrLf(high, text, 5), 1);
    EXPECT_STREQ(text, "+OK done\r\n");
    close(high);
    // The original limits are put back so later tests run as before.
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(RecvUntilCrLfTest, SilentPeerTimesOut) {
    vxstring text;
    // Nothing is ever written, so the call can only time out: it returns 0 and leaves the text
    // empty.
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 1), 0);
    EXPECT_EQ(text.length(), 0);
}

}  // namespace
