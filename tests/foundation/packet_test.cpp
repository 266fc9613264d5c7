// The framing every socket protocol shares: header bytes, whole payloads,
// short reads and writes, the cap tested before allocating.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/packet.h"

namespace packet_test {

namespace {

// Both ends of a stream socket pair, closed at the end of the test.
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
        closeB();
    }
    void closeA() {
        if (a >= 0)
            close(a);
        a = -1;
    }
    void closeB() {
        if (b >= 0)
            close(b);
        b = -1;
    }
};

std::string bytesOf(const std::vector<unsigned char>& v) {
    return std::string(v.begin(), v.end());
}

// Everything waiting in the socket right now.
std::string drain(int fd) {
    std::string got;
    char piece[4096];
    for (;;) {
        ssize_t n = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
        if (n <= 0)
            break;
        got.append(piece, static_cast<size_t>(n));
    }
    return got;
}

void sendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
}

TEST(PacketHeader, LengthIsLittleEndian) {
    struct Case {
        uint32_t length;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},          {5, {0x05, 0x00, 0x00, 0x00}},
        {300, {0x2C, 0x01, 0x00, 0x00}},        {65537, {0x01, 0x00, 0x01, 0x00}},
        {0x01020304, {0x04, 0x03, 0x02, 0x01}}, {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        unsigned char header[kPacketHeaderSize];
        packetPutLength(header, c.length);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), bytesOf(c.bytes)) << c.length;
        EXPECT_EQ(packetGetLength(c.bytes.data()), c.length);
    }
}

TEST(PacketWrite, SendsHeaderAndPayloadOnly) {
    struct Case {
        std::string payload;
        std::string wire;
    };
    const Case cases[] = {
        {"", std::string("\0\0\0\0", 4)},
        {"hello", std::string("\x05\0\0\0hello", 9)},
        {std::string("a\0b", 3), std::string("\x03\0\0\0a\0b", 7)},
        {std::string(300, 'x'), std::string("\x2C\x01\0\0", 4) + std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        ASSERT_EQ(packetWrite(pair.a, c.payload.data(), c.payload.size()), PACKET_OK);
        EXPECT_EQ(drain(pair.b), c.wire) << c.payload.size();
    }
}

TEST(PacketRead, ReturnsPayloadWholeWithTrailingNul) {
    const std::string payloads[] = {"", "hello", std::string("\0x\0\0y", 5), std::string(300, 'z')};
    for (const std::string& payload : payloads) {
        SocketPair pair;
        ASSERT_EQ(packetWrite(pair.a, payload.data(), payload.size()), PACKET_OK);
        char* out = nullptr;
        uint32_t length = 99;
        ASSERT_EQ(packetRead(pair.b, kSmallPacketCap, &out, &length), PACKET_OK);
        ASSERT_NE(out, nullptr) << "an empty packet still gives a buffer";
        EXPECT_EQ(length, payload.size());
        EXPECT_EQ(std::string(out, length), payload);
        EXPECT_EQ(out[length], '\0');
        free(out);
    }
}

TEST(PacketRead, PacketsFollowOneAnotherInOrder) {
    SocketPair pair;
    sendRaw(pair.a, std::string("\x01\0\0\0A\0\0\0\0\x02\0\0\0BC", 15));
    const char* expected[] = {"A", "", "BC"};
    for (const char* text : expected) {
        char* out = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(packetRead(pair.b, kSmallPacketCap, &out, &length), PACKET_OK);
        EXPECT_STREQ(out, text);
        free(out);
    }
}

// A payload far larger than the socket buffers needs many partial writes
// and reads; both sides must carry on until the last byte.
TEST(PacketRead, LargePayloadCrossesPartialReadsAndWrites) {
    SocketPair pair;
    std::string payload(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 251);
    PacketStatus written = PACKET_IO_ERROR;
    std::thread writer([&] { written = packetWrite(pair.a, payload.data(), payload.size()); });
    char* out = nullptr;
    uint32_t length = 0;
    PacketStatus read = packetRead(pair.b, kDefaultLargePacketCap, &out, &length);
    writer.join();
    ASSERT_EQ(written, PACKET_OK);
    ASSERT_EQ(read, PACKET_OK);
    ASSERT_EQ(length, payload.size());
    EXPECT_EQ(memcmp(out, payload.data(), length), 0);
    free(out);
}

TEST(PacketRead, PeerClosingMidwayIsReported) {
    struct Case {
        const char* what;
        std::string sent;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"two header bytes", std::string("\x05\0", 2)},
        {"part of the payload", std::string("\x05\0\0\0he", 6)},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        if (!c.sent.empty())
            sendRaw(pair.a, c.sent);
        pair.closeA();
        char* out = reinterpret_cast<char*>(1);
        uint32_t length = 0;
        EXPECT_EQ(packetRead(pair.b, kSmallPacketCap, &out, &length), PACKET_PEER_CLOSED) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
}

TEST(PacketRead, ReadErrorIsNotAPeerClose) {
    char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(packetRead(-1, kSmallPacketCap, &out, &length), PACKET_IO_ERROR);
    EXPECT_EQ(out, nullptr);
}

// The announced length is judged before anything is allocated or read: the
// payload must still be waiting in the socket afterwards, and the reader
// must not wait for a payload that never comes.
TEST(PacketRead, LengthAboveCapIsRefusedBeforeThePayload) {
    struct Case {
        uint32_t announced;
        int cap;
    };
    const Case cases[] = {
        {65537, kSmallPacketCap},
        {0x7FFFFFFF, kSmallPacketCap},
        {0x80000000, kDefaultLargePacketCap},
        {0xFFFFFFFF, 0x7FFFFFFF},
        {1, 0},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        unsigned char header[kPacketHeaderSize];
        packetPutLength(header, c.announced);
        sendRaw(pair.a, std::string(reinterpret_cast<char*>(header), 4) + "rest");
        char* out = reinterpret_cast<char*>(1);
        uint32_t length = 0;
        EXPECT_EQ(packetRead(pair.b, c.cap, &out, &length), PACKET_TOO_LARGE) << c.announced;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, c.announced);
        EXPECT_EQ(drain(pair.b), "rest") << "the payload was read although refused";
    }
}

