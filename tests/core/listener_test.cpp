// Listening sockets, the first look at a new connection and the mail port's
// peer check.

#include "server/core/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "server/core/base/locks.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/password_guard.h"
#include "server/core/settings/front_end_settings.h"
#include "server/core/settings/host_settings.h"
#include "server/core/waiting_connections.h"
#include "tests/support/descriptors_used_up.h"

namespace listener_test {

namespace {

sockaddr_in peerAt(const char* address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    inet_pton(AF_INET, address, &peer.sin_addr);
    return peer;
}

// The packet framing: a little-endian length, then the payload.
std::string framed(const std::string& payload) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    return bytes + payload;
}

// What the listener sees of a connection just accepted decides whether it
// goes to a worker at once (its greeting and password are in: a worker
// reading them cannot be kept waiting) or waits in the set; every one gets
// the read time-out, and the look takes nothing from the stream.
TEST(FirstLook, TellsWhetherGreetingAndPasswordAreInAndSetsTheReadTimeOut) {
    using Arrival = CWaitingConnections::Arrival;
    struct Case {
        const char* name;
        std::string sent;
        bool peerCloses;
        Arrival expected;
    };
    const std::string head = framed("__PWD") + framed("pw");
    const std::string longPassword = framed("__pwd") + framed(std::string(300, 'p'));
    const Case cases[] = {
        {"silent", "", false, Arrival::Nothing},
        {"greeting and password", head, false, Arrival::Something},
        {"greeting and password, then closed", head, true, Arrival::Something},
        {"monitor greeting and password", framed("__mon") + framed(""), false, Arrival::Something},
        {"a password longer than one look", longPassword, false, Arrival::Something},
        {"first bytes of a length", "ab", false, Arrival::Nothing},
        {"part of the greeting", head.substr(0, 7), false, Arrival::Nothing},
        {"greeting alone", framed("__PWD"), false, Arrival::Nothing},
        {"greeting and part of the password", head.substr(0, 14), false, Arrival::Nothing},
        {"part of a long password", longPassword.substr(0, 280), false, Arrival::Nothing},
        {"part, then closed", head.substr(0, 7), true, Arrival::Nothing},
        // The worker reads a greeting as far as its first NUL: these ask for
        // a password too.
        {"greeting with a NUL after it", framed(std::string("__PWD\0", 6)), false,
         Arrival::Nothing},
        {"monitor greeting with NULs and more after it",
         framed(std::string("__MoN\0\0x", 8)), false, Arrival::Nothing},
        {"greeting with a NUL, and password", framed(std::string("__pwd\0", 6)) + framed("pw"),
         false, Arrival::Something},
        {"greeting padded past one look", framed("__PWD" + std::string(400, '\0')), false,
         Arrival::Nothing},
        {"greeting padded past one look, and password",
         framed("__PWD" + std::string(400, '\0')) + framed("pw"), false, Arrival::Something},
        {"closed without a word", "", true, Arrival::Closed},
        // The worker refuses these as soon as it reads them.
        {"another first packet", framed("hello"), false, Arrival::Something},
        {"a length over the cap", std::string("\xff\xff\xff\x7f__P", 7), false,
         Arrival::Something},
        {"a password length over the cap", framed("__PWD") + std::string("\0\0\0\x01", 4),
         false, Arrival::Something},
    };
    CWaitingConnections waiting;
    ASSERT_TRUE(waiting.open(7, 16));
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // In two writes: the look sees across them.
        size_t half = c.sent.size() / 2;
        ASSERT_EQ(write(pair[1], c.sent.data(), half), static_cast<ssize_t>(half));
        ASSERT_EQ(write(pair[1], c.sent.data() + half, c.sent.size() - half),
                  static_cast<ssize_t>(c.sent.size() - half));
        if (c.peerCloses)
            close(pair[1]);
        EXPECT_EQ(waiting.firstLook(pair[0]), c.expected) << c.name;
        timeval limit{};
        socklen_t length = sizeof limit;
        ASSERT_EQ(getsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
        EXPECT_EQ(limit.tv_sec, 7) << c.name;
        std::string bytes(c.sent.size() + 1, '\0');
        EXPECT_EQ(recv(pair[0], &bytes[0], bytes.size(), MSG_DONTWAIT),
                  c.sent.empty() ? (c.peerCloses ? 0 : -1) : static_cast<ssize_t>(c.sent.size()))
            << c.name;
        bytes.resize(c.sent.size());
        EXPECT_EQ(bytes, c.sent) << c.name;
        close(pair[0]);
        if (!c.peerCloses)
            close(pair[1]);
    }
    waiting.closeAll();
}

// A front end that writes its greeting and its password apart: the worker
// that accepted the connection, waiting for its first bytes, waits for the
// password too (within its wait), instead of leaving the connection to the
// listener's set as soon as the greeting is in.
TEST(FirstLook, WaitsForAPasswordWrittenApartFromTheGreeting) {
    CWaitingConnections waiting;
    ASSERT_TRUE(waiting.open(7, 16));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string greeting = framed("__PWD");
    const std::string password = framed("pw");
    ASSERT_EQ(write(pair[1], greeting.data(), greeting.size()),
              static_cast<ssize_t>(greeting.size()));
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(write(pair[1], password.data(), password.size()),
                  static_cast<ssize_t>(password.size()));
    });
    EXPECT_EQ(waiting.firstLook(pair[0], 1000), CWaitingConnections::Arrival::Something);
    writer.join();
    // Without the password within the wait: left to the set.
    int alone[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, alone), 0);
    ASSERT_EQ(write(alone[1], greeting.data(), greeting.size()),
              static_cast<ssize_t>(greeting.size()));
    EXPECT_EQ(waiting.firstLook(alone[0], 20), CWaitingConnections::Arrival::Nothing);
    for (int fd : {pair[0], pair[1], alone[0], alone[1]})
        close(fd);
    waiting.closeAll();
}

