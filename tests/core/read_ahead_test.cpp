// Packets read through a connection's read-ahead buffer: every channel that
// shares it sees the same packets, in order, as plain reads would give them.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/packet.h"
#include "server/core/comm_class.h"

namespace read_ahead_test {

namespace {

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0);
    }
    void TearDown() override {
        if (fds_[0] >= 0)
            close(fds_[0]);
        if (fds_[1] >= 0)
            close(fds_[1]);
    }

    void sendAll(const std::string& bytes) {
        ASSERT_EQ(packetWriteAll(fds_[1], bytes.data(), bytes.size()), PACKET_OK);
    }

    static std::string framed(const std::string& payload) {
        unsigned char header[4];
        packetPutLength(header, static_cast<uint32_t>(payload.size()));
        return std::string(reinterpret_cast<char*>(header), 4) + payload;
    }

    // One packet through `channel`; "<failed>" when the read failed.
    std::string readOne(commClass& channel, int cap = 1 << 20) {
        char* data = nullptr;
        int length = channel.ReadPkt(fds_[0], &data, cap);
        if (length < 0)
            return "<failed>";
        std::string payload(data, static_cast<size_t>(length));
        std::free(data);
        return payload;
    }

    int fds_[2] = {-1, -1};
};

TEST_F(ReadAhead, ChannelsSharingTheBufferGetEveryPacketInOrder) {
    // Empty, small, around the buffer's size and far above it, all sent at
    // once so that the first read takes several packets ahead.
    const std::vector<std::string> payloads = {
        "__PWD",
        "",
        "x",
        std::string(8187, 'a'),
        std::string(8192, 'b'),
        std::string(20000, 'c'),
        "__EndCGI",
    };
    std::string wire;
    for (const std::string& payload : payloads)
        wire += framed(payload);
    sendAll(wire);

    PacketReadAhead reader(fds_[0]);
    commClass first;
    first.readAhead = &reader;
    EXPECT_EQ(readOne(first), payloads[0]);
    EXPECT_TRUE(reader.hasBuffered());
    // The request's channel takes over where the first one stopped.
    commClass request;
    request.readAhead = &reader;
    for (size_t i = 1; i < payloads.size(); ++i)
        EXPECT_EQ(readOne(request), payloads[i]) << "packet " << i;
    EXPECT_FALSE(reader.hasBuffered());
}

TEST_F(ReadAhead, AChannelOfAnotherSocketReadsPlainly) {
    int other[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
    sendAll(framed("kept") + framed("later"));
    ASSERT_EQ(packetWrite(other[1], "plain", 5), PACKET_OK);
    PacketReadAhead reader(fds_[0]);
    commClass channel;
    channel.readAhead = &reader;
    char* data = nullptr;
    ASSERT_EQ(channel.ReadPkt(other[0], &data, 100), 5);
    EXPECT_EQ(std::string(data), "plain");
    std::free(data);
    EXPECT_EQ(readOne(channel), "kept");
    EXPECT_EQ(readOne(channel), "later");
    close(other[0]);
    close(other[1]);
}

TEST_F(ReadAhead, EndsAndRefusalsAreThoseOfPlainReads) {
    struct Case {
        const char* what;
        std::string wire;
        int cap;
        signed char stateAfter;
    };
    const Case cases[] = {
        {"peer gone before a header", "", 100, commClass::kFailed},
        {"peer gone inside a header", std::string("\x05\x00", 2), 100, commClass::kFailed},
        {"peer gone inside a payload", framed("hello").substr(0, 7), 100, commClass::kFailed},
        {"over the cap: refused, channel still usable", framed(std::string(101, 'z')), 100,
         commClass::kUsable},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        sendAll(c.wire);
        shutdown(fds_[1], SHUT_WR);
        PacketReadAhead reader(fds_[0]);
        commClass channel;
        channel.readAhead = &reader;
        EXPECT_EQ(readOne(channel, c.cap), "<failed>") << c.what;
        EXPECT_EQ(channel.state, c.stateAfter) << c.what;
    }
}

}  // namespace

}  // namespace read_ahead_test