// The bytes a peer sent, handed out by packetReadFrom's reader, which notes
// the largest part of the payload buffer it was asked to fill at once.
struct SentBytes {
    std::string bytes;
    size_t at = 0;
    size_t largestFill = 0;
    static PacketStatus readExact(void* source, void* dest, size_t length) {
        auto* sent = static_cast<SentBytes*>(source);
        if (length != kPacketHeaderSize)
            sent->largestFill = std::max(sent->largestFill, length);
        if (sent->bytes.size() - sent->at < length)
            return PACKET_PEER_CLOSED;
        memcpy(dest, sent->bytes.data() + sent->at, length);
        sent->at += length;
        return PACKET_OK;
    }
};

// A payload is gathered as it arrives: a length announced but never sent
// must not have the reader fill (and so hold) a buffer of that length, and
// a payload that does come is read whole across the pieces.
TEST(PacketRead, PayloadIsGatheredAsItArrives) {
    const size_t kPiece = 64 * 1024;
    struct Case {
        uint32_t announced;
        size_t sent;
        PacketStatus status;
    };
    const Case cases[] = {
        {0, 0, PACKET_OK},
        {kPiece, kPiece, PACKET_OK},
        {kPiece + 1, kPiece + 1, PACKET_OK},
        {3 * 1024 * 1024 + 3, 3 * 1024 * 1024 + 3, PACKET_OK},
        {200 * 1024 * 1024, 10, PACKET_PEER_CLOSED},
        {static_cast<uint32_t>(kDefaultLargePacketCap), 0, PACKET_PEER_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        SentBytes sent;
        unsigned char header[kPacketHeaderSize];
        packetPutLength(header, c.announced);
        std::string payload(c.sent, '\0');
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>('a' + i % 23);
        sent.bytes = std::string(reinterpret_cast<char*>(header), sizeof header) + payload;
        char* out = reinterpret_cast<char*>(1);
        uint32_t length = 0;
        EXPECT_EQ(
            packetReadFrom(SentBytes::readExact, &sent, kDefaultLargePacketCap, &out, &length),
            c.status);
        EXPECT_LE(sent.largestFill, kPiece);
        if (c.status != PACKET_OK) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, length), payload);
        EXPECT_EQ(out[length], '\0');
        free(out);
    }
}

TEST(PacketRead, LengthAtTheCapIsAccepted) {
    SocketPair pair;
    std::string payload(kSmallPacketCap, 'q');
    std::thread writer([&] { packetWrite(pair.a, payload.data(), payload.size()); });
    char* out = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(packetRead(pair.b, kSmallPacketCap, &out, &length), PACKET_OK);
    writer.join();
    EXPECT_EQ(length, static_cast<uint32_t>(kSmallPacketCap));
    free(out);
}

// The front ends install no SIGPIPE handler; a server that went away must
// give an error, not end the process.
TEST(PacketWrite, VanishedPeerGivesAnErrorWithoutSignal) {
    SocketPair pair;
    pair.closeB();
    std::string payload(200000, 'p');
    EXPECT_EQ(packetWrite(pair.a, payload.data(), payload.size()), PACKET_IO_ERROR);
    EXPECT_EQ(errno, EPIPE);
}

TEST(PacketWrite, WorksOnDescriptorsThatAreNotSockets) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(packetWrite(fds[1], "hi", 2), PACKET_OK);
    EXPECT_EQ(packetWriteAll(fds[1], "!", 1), PACKET_OK);
    char got[8] = {};
    EXPECT_EQ(read(fds[0], got, sizeof got), 7);
    EXPECT_EQ(std::string(got, 7), std::string("\x02\0\0\0hi!", 7));
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

}  // namespace packet_test
