// recvUntilCrLf over a socket pair: a reply in pieces, a lone CR, a peer
// that closes early, a descriptor number above select's limit, and a peer
// that never ends its line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <cstring>
#include <thread>

#include "server/data/crlf_reader.h"

namespace crlf_reader_test {

namespace {

class RecvUntilCrLfTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }
    void send(const char* text) { ASSERT_GT(write(fds_[1], text, std::strlen(text)), 0); }
    int fds_[2] = {-1, -1};
};

TEST_F(RecvUntilCrLfTest, ReplyInTwoPiecesEndsAtCrLf) {
    send("+OK\r");
    std::thread later([this] {
        usleep(50 * 1000);
        send("\n");
    });
    std::string text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 5), 1);
    later.join();
    EXPECT_EQ(text, "+OK\r\n");
}

TEST_F(RecvUntilCrLfTest, LoneCrKeepsReading) {
    send("+OK\r");
    std::thread later([this] {
        usleep(50 * 1000);
        send("x\r\n");
    });
    std::string text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 5), 1);
    later.join();
    EXPECT_EQ(text, "+OK\rx\r\n");
}

TEST_F(RecvUntilCrLfTest, PeerClosingEndsWithWhatArrived) {
    send("+O");
    ASSERT_EQ(write(fds_[1], "\0K", 2), 2);  // NUL bytes are left out
    close(fds_[1]);
    fds_[1] = -1;
    std::string text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 5), 0);
    EXPECT_EQ(text, "+OK");
}

TEST_F(RecvUntilCrLfTest, WorksOnADescriptorAbove1024) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 1200)
        GTEST_SKIP() << "the hard limit of open files is below 1200";
    rlimit raised = limit;
    raised.rlim_cur = 1200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    int high = fcntl(fds_[0], F_DUPFD, 1100);
    ASSERT_GE(high, 1100);
    send("+OK done\r\n");
    std::string text;
    EXPECT_EQ(recvUntilCrLf(high, text, 5), 1);
    EXPECT_EQ(text, "+OK done\r\n");
    close(high);
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(RecvUntilCrLfTest, SilentPeerTimesOut) {
    std::string text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 1), 0);
    EXPECT_TRUE(text.empty());
}

// Bytes without a line end stop being gathered a little past the cap (the
// last piece read): the read fails instead of growing without bound.
TEST_F(RecvUntilCrLfTest, EndlessLineFailsPastTheCap) {
    std::thread writer([this] {
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t sent = 0; sent < 2 * kMaxLineBytes; sent += chunk.size())
            if (::send(fds_[1], chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                break;
        shutdown(fds_[1], SHUT_WR);
    });
    std::string text;
    EXPECT_EQ(recvUntilCrLf(fds_[0], text, 5), 0);
    EXPECT_GT(text.size(), kMaxLineBytes);
    EXPECT_LE(text.size(), kMaxLineBytes + 1024);
    shutdown(fds_[0], SHUT_RD);  // the writer's last pieces find no reader
    writer.join();
}

}  // namespace

}  // namespace crlf_reader_test
