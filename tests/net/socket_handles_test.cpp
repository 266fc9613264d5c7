// The handle list of the socket tags and the NUL joining of received data.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "server/runtime/socket_handles.h"
#include "server/executors/socket_exec.h"

namespace socket_handles_test {

namespace {

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(SocketHandles, OnlyListedDescriptorsAreLentAndClosedOnce) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Not listed: nothing is lent, nothing is taken off.
    EXPECT_EQ(isSocketHandle(pair[0]), 0);
    EXPECT_EQ(borrowSocketHandle(pair[0]), -1);
    EXPECT_EQ(unregisterSocketHandle(pair[0]), 0);
    EXPECT_EQ(borrowSocketHandle(-1), -1);

    registerSocketHandle(pair[0]);
    EXPECT_EQ(isSocketHandle(pair[0]), 1);
    int lent = borrowSocketHandle(pair[0]);
    ASSERT_GE(lent, 0);
    EXPECT_NE(lent, pair[0]);
    EXPECT_EQ(fcntl(lent, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // Closed by another request while lent: the loan still reaches the
    // peer, and the number is off the list before it is closed.
    EXPECT_EQ(unregisterSocketHandle(pair[0]), 1);
    EXPECT_EQ(unregisterSocketHandle(pair[0]), 0);
    close(pair[0]);
    EXPECT_EQ(write(lent, "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(read(pair[1], &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    close(lent);
    EXPECT_TRUE(isOpen(pair[1]));
    close(pair[1]);
}

TEST(SocketHandles, JoinNulSeparated) {
    const struct {
        std::string bytes;
        const char* separator;
        const char* joined;
    } cases[] = {
        {std::string("a\0b", 3), "|", "a|b"},
        {std::string("\0\0", 2), "|", "||"},
        {std::string("\0a\0", 3), "<>", "<>a<>"},
        {std::string("a\0b\0", 4), "", "ab"},
        {"plain", "|", "plain"},
        {"", "|", ""},
    };
    for (const auto& c : cases) {
        vxstring out("stale");
        joinNulSeparated(nullptr, c.bytes.data(), static_cast<int>(c.bytes.size()), c.separator,
                         out);
        EXPECT_STREQ(static_cast<const char*>(out), c.joined) << c.separator;
    }
    // Only the first `length` bytes count.
    vxstring out;
    joinNulSeparated(nullptr, "ab\0cd", 3, "-", out);
    EXPECT_STREQ(static_cast<const char*>(out), "ab-");
}

}  // namespace

}  // namespace socket_handles_test
