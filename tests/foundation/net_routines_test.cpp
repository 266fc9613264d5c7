// Socket and name routines over loopback: receives that stop at a pause, at
// a count or at the time-out, sends with waits, descriptors beyond the old
// select limit, base64 and the word finder behind the domain lookup.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/vxstring.h"
#include "server/core/net_routines.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/socket_settings.h"
#include "tests/support/test_paths.h"

namespace net_routines_test {

namespace {

// Creates the process locks once, before any test runs.
class LocksEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(createProcessLocks()); }
};
// The registration runs during static initialization; Google Test takes ownership of the
// environment object.
const auto* const kLocks = ::testing::AddGlobalTestEnvironment(new LocksEnvironment);

// Test data is read from the source tree, so results do not depend on the folder the tests run in.
std::string dataFile(const char* name) {
    return zarvtest::sourceDir() + "/tests/foundation/data" + "/" + name;
}

// Counts the entries of /proc/self/fd, including "." and ".." and the descriptor opendir itself
// holds; that extra amount is the same on every call, so only differences between two counts are
// compared. Returns -1 when /proc is not available.
int openDescriptorCount() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    while (readdir(dir) != nullptr)
        ++count;
    closedir(dir);
    return count;
}

bool isCloseOnExec(int fd) {
    // F_GETFD fails on a bad descriptor, and that case counts as not close-on-exec.
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// A TCP listener on 127.0.0.1 with an ephemeral port.
class Listener {
public:
    // The zeroed address has port 0, so bind picks an ephemeral port, which getsockname reads
    // back; if any step fails, port_ stays 0.
    explicit Listener(int backlog = 8) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            listen(fd_, backlog) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~Listener() {
        if (fd_ >= 0)
            close(fd_);
    }
    int port() const { return port_; }
    // The accepted socket is opened close-on-exec as well.
    int acceptOne() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback connection: `client` made by sockConnectTcp, `peer` accepted.
struct Connection {
    Listener listener;
    int client = -1;
    int peer = -1;
    Connection() {
        // If the connect fails, peer stays -1 and ok() is false.
        if (sockConnectTcp("127.0.0.1", listener.port(), &client))
            peer = listener.acceptOne();
    }
    ~Connection() {
        closePeer();
        if (client >= 0)
            close(client);
    }
    void closePeer() {
        if (peer >= 0)
            close(peer);
        // Set to -1 so that the destructor does not close the same number a second time.
        peer = -1;
    }
    bool ok() const { return client >= 0 && peer >= 0; }
};

void sendAll(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; an
    // ASSERT failure here returns only from this helper.
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

std::string receivedNow(int fd) {
    std::string got;
    char piece[4096];
    ssize_t n;
    // MSG_DONTWAIT takes only what has already arrived, stopping at the first read that would
    // block or at the peer's close.
    while ((n = recv(fd, piece, sizeof piece, MSG_DONTWAIT)) > 0)
        got.append(piece, static_cast<size_t>(n));
    return got;
}

std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31) ^ (i >> 8));
    return bytes;
}

// ---------------------------------------------------------------------------
// Connecting

TEST(SockConnectTcp, ConnectsByAddressAndByNameWithCloseOnExec) {
    Listener listener;
    // Both a dotted address and a name that needs resolving must connect.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        int sock = -1;
        ASSERT_TRUE(sockConnectTcp(host, listener.port(), &sock)) << host;
        EXPECT_TRUE(isCloseOnExec(sock)) << host;
        int peer = listener.acceptOne();
        EXPECT_GE(peer, 0);
        close(peer);
        // sockClose returns 1 when it has closed the socket.
        EXPECT_EQ(sockClose(&sock), 1);
    }
}

