// Listening sockets, the first look at a new connection and the mail port's
// peer check.

#include "server/core/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/core/base/process_locks.h"
#include "server/core/settings/host_settings.h"
#include "server/core/waiting_connections.h"

namespace listener_test {

namespace {

sockaddr_in peerAt(const char* address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    inet_pton(AF_INET, address, &peer.sin_addr);
    return peer;
}

// What the listener sees of a connection just accepted decides whether it
// goes to a worker at once or waits in the set; every one gets the read
// time-out, and the look takes nothing from the stream.
TEST(FirstLook, TellsWhatTheConnectionHasSentAndSetsTheReadTimeOut) {
    using Arrival = CWaitingConnections::Arrival;
    struct Case {
        const char* name;
        const char* sent;  // null: nothing
        bool peerCloses;
        Arrival expected;
    };
    const Case cases[] = {
        {"silent", nullptr, false, Arrival::Nothing},
        {"first bytes there", "ab", false, Arrival::Something},
        {"closed without a word", nullptr, true, Arrival::Closed},
        {"sent, then closed", "ab", true, Arrival::Something},
    };
    CWaitingConnections waiting;
    ASSERT_TRUE(waiting.open(7, 16));
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        if (c.sent != nullptr) {
            ASSERT_EQ(write(pair[1], c.sent, 2), 2);
        }
        if (c.peerCloses)
            close(pair[1]);
        EXPECT_EQ(waiting.firstLook(pair[0]), c.expected) << c.name;
        timeval limit{};
        socklen_t length = sizeof limit;
        ASSERT_EQ(getsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
        EXPECT_EQ(limit.tv_sec, 7) << c.name;
        if (c.sent != nullptr) {
            char bytes[2] = {};
            EXPECT_EQ(read(pair[0], bytes, 2), 2) << c.name;
            EXPECT_EQ(std::string(bytes, 2), c.sent) << c.name;
        }
        close(pair[0]);
        if (!c.peerCloses)
            close(pair[1]);
    }
    waiting.closeAll();
}

// What the set closes unserved is counted by cause: room made when the set
// is full, or silence (a connection held for its turn included, once its
// turn has come and its time-out has run).
TEST(WaitingSet, ClosesAreCountedByCause) {
    CWaitingConnections waiting;
    ASSERT_TRUE(waiting.open(1, 3));
    auto pairOf = [](int* ends) {
        return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
    };
    int held[2], silent[3][2];
    ASSERT_TRUE(pairOf(held));
    waiting.admit(held[0], CWaitingConnections::Clock::now() + std::chrono::milliseconds(100));
    // Three silent connections in a set for three: the oldest makes room.
    for (auto& pair : silent) {
        ASSERT_TRUE(pairOf(pair));
        waiting.admit(pair[0]);
    }
    CWaitingConnections::ClosedCounts counts = waiting.takeClosedCounts();
    EXPECT_EQ(counts.forRoom, 1u);
    EXPECT_EQ(counts.silent, 0u);

    CWaitingConnections::Ready ready;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waiting.waitingCount() > 0 && std::chrono::steady_clock::now() < deadline) {
        waiting.wait(&ready);
        EXPECT_TRUE(ready.connections.empty());
    }
    counts = waiting.takeClosedCounts();
    EXPECT_EQ(counts.silent, 3u);
    EXPECT_EQ(counts.forRoom, 0u);
    close(held[1]);
    for (auto& pair : silent)
        close(pair[1]);
    waiting.closeAll();
}

TEST(MailPeer, OnlyThisMachineMayQueueMail) {
    struct Case {
        const char* serverAddress;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"", "127.0.0.1", true},         {"", "127.1.2.3", true},
        {"", "10.0.0.5", false},         {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.6", false}, {"10.0.0.5", "0.0.0.0", false},
    };
    std::string saved = hostSettings.serverAddress;
    for (const Case& c : cases) {
        hostSettings.serverAddress = c.serverAddress;
        EXPECT_EQ(isMailPeerAllowed(peerAt(c.peer)), c.allowed) << c.serverAddress << " " << c.peer;
    }
    hostSettings.serverAddress = saved;
}

TEST(Listeners, UnixListenerIsOpenToEveryUserAndCloseOnExec) {
    ASSERT_TRUE(createProcessLocks());
    std::string path = "/tmp/zarv-listen-" + std::to_string(getpid()) + ".sock";
    int sock = -1;
    ASSERT_TRUE(openUnixListener(path.c_str(), &sock, 4, 0777));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    EXPECT_TRUE(fcntl(sock, F_GETFD) & FD_CLOEXEC);
    close(sock);
    unlink(path.c_str());

    EXPECT_FALSE(openUnixListener("/no/such/folder/x.sock", &sock, 4, 0777));
    EXPECT_EQ(sock, -1);
}

TEST(Listeners, TcpListenerRefusesATakenPort) {
    ASSERT_TRUE(createProcessLocks());
    int first = -1;
    // An ephemeral port: bound once, then asked for again.
    ASSERT_TRUE(openTcpListener(&first, 0, 4));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(first, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_TRUE(fcntl(first, F_GETFD) & FD_CLOEXEC);
    int second = -1;
    EXPECT_FALSE(openTcpListener(&second, ntohs(bound.sin_port), 4));
    close(first);
}

}  // namespace

}  // namespace listener_test
