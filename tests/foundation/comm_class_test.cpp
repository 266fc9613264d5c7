// The server's packet channel on a socket pair: bytes on the wire, the
// failed state, the trace lines for a vanished peer, the read caps and the
// log line of a packet they refuse.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server/core/comm_class.h"
#include "server/core/packet_refusal_log.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/front_end_settings.h"

namespace comm_class_test {

namespace {

// The exact line ReadPkt writes to the trace log when the peer closes in the middle of a read. The
// tests compare the whole log against it, so the trailing newline is part of the expectation.
const char kReadTimeoutLine[] = "Error: Read Timeout for the TCP/IP\n";
// The write-side counterpart to the read line. The failed-write test asserts that it does not
// appear when the write fails on a socket error.
const char kWriteTimeoutLine[] = "Error: Write Timeout for the TCP/IP\n";

// Owns both ends of a connected Unix stream socket pair, with close-on-exec set. If socketpair
// fails, both ends stay -1, and the tests then see failing calls instead of working descriptors.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~SocketPair() {
        closeA();
        if (b >= 0)
            close(b);
    }
    // Closes end a early, so that b sees its peer vanish. Resetting a to -1 keeps the destructor
    // from closing the same descriptor number a second time.
    void closeA() {
        if (a >= 0)
            close(a);
        a = -1;
    }
};

// Collects only what is already queued and never waits. The loop stops when recv returns 0 (the
// peer closed), or -1 (nothing left under MSG_DONTWAIT, or an error). What was read so far is
// returned, so an empty string means nothing had been sent.
std::string drain(int fd) {
    std::string got;
    char piece[4096];
    ssize_t n;
    while ((n = recv(fd, piece, sizeof piece, MSG_DONTWAIT)) > 0)
        got.append(piece, static_cast<size_t>(n));
    return got;
}

// MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE. Because
// this helper returns void, a failed ASSERT here returns only from the helper, not from the
// calling test.
void sendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// Builds the four-byte length prefix with commClass::intToBuf itself, so the expected wire bytes
// always match the channel's own encoding. For example, 300 becomes 2C 01 00 00, low byte first,
// as the conversion cases below show.
std::string header(uint32_t length) {
    unsigned char bytes[4];
    commClass::intToBuf(bytes, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(bytes), 4);
}

// Every test starts with an empty trace log at level 1.
class CommClassTest : public ::testing::Test {
protected:
    // The process locks are needed by the logging calls. The current level is saved so that
    // TearDown can restore it, and the log is pointed at a file in a fresh temporary folder.
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        char dir[] = "/tmp/zarv_comm_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        logPath_ = dir_ + "/zarvel.log";
        savedLogLevel_ = currentLogLevel();
        setLogLevel(1);
        setLogFilePath(logPath_);
        // Every test's refused packets come from the same peer: each starts
        // with none reported.
        packetRefusalLog().reset();
    }
    // An empty path detaches the log before its file and folder are removed. The rmdir succeeds
    // only if the log file was the folder's only entry.
    void TearDown() override {
        setLogFilePath("");
        setLogLevel(savedLogLevel_);
        remove(logPath_.c_str());
        rmdir(dir_.c_str());
    }
    // A missing log file reads as an empty string. The read-error test relies on this, and so does
    // each case of the closing-peer loop, which removes the file before the next case.
    std::string logText() const {
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    std::string logPath_;
    int savedLogLevel_ = 0;
};

TEST_F(CommClassTest, HeaderConversionBothWays) {
    struct Case {
        int value;
        std::string bytes;
    };
    // The cases cover byte order and sign. INT_MAX ends in 7F, -1 is all FF, and INT_MIN is 00 00
    // 00 80. Casting through uint32_t and back shows that negative values survive the round trip
    // unchanged.
    const Case cases[] = {
        {0, std::string("\0\0\0\0", 4)},          {5, std::string("\x05\0\0\0", 4)},
        {300, std::string("\x2C\x01\0\0", 4)},    {INT_MAX, std::string("\xFF\xFF\xFF\x7F", 4)},
        {-1, std::string("\xFF\xFF\xFF\xFF", 4)}, {INT_MIN, std::string("\0\0\0\x80", 4)},
    };
    for (const Case& c : cases) {
        // The streamed value labels the failing case in the output.
        EXPECT_EQ(header(static_cast<uint32_t>(c.value)), c.bytes) << c.value;
        EXPECT_EQ(commClass::bufToInt(reinterpret_cast<const unsigned char*>(c.bytes.data())),
                  c.value);
    }
}