TEST(SockConnectTcp, FailureLeavesNoSocketOpen) {
    int freePort;
    {
        Listener closedAgain;
        // The port is taken from a listener that has already closed.
        freePort = closedAgain.port();
    }
    struct Case {
        const char* host;
        int port;
        int connectTimeout;
    };
    // -1 and 70000 lie outside the 0 to 65535 port range.
    const Case cases[] = {
        {"127.0.0.1", freePort, kConnectNoTimeout},  // nobody listens
        {"127.0.0.1", freePort, 2},
        {"127.0.0.1", -1, kConnectNoTimeout},
        {"127.0.0.1", 70000, kConnectNoTimeout},
    };
    for (const Case& c : cases) {
        int before = openDescriptorCount();
        // 77 is a marker: a failed connect must leave the holder unchanged.
        int sock = 77;
        EXPECT_FALSE(sockConnectTcp(c.host, c.port, &sock, c.connectTimeout)) << c.port;
        EXPECT_EQ(sock, 77) << "the holder is left as it was";
        EXPECT_EQ(openDescriptorCount(), before) << c.port;
    }
}

TEST(SockConnectTcp, ConnectTimeoutStillConnectsAndLeavesSocketBlocking) {
    Listener listener;
    int sock = -1;
    ASSERT_TRUE(sockConnectTcp("127.0.0.1", listener.port(), &sock, 5));
    // After a bounded connect, the socket must be in blocking mode with close-on-exec set.
    EXPECT_EQ(fcntl(sock, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(isCloseOnExec(sock));
    close(sock);
}

// A listener whose accept queue is full answers no further handshake, so a
// bounded connect must give up instead of hanging.
TEST(SockConnectTcp, ConnectTimeoutBoundsAnUnansweredConnect) {
    // Even with backlog 0 a few connects can be queued, so up to four tries are made; each success
    // is kept open to fill the queue, until one attempt gives up at its one-second bound.
    Listener listener(0);
    std::vector<int> queued;
    bool gaveUp = false;
    for (int attempt = 0; attempt < 4 && !gaveUp; ++attempt) {
        int before = openDescriptorCount();
        int sock = -1;
        if (sockConnectTcp("127.0.0.1", listener.port(), &sock, 1)) {
            queued.push_back(sock);  // still room in the queue: fill it
        } else {
            gaveUp = true;
            // The attempt that gave up left no descriptor open.
            EXPECT_EQ(openDescriptorCount(), before);
        }
    }
    EXPECT_TRUE(gaveUp);
    for (int fd : queued)
        close(fd);
}

// ---------------------------------------------------------------------------
// Receiving until the peer pauses

TEST(SockRecvAll, BurstIsReadWhole) {
    Connection c;
    ASSERT_TRUE(c.ok());
    const std::string burst = patterned(10000);
    sendAll(c.peer, burst);  // the peer then waits, holding the connection open
    char* buffer = nullptr;
    int length = -1;
    int timedOut = -1;
    // Waits up to 5 seconds; the data arrived, so timedOut is 0.
    ASSERT_TRUE(sockRecvAll(&c.client, &buffer, 5, &length, &timedOut));
    EXPECT_EQ(timedOut, 0);
    ASSERT_EQ(length, 10000);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(length)), burst);
    free(buffer);
}

TEST(SockRecvAll, SilenceGivesNothingAndTheFlag) {
    Connection c;
    ASSERT_TRUE(c.ok());
    // A non-null marker shows that the call itself sets buffer to nullptr when nothing came.
    char* buffer = reinterpret_cast<char*>(1);
    int length = -1;
    int timedOut = 0;
    ASSERT_TRUE(sockRecvAll(&c.client, &buffer, 1, &length, &timedOut));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(buffer, nullptr);

    char* text = nullptr;
    // The text form still hands back an allocated empty string, which the caller frees.
    ASSERT_TRUE(sockRecvAllText(&c.client, &text, 1, &length, &timedOut));
    EXPECT_EQ(timedOut, 1);
    ASSERT_NE(text, nullptr) << "a text receive always gives a text";
    EXPECT_STREQ(text, "");
    free(text);
}

TEST(SockRecvAll, PeerCloseEndsTheReceive) {
    Connection c;
    ASSERT_TRUE(c.ok());
    sendAll(c.peer, "abc");
    // The peer closes after sending, so the receive ends at the close rather than waiting 5
    // seconds, and timedOut stays 0.
    c.closePeer();
    char* text = nullptr;
    int length = -1;
    int timedOut = -1;
    ASSERT_TRUE(sockRecvAllText(&c.client, &text, 5, &length, &timedOut));
    EXPECT_EQ(length, 3);
    EXPECT_EQ(timedOut, 0);
    EXPECT_STREQ(text, "abc");
    free(text);
}