// A connection that sends its greeting and password a few bytes at a time
// stays in the set, reported to nobody, until the last byte is in; each
// byte puts off its time-out, so a slow but steady sender is served, and
// one that stops within them is closed when its time is up, or at once when
// its peer hangs up. The set does not spin on the bytes already there.
TEST(WaitingSet, ConnectionGoesToAWorkerOnlyOnceItsGreetingAndPasswordAreWhole) {
    CWaitingConnections waiting;
    ASSERT_TRUE(waiting.open(1, 8));
    const std::string head = framed("__PWD") + framed("pw");
    int steady[2], stopped[2], hungUp[2];
    for (int* pair : {steady, stopped, hungUp}) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_EQ(write(pair[1], head.data(), 3), 3);
        ASSERT_EQ(waiting.firstLook(pair[0]), CWaitingConnections::Arrival::Nothing);
        waiting.admit(pair[0]);
    }
    close(hungUp[1]);
    // 150 ms a byte: longer in all than the time-out of one second.
    std::thread sender([&] {
        for (size_t sent = 3; sent < head.size(); ++sent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (send(steady[1], head.data() + sent, 1, MSG_NOSIGNAL) != 1)
                return;
        }
    });
    CWaitingConnections::Ready ready;
    int waits = 0;
    bool hungUpClosed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ready.connections.empty() && std::chrono::steady_clock::now() < deadline) {
        waiting.wait(&ready);
        ++waits;
        hungUpClosed = hungUpClosed || waiting.waitingCount() <= 2;
    }
    sender.join();
    EXPECT_TRUE(hungUpClosed);
    // Reported once its last byte is in, and then not again.
    ASSERT_EQ(ready.connections.size(), 1u);
    EXPECT_EQ(ready.connections[0], steady[0]);
    // The stopped one was closed for its silence meanwhile.
    EXPECT_EQ(waiting.waitingCount(), 0u);
    EXPECT_EQ(waiting.takeClosedCounts().silent, 1u);
    // A wait for each byte and for the time-outs: one woken again and again
    // for the bytes already seen would have made thousands of rounds.
    EXPECT_LT(waits, 100);
    std::string bytes(head.size(), '\0');
    EXPECT_EQ(recv(steady[0], &bytes[0], bytes.size(), MSG_DONTWAIT),
              static_cast<ssize_t>(head.size()));
    close(steady[0]);
    close(steady[1]);
    close(stopped[1]);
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

// A connection told to await an answer for its peer (five of the peer's
// passwords in flight) whose answer comes before it awaits, as when a
// worker answers between the guard's word and the connection's entry in
// the set: the answer's notice found nothing awaiting, yet the connection
// goes on at the next wait, not a second later, when it would ask again.
TEST(WaitingSet, AnAnswerGivenBeforeAConnectionAwaitsIsNotMissed) {
    using Clock = CPasswordGuard::Clock;
    static CWaitingConnections* noticed = nullptr;
    CWaitingConnections waiting;
    ASSERT_TRUE(waiting.open(5, 16));
    noticed = &waiting;
    CPasswordGuard& guard = passwordGuard();
    guard.reset();
    guard.setAnswerNotice([] { noticed->noticeAnswer(); });
    const std::string peer = "uid 4242";
    Clock::time_point now = Clock::now();
    for (int socket = 9001; socket <= 9005; ++socket)
        ASSERT_EQ(guard.answerTurn(peer, socket, false, now).answer, CPasswordGuard::Answer::Now);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    CPasswordGuard::Turn turn = guard.answerTurn(peer, pair[0], false, now);
    ASSERT_EQ(turn.answer, CPasswordGuard::Answer::At);
    guard.answered(9001);  // a right password, on another connection
    waiting.awaitAnswer(pair[0], peer, turn.turn, turn.answers);
    CWaitingConnections::Ready ready;
    Clock::time_point start = Clock::now();
    while (ready.connections.empty() && Clock::now() - start < std::chrono::seconds(3))
        waiting.wait(&ready);
    ASSERT_EQ(ready.connections.size(), 1u);
    EXPECT_EQ(ready.connections[0], pair[0]);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    guard.setAnswerNotice(nullptr);
    guard.reset();
    close(pair[0]);
    close(pair[1]);
    waiting.closeAll();
}