TEST_F(CommClassTest, WritePktSendsExactlyTheFramedText) {
    struct Case {
        std::string text;
        std::string wire;
    };
    // The empty text still sends a four-byte header of zeros. "hello" sends length 5 followed by
    // its five ASCII bytes. The 300-byte text checks a length that needs two header bytes.
    const Case cases[] = {
        {"", std::string("\0\0\0\0", 4)},
        {"hello", std::string("\x05\0\0\0\x68\x65\x6C\x6C\x6F", 9)},
        {std::string(300, 'w'), std::string("\x2C\x01\0\0", 4) + std::string(300, 'w')},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        commClass channel;
        // WritePkt returns 1 on success. It frames the C string, so the payload ends at the first
        // NUL.
        EXPECT_EQ(channel.WritePkt(pair.a, c.text.c_str()), 1);
        EXPECT_EQ(drain(pair.b), c.wire) << c.text.size();
        EXPECT_EQ(channel.state, commClass::kUsable);
    }
}

TEST_F(CommClassTest, EmptyPacketReadsAsEmptyText) {
    SocketPair pair;
    commClass writer;
    commClass reader;
    ASSERT_EQ(writer.WritePkt(pair.a, ""), 1);
    char* out = nullptr;
    // ReadPkt returns the payload length, here 0. It still hands back an allocated, NUL-terminated
    // buffer, which the caller releases with free.
    EXPECT_EQ(reader.ReadPkt(pair.b, &out, kCommSmallCap), 0);
    ASSERT_NE(out, nullptr) << "an empty packet is a text, not a null pointer";
    EXPECT_STREQ(out, "");
    free(out);
}

// Binary payloads go out as a header made with intToBuf and the raw bytes.
TEST_F(CommClassTest, PayloadWithNulBytesComesBackWhole) {
    SocketPair pair;
    commClass channel;
    const std::string payload("ab\0cd\0\0e", 8);
    const std::string head = header(static_cast<uint32_t>(payload.size()));
    // SendPkt writes raw bytes and adds no header, so a binary packet is sent as two calls: the
    // header, then the payload. ReadPkt reassembles the two into one packet.
    ASSERT_EQ(channel.SendPkt(pair.a, head.data(), 4), 1);
    ASSERT_EQ(channel.SendPkt(pair.a, payload.data(), static_cast<int>(payload.size())), 1);
    char* out = nullptr;
    // The returned length, 8, counts the embedded NULs. This is how a caller recovers binary data
    // that strlen would cut short.
    ASSERT_EQ(channel.ReadPkt(pair.b, &out, kCommSmallCap), 8);
    EXPECT_EQ(std::string(out, 8), payload);
    EXPECT_STREQ(out, "ab") << "a text reader sees the part before the first NUL";
    // ReadPkt allocates one byte beyond the payload and sets it to NUL. Text readers therefore
    // always find a terminator.
    EXPECT_EQ(out[8], '\0');
    free(out);
}

TEST_F(CommClassTest, SendPktOfNothingSucceedsWithoutWriting) {
    SocketPair pair;
    commClass channel;
    // Zero and negative lengths both count as success and send nothing, as the empty drain below
    // confirms.
    EXPECT_EQ(channel.SendPkt(pair.a, "ignored", 0), 1);
    EXPECT_EQ(channel.SendPkt(pair.a, "ignored", -3), 1);
    EXPECT_EQ(drain(pair.b), "");
}

TEST_F(CommClassTest, PeerClosingWhileReadingFailsTheChannel) {
    struct Case {
        const char* what;
        std::string sent;
    };
    // The peer closes inside the header, inside the payload, or before sending anything. All three
    // must end in the same failed state with one trace line.
    const Case cases[] = {
        {"two header bytes", std::string("\x05\0", 2)},
        {"part of the payload", std::string("\x05\0\0\0hel", 7)},
        {"nothing at all", ""},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        if (!c.sent.empty())
            sendRaw(pair.a, c.sent);
        pair.closeA();
        commClass channel;
        // The output starts as a non-null sentinel, so the check below proves that ReadPkt
        // actively sets it to nullptr on failure.
        char* out = reinterpret_cast<char*>(1);
        EXPECT_EQ(channel.ReadPkt(pair.b, &out, kCommSmallCap), -1) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
        EXPECT_EQ(channel.state, commClass::kFailed) << c.what;
        EXPECT_EQ(logText(), kReadTimeoutLine) << c.what;
        // Removing the log lets the next case compare the whole file against a single line again.
        remove(logPath_.c_str());
    }
}

TEST_F(CommClassTest, ReadErrorFailsTheChannelWithoutTraceLine) {
    commClass channel;
    char* out = nullptr;
    // Descriptor -1 makes the read fail with an error rather than reach end of stream. The channel
    // still fails, but it writes no timeout line, which is reserved for a peer that closed.
    EXPECT_EQ(channel.ReadPkt(-1, &out, kCommSmallCap), -1);
    EXPECT_EQ(channel.state, commClass::kFailed);
    EXPECT_EQ(logText(), "");
}