TEST(SockRecvAll, TextHoldsEveryPieceTerminated) {
    Connection c;
    ASSERT_TRUE(c.ok());
    // 3 × 4096 + 17 = 12305 bytes; strlen equal to that shows a terminator after the last piece
    // and no zero byte before it.
    const std::string many(3 * 4096 + 17, 'k');  // several 4096-byte pieces
    sendAll(c.peer, many);
    c.closePeer();
    char* text = nullptr;
    int length = 0;
    int timedOut = 0;
    ASSERT_TRUE(sockRecvAllText(&c.client, &text, 5, &length, &timedOut));
    ASSERT_EQ(length, static_cast<int>(many.size()));
    EXPECT_EQ(strlen(text), many.size());
    free(text);
}

TEST(SockRecvAll, BadDescriptorIsAnError) {
    // -1 and 1 << 20 (1048576) are not open descriptors.
    for (int bad : {-1, 1 << 20}) {
        char* buffer = nullptr;
        int length = 0;
        int timedOut = 0;
        EXPECT_FALSE(sockRecvAll(&bad, &buffer, 1, &length, &timedOut)) << bad;
        EXPECT_EQ(buffer, nullptr);
    }
}

// ---------------------------------------------------------------------------
// Receiving a count

TEST(SockRecvExact, PeerClosingEarlyGivesWhatCame) {
    Connection c;
    ASSERT_TRUE(c.ok());
    sendAll(c.peer, patterned(40));
    c.closePeer();
    char buffer[100];
    int received = -1;
    int timedOut = -1;
    // Asked for 100 bytes and got 40 before the close: still a success, with the count showing how
    // much came.
    ASSERT_TRUE(sockRecvExact(&c.client, buffer, 100, 5, &received, &timedOut));
    EXPECT_EQ(received, 40);
    EXPECT_EQ(timedOut, 0);
    EXPECT_EQ(std::string(buffer, 40), patterned(40));
}