// A log in a folder of the test's own, at the error level, while it lives.
class LogFolder {
public:
    LogFolder() {
        char pattern[] = "/tmp/zarv-listener-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            dir_ = pattern;
        setLogFilePath(dir_ + "/zarvel.log");
        setLogLevel(3);
    }
    ~LogFolder() {
        setLogLevel(0);
        setLogFilePath("");
        unlink((dir_ + "/zarvel.log").c_str());
        rmdir(dir_.c_str());
    }
    std::string text() const {
        std::ifstream file(dir_ + "/zarvel.log");
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

private:
    std::string dir_;
};

// A connection to the mail port that comes while the process has no
// descriptor to spare: the accept fails; the thread says so in the log and
// tries again after a pause instead of at once (which took a core), and
// takes the connection once a descriptor is free.
TEST(MailPort, AcceptThatFailsForWantOfDescriptorsIsLoggedAndTriedAgainWithoutSpinning) {
    if (zarvtest::sanitizerNeedsDescriptors())
        GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors of its own";
    ASSERT_TRUE(createProcessLocks());
    LogFolder log;
    // A port nobody holds.
    sockaddr_in address = peerAt("127.0.0.1");
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    frontEndSettings.ZarvMailPort = ntohs(address.sin_port);
    ASSERT_TRUE(openMailPortListener());
    const int listening = mailPortSocket;
    ASSERT_NE(startDetachedThread(mailPortThread, nullptr), pthread_t());
    // With no mail server wired in this test, a connection is closed
    // unread: once the first is, the thread runs and accepts.
    auto takenAndClosed = [](int client) {
        pollfd entry{client, POLLIN, 0};
        char byte;
        return poll(&entry, 1, 10 * 1000) == 1 && recv(client, &byte, 1, 0) == 0;
    };
    int first = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(takenAndClosed(first));
    close(first);
    int late = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(late, 0);
    const double cpuBefore = zarvtest::processCpuSeconds();
    {
        zarvtest::DescriptorsUsedUp used;
        ASSERT_EQ(connect(late, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        usleep(500 * 1000);  // the thread meets the shortage meanwhile
    }
    // A thread that tried again at once would have taken about half a second.
    EXPECT_LT(zarvtest::processCpuSeconds() - cpuBefore, 0.25);
    // Taken once a descriptor was free.
    EXPECT_TRUE(takenAndClosed(late));
    close(late);
    EXPECT_NE(log.text().find("Error: Can't accept a connection on the mail port: Too many open files"),
              std::string::npos)
        << log.text();
    // The listening socket shut down ends the thread.
    shutdown(listening, SHUT_RDWR);
    usleep(100 * 1000);
    close(listening);
    mailPortSocket = -1;
    frontEndSettings.ZarvMailPort = 6028;
}

// The front-end listener (and an idle worker, which accepts the same way)
// short of descriptors makes room by closing the connection that has waited
// longest; with none waiting it says so in the log and pauses instead of
// being woken again at once for the same connection.
TEST(FrontEndAccept, FailureForWantOfDescriptorsIsLogged) {
    if (zarvtest::sanitizerNeedsDescriptors())
        GTEST_SKIP() << "the undefined-behaviour sanitizer needs descriptors of its own";
    LogFolder log;
    char pattern[] = "/tmp/zarv-frontend-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/client.sock";
    int listening = -1;
    ASSERT_TRUE(openUnixListener(path.c_str(), &listening, 16, 0700));
    fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
    frontEndAcceptFailures();  // made at the listener's start, as the listener does
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    {
        zarvtest::DescriptorsUsedUp used;
        ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(acceptReadyConnection(listening), -1);
    }
    EXPECT_NE(log.text().find("Error: Can't accept a connection on the front-end sockets: Too many "
                              "open files"),
              std::string::npos)
        << log.text();
    close(client);
    close(listening);
    unlink(path.c_str());
    rmdir(pattern);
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