// Once a write failed, writes give up at once without touching the socket
// they are given, while reads go on.
TEST_F(CommClassTest, FailedWriteStopsWritesButNotReads) {
    commClass channel;
    {
        SocketPair gone;
        gone.closeA();
        // After closeA, the swap leaves the surviving end in gone.a and -1 in gone.b. The
        // destructor then closes the survivor exactly once.
        std::swap(gone.a, gone.b);  // write into the end whose peer has closed
        EXPECT_EQ(channel.WritePkt(gone.a, "lost"), -1);
    }
    EXPECT_EQ(channel.state, commClass::kFailed);
    EXPECT_EQ(logText().find(kWriteTimeoutLine), std::string::npos)
        << "a socket error is not a closed peer";

    SocketPair healthy;
    EXPECT_EQ(channel.WritePkt(healthy.a, "more"), -1);
    // Even a zero-length SendPkt returns -1 here. On a failed channel, the state check therefore
    // comes before the check that would succeed on zero bytes.
    EXPECT_EQ(channel.SendPkt(healthy.a, "raw", 3), -1);
    EXPECT_EQ(channel.SendPkt(healthy.a, "raw", 0), -1);
    EXPECT_EQ(drain(healthy.b), "") << "a failed channel must not write";

    commClass other;
    ASSERT_EQ(other.WritePkt(healthy.b, "answer"), 1);
    char* out = nullptr;
    // Reading on a failed channel still returns the packet and its length, 6. Only writes are cut
    // off.
    EXPECT_EQ(channel.ReadPkt(healthy.a, &out, kCommSmallCap), 6);
    EXPECT_STREQ(out, "answer");
    free(out);
    EXPECT_EQ(channel.state, commClass::kFailed) << "nothing moves a channel back";
}

TEST_F(CommClassTest, UnallocatableLengthIsRefused) {
    SocketPair pair;
    // Read as an int, an all-FF header is -1. The refusal comes before any allocation, logs the
    // length as -1, prints nothing on stderr, and leaves the channel usable: a refused packet is
    // not a channel failure.
    sendRaw(pair.a, "\xFF\xFF\xFF\xFF");
    commClass channel;
    char* out = reinterpret_cast<char*>(1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(channel.ReadPkt(pair.b, &out, largePacketCap()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(logText().find("Error: Packet too large (-1) from uid "), std::string::npos)
        << logText();
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(channel.state, commClass::kUsable);
}

// The small cap guards the channels of peers that have not authenticated;
// the same packet passes the large cap.
TEST_F(CommClassTest, CapDecidesBeforeThePayloadIsRead) {
    // The payload is one byte over 64 KiB. The first block shows that the small cap refuses it,
    // and the second shows that the large cap accepts it.
    const std::string payload(65537, 'p');
    {
        SocketPair pair;
        // The trailing "rest" lets the drain below prove that ReadPkt consumed only the four
        // header bytes before refusing.
        sendRaw(pair.a, header(65537) + "rest");
        commClass channel;
        char* out = reinterpret_cast<char*>(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(channel.ReadPkt(pair.b, &out, kCommSmallCap), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(logText().find("Error: Packet too large (65537) from uid "), std::string::npos)
            << logText();
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(channel.state, commClass::kUsable);
        EXPECT_EQ(drain(pair.b), "rest") << "the refused payload stays unread";
    }
    {
        SocketPair pair;
        commClass writer;
        int written = 0;
        // The writer runs on its own thread because a 65541-byte packet can exceed what the socket
        // pair buffers. In that case WritePkt blocks until ReadPkt drains the other end.
        std::thread sender([&] { written = writer.WritePkt(pair.a, payload.c_str()); });
        commClass channel;
        char* out = nullptr;
        EXPECT_EQ(channel.ReadPkt(pair.b, &out, largePacketCap()), 65537);
        // The thread is joined before written is read, so the lambda's assignment is complete and
        // visible.
        sender.join();
        EXPECT_EQ(written, 1);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(std::string(out, 65537) == payload);
        free(out);
    }
}

TEST_F(CommClassTest, LargeCapFollowsTheConfiguration) {
    const int saved = frontEndSettings.MaxPacketSize;
    // largePacketCap reads frontEndSettings.MaxPacketSize at each call. Lowering the setting to
    // 1000 therefore makes a header of 1001 exceed the cap at once.
    EXPECT_EQ(largePacketCap(), saved);
    frontEndSettings.MaxPacketSize = 1000;
    SocketPair pair;
    sendRaw(pair.a, header(1001));
    commClass channel;
    char* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(channel.ReadPkt(pair.b, &out, largePacketCap()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(logText().find("Error: Packet too large (1001) from uid "), std::string::npos)
        << logText();
    // The setting is restored by hand, since nothing else resets this global between tests.
    frontEndSettings.MaxPacketSize = saved;
}

}  // namespace

}  // namespace comm_class_test