TEST(SockRecvExact, StopsAtTheCountAndLeavesTheRest) {
    Connection c;
    ASSERT_TRUE(c.ok());
    sendAll(c.peer, "0123456789");
    char buffer[4];
    int received = 0;
    int timedOut = 0;
    ASSERT_TRUE(sockRecvExact(&c.client, buffer, 4, 5, &received, &timedOut));
    EXPECT_EQ(received, 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The bytes past the count stay in the socket for the next read.
    EXPECT_EQ(receivedNow(c.client), "456789");
}

TEST(SockRecvExactText, PiecesAreJoinedAsText) {
    Connection c;
    ASSERT_TRUE(c.ok());
    char buffer[16];
    int received = 0;
    int timedOut = 0;
    bool ok = false;
    // The reader waits before either send, so the 10-byte and 5-byte pieces arrive separately; 15
    // plus the terminator fit the 16-byte buffer.
    std::thread reader(
        [&] { ok = sockRecvExactText(&c.client, buffer, 15, 5, &received, &timedOut); });
    sendAll(c.peer, "0123456789");
    sendAll(c.peer, "abcde");
    reader.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(received, 15);
    EXPECT_STREQ(buffer, "0123456789abcde");
}

TEST(SockRecvExact, SilenceSetsTheFlag) {
    Connection c;
    ASSERT_TRUE(c.ok());
    char buffer[11];
    int received = -1;
    int timedOut = 0;
    // Up to 10 characters into an 11-byte buffer; on timeout the text is terminated empty.
    ASSERT_TRUE(sockRecvExactText(&c.client, buffer, 10, 1, &received, &timedOut));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(timedOut, 1);
    EXPECT_STREQ(buffer, "");
}

TEST(SockRecvExact, NothingAskedIsNothingReceived) {
    Connection c;
    ASSERT_TRUE(c.ok());
    sendAll(c.peer, "x");
    char buffer[1] = {'?'};
    int received = -1;
    int timedOut = -1;
    // A count of 0 reads nothing, yet the text form still writes the terminator at buffer[0].
    EXPECT_TRUE(sockRecvExactText(&c.client, buffer, 0, 1, &received, &timedOut));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(buffer[0], '\0');
    // A negative count also reads nothing, and the "x" is still waiting on the socket.
    EXPECT_TRUE(sockRecvExact(&c.client, buffer, -5, 1, &received, &timedOut));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(receivedNow(c.client), "x");
}

// A wait of 0 seconds means [Admin] SocketTimeout, not "do not wait".
TEST(SockRecvExact, ZeroTimeoutMeansTheConfiguredOne) {
    Connection c;
    ASSERT_TRUE(c.ok());
    // socketSettings is global, so the old value is put back after the receive.
    const int saved = socketSettings.SocketTimeout;
    socketSettings.SocketTimeout = 3;
    std::thread late([&] {
        // Sent once the reader is about to wait: a wait of no time would
        // mostly find nothing yet.
        char one;
        // The peer waits for the "g" that the client sends just before starting the receive.
        recv(c.peer, &one, 1, 0);
        sendAll(c.peer, "late");
    });
    char buffer[5];
    int received = 0;
    int timedOut = 0;
    sendAll(c.client, "g");
    ASSERT_TRUE(sockRecvExactText(&c.client, buffer, 4, 0, &received, &timedOut));
    late.join();
    socketSettings.SocketTimeout = saved;
    EXPECT_EQ(timedOut, 0);
    EXPECT_STREQ(buffer, "late");
}

// ---------------------------------------------------------------------------
// Sending

TEST(SockSend, TextAndBytesArriveWhole) {
    Connection c;
    ASSERT_TRUE(c.ok());
    // An empty text still counts as a successful send.
    EXPECT_TRUE(sockSendText(&c.client, "", 5));
    EXPECT_EQ(receivedNow(c.peer), "") << "an empty text sends no byte";
    EXPECT_TRUE(sockSendText(&c.client, "hello", 5));
    const std::string binary("a\0b\0c", 5);
    EXPECT_TRUE(sockSendBytes(&c.client, binary.data(), 5, 5));
    char got[10];
    int received = 0;
    int timedOut = 0;
    // 5 text bytes and 5 binary bytes: exactly 10 arrive, embedded zeros included.
    ASSERT_TRUE(sockRecvExact(&c.peer, got, 10, 5, &received, &timedOut));
    EXPECT_EQ(std::string(got, static_cast<size_t>(received)), "hello" + binary);
}

TEST(SockSend, LargeSendGoesThroughTheSmallSendBuffer) {
    Connection c;
    ASSERT_TRUE(c.ok());
    const std::string big = patterned(1 << 20);
    std::string got;
    // A 1 MiB send cannot fit in the socket buffers, so the reader drains them at the same time.
    std::thread reader([&] {
        char piece[65536];
        ssize_t n;
        while (got.size() < big.size() && (n = recv(c.peer, piece, sizeof piece, 0)) > 0) {
            got.append(piece, static_cast<size_t>(n));
        }
    });
    EXPECT_TRUE(sockSendBytes(&c.client, big.data(), static_cast<int>(big.size()), 5));
    reader.join();
    EXPECT_TRUE(got == big);
}

TEST(SockSend, VanishedPeerFailsWithoutSignal) {
    Connection c;
    ASSERT_TRUE(c.ok());
    c.closePeer();
    const std::string big = patterned(1 << 20);
    bool ok = true;
    // The first sends may only fill buffers, so up to 8 are tried until one fails; SIGPIPE's
    // default action would end the test process, so reaching the expectation shows none was
    // raised.
    for (int i = 0; i < 8 && ok; ++i)
        ok = sockSendBytes(&c.client, big.data(), static_cast<int>(big.size()), 2);
    EXPECT_FALSE(ok);
}

TEST(SockSend, PeerThatNeverReadsTimesOut) {
    Connection c;
    ASSERT_TRUE(c.ok());
    const std::string big = patterned(8 << 20);
    bool ok = true;
    // The buffers of both sides fill up; then the wait for writability ends.
    for (int i = 0; i < 16 && ok; ++i)
        ok = sockSendBytes(&c.client, big.data(), static_cast<int>(big.size()), 1);
    EXPECT_FALSE(ok);
}

// ---------------------------------------------------------------------------
// Descriptors beyond what a select set can hold

TEST(HighDescriptor, WaitsWorkAboveOneThousand) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // 1500 lies above the 1024 descriptors that a glibc fd_set can hold; the soft limit is raised
    // to at most 4096, capped by the hard limit, and the test is skipped if it stays too low.
    const int high = 1500;
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur <= static_cast<rlim_t>(high))
        GTEST_SKIP() << "descriptor limit too low";

    Connection c;
    ASSERT_TRUE(c.ok());
    // dup3 places a copy of the client socket at exactly 1500, with close-on-exec set.
    ASSERT_EQ(dup3(c.client, high, O_CLOEXEC), high);
    int sock = high;

    char* buffer = nullptr;
    int length = -1;
    int timedOut = 0;
    ASSERT_TRUE(sockRecvAll(&sock, &buffer, 1, &length, &timedOut));
    EXPECT_EQ(timedOut, 1) << "silence on a high descriptor times out";
    free(buffer);

    sendAll(c.peer, "from afar");
    ASSERT_TRUE(sockRecvAllText(&sock, &buffer, 5, &length, &timedOut));
    EXPECT_EQ(timedOut, 0);
    EXPECT_STREQ(buffer, "from afar");
    free(buffer);

    EXPECT_TRUE(sockSendText(&sock, "back", 5));
    char got[5];
    int received = 0;
    ASSERT_TRUE(sockRecvExactText(&c.peer, got, 4, 5, &received, &timedOut));
    EXPECT_STREQ(got, "back");
    EXPECT_EQ(sockClose(&sock), 1);
    // F_GETFD fails on 1500 once sockClose has closed it.
    EXPECT_EQ(fcntl(high, F_GETFD), -1);
}

// ---------------------------------------------------------------------------
// Names

TEST(Resolver, LocalhostAndDottedText) {
    struct in_addr address;
    ASSERT_EQ(inet_pton(AF_INET, "10.0.0.5", &address), 1);
    // 16 bytes hold the longest dotted address, 15 characters, plus its terminator.
    char text[16];
    ipToText(address, text);
    EXPECT_STREQ(text, "10.0.0.5");

    HostInfo info;
    ASSERT_TRUE(resolveHostName("localhost", &info));
    EXPECT_EQ(info.addressType, AF_INET);
    EXPECT_EQ(info.addressLength, 4);
    ASSERT_FALSE(info.addresses.empty());
    EXPECT_EQ(info.addresses[0], std::string("\x7F\0\0\x01", 4));
    EXPECT_FALSE(info.officialName.empty());

    HostInfo back;
    EXPECT_TRUE(resolveHostAddr(info.addresses[0].data(), 4, AF_INET, &back));
    EXPECT_FALSE(back.officialName.empty());
    // A null name fails instead of being looked up.
    EXPECT_FALSE(resolveHostName(nullptr, &back));
}

TEST(Resolver, LocalHostAddress) {
    // 101 bytes hold a 100-character name plus its terminator, matching the 100 given to
    // gethostname below.
    char name[101] = "localhost";
    char address[16] = {};
    ASSERT_TRUE(getLocalHostAddress(name, address));
    EXPECT_STREQ(address, "127.0.0.1");

    char own[101] = {};
    char expected[101] = {};
    ASSERT_EQ(gethostname(expected, 100), 0);
    getLocalHostAddress(own, address);  // whether it resolves depends on the machine
    EXPECT_STREQ(own, expected) << "an empty name is filled with this host's name";
}

// ---------------------------------------------------------------------------
// base64

TEST(Base64, EncodesGroupsAndPadding) {
    struct Case {
        std::string bytes;
        const char* encoded;
    };
    // Each 3 bytes make 4 digits, and a short last group is padded with "=": "a" is 0x61, whose
    // bits 011000 010000 give 24 'Y' and 16 'Q', then "==".
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {"user:secret", "dXNlcjpzZWNyZXQ="},
        {std::string("\xFF\xFE\xFD\0", 4), "//79AA=="},
    };
    for (const Case& c : cases) {
        vxstring out;
        // The size is passed explicitly, so the zero byte in the last case is encoded too.
        EXPECT_EQ(base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                               static_cast<int>(c.bytes.size()), out),
                  1);
        EXPECT_STREQ(out, c.encoded) << c.bytes;
    }
}

TEST(Base64, AppendsToWhatIsThere) {
    vxstring out("Basic ");
    // The digits are added after the text already in `out`.
    base64Encode(reinterpret_cast<const unsigned char*>("ab"), 2, out);
    EXPECT_STREQ(out, "Basic YWI=");
}

TEST(Base64, Alphabet) {
    // The alphabet ranges: upper-case letters for 0 to 25, lower-case for 26 to 51, digits for 52
    // to 61, then '+' and '/'.
    const std::pair<int, char> cases[] = {{0, 'A'},  {25, 'Z'}, {26, 'a'}, {51, 'z'},
                                          {52, '0'}, {61, '9'}, {62, '+'}, {63, '/'}};
    for (const auto& c : cases)
        EXPECT_EQ(base64Digit(c.first), c.second) << c.first;
}

// ---------------------------------------------------------------------------
// The word after a text in a file

TEST(FindWordAfter, FixtureCases) {
    struct Case {
        const char* file;
        const char* text;
        bool found;
        const char* word;
    };
    const Case cases[] = {
        {"net_hosts.txt", "10.0.0.5", true, "web01.corp.example"},
        {"net_hosts.txt", "10.0.0.6", true, "mail"},               // blanks and tabs skipped
        {"net_hosts.txt", "10.0.0.7", true, ""},                   // text at the line's end
        {"net_hosts.txt", "192.168.1.9", true, "lonely.example"},  // CR ends the word
        {"net_hosts.txt", "web01", true, ".corp.example"},         // first place on the line
        {"net_hosts.txt", "LOCALHOST", false, ""},                 // case counts
        {"net_hosts.txt", "10.9.9.9", false, ""},
        {"net_resolv.conf", "domain", true, "corp.example"},
        {"net_longline.txt", "marker=", true, "found-it"},  // far into a long line
        {"no_such_file.txt", "x", false, ""},
    };
    for (const Case& c : cases) {
        // A fresh vxstring for each case, so a word left empty on a miss means nothing was added
        // to it.
        vxstring word;
        EXPECT_EQ(findWordAfter(dataFile(c.file).c_str(), c.text, word), c.found) << c.text;
        EXPECT_STREQ(word, c.word) << c.text;
    }
}

TEST(LocalDomainName, FromHostsOrResolverDomain) {
    struct Case {
        const char* address;
        const char* host;
        const char* resolv;
        bool found;
        const char* name;
    };
    // From the cases: a hosts line that names the host gives the full name from that line, and a
    // short or upper-case host name matches it without regard to case. Otherwise the result is a
    // guess: the host plus the resolver's domain, or the bare host when there is no resolver file,
    // and the call returns false.
    const Case cases[] = {
        {"10.0.0.5", "web01.corp.example", "net_resolv.conf", true, "web01.corp.example"},
        {"10.0.0.5", "web01", "net_resolv.conf", true, "web01.corp.example"},
        {"10.0.0.5", "WEB01", "net_resolv.conf", true, "web01.corp.example"},
        // The hosts line does not name this host: only a guess, not found.
        {"10.0.0.6", "web01", "net_resolv.conf", false, "web01.corp.example"},
        {"10.0.0.99", "db", "net_resolv.conf", false, "db.corp.example"},
        {"10.0.0.99", "db", "no_such_file.conf", false, "db"},
    };
    for (const Case& c : cases) {
        vxstring name;
        EXPECT_EQ(localDomainNameFrom(c.address, c.host, dataFile("net_hosts.txt").c_str(),
                                      dataFile(c.resolv).c_str(), name),
                  c.found)
            << c.host;
        EXPECT_STREQ(name, c.name) << c.host;
    }
}

}  // namespace

}  // namespace net_routines_test
