// The front ends' packet channel over a socket pair: buffering, direct
// writes of large items, reads of whole packets and their failures.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/packet.h"
#include "frontends/comm_cache.h"

namespace comm_cache_test {

namespace {

using zfe::CSocketCommCache;

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_)); }
    void TearDown() override {
        if (fds_[1] >= 0)
            close(fds_[1]);
    }
    // Bytes the peer can read right now, without waiting.
    std::string drainPeer() {
        std::string bytes;
        pollfd p{fds_[1], POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            char buffer[8192];
            ssize_t n = read(fds_[1], buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        return bytes;
    }
    void closePeer() {
        close(fds_[1]);
        fds_[1] = -1;
    }
    int fds_[2] = {-1, -1};
};

TEST_F(ChannelTest, ItemsUpToTheBufferSizeAreHeldItemsAboveAreWrittenAtOnce) {
    CSocketCommCache channel(fds_[0]);
    std::string full(2048, 'a');
    ASSERT_EQ(1, channel.SendPkt(full.data(), 2048));
    EXPECT_EQ(2048, channel.pendingBytes());
    EXPECT_EQ("", drainPeer());

    // One byte more no longer fits: the pending bytes go first.
    ASSERT_EQ(1, channel.SendPkt("b", 1));
    EXPECT_EQ(1, channel.pendingBytes());
    EXPECT_EQ(full, drainPeer());

    std::string big(2049, 'c');
    ASSERT_EQ(1, channel.SendPkt(big.data(), 2049));
    EXPECT_EQ(0, channel.pendingBytes());
    EXPECT_EQ("b" + big, drainPeer());
    channel.Close();
}

TEST_F(ChannelTest, AnEmptyPacketReadsBackAsLengthZero) {
    CSocketCommCache writer(fds_[0]);
    CSocketCommCache reader(fds_[1]);
    fds_[1] = -1;
    ASSERT_EQ(1, writer.WritePkt(""));
    ASSERT_EQ(1, writer.WritePkt("next"));
    char* buffer = nullptr;
    // The writer's read writes out its pending bytes; here the reader reads
    // what a Close sends.
    writer.Close();
    ASSERT_EQ(0, reader.ReadPkt(&buffer));
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ('\0', buffer[0]);
    delete[] buffer;
    ASSERT_EQ(4, reader.ReadPkt(&buffer));
    EXPECT_STREQ("next", buffer);
    delete[] buffer;
    reader.Close();
}

TEST_F(ChannelTest, PendingBytesAreWrittenBeforeEveryRead) {
    CSocketCommCache channel(fds_[0]);
    ASSERT_EQ(1, channel.WritePkt("question"));
    ASSERT_EQ(PACKET_OK, packetWrite(fds_[1], "answer", 6));
    char* buffer = nullptr;
    ASSERT_EQ(6, channel.ReadPkt(&buffer));
    EXPECT_STREQ("answer", buffer);
    delete[] buffer;
    EXPECT_EQ(std::string("\x08\0\0\0question", 12), drainPeer());
    channel.Close();
}

// A reply's packets arrive a few to a write: the first read takes what has
// arrived, and the packets come out of the channel whole and in order, a
// payload larger than what was read ahead included.
TEST_F(ChannelTest, PacketsThatArriveTogetherAreTakenInOneRead) {
    const std::string payloads[] = {"__Body", std::string(20000, 'p') + "end", "", "__EndReply"};
    std::string wire;
    for (const std::string& payload : payloads) {
        unsigned char header[4];
        packetPutLength(header, static_cast<uint32_t>(payload.size()));
        wire.append(reinterpret_cast<char*>(header), 4);
        wire += payload;
    }
    ASSERT_EQ(PACKET_OK, packetWriteAll(fds_[1], wire.data(), wire.size()));
    CSocketCommCache channel(fds_[0]);
    char* buffer = nullptr;
    ASSERT_EQ(6, channel.ReadPkt(&buffer));
    EXPECT_STREQ("__Body", buffer);
    delete[] buffer;
    for (size_t i = 1; i < sizeof payloads / sizeof payloads[0]; ++i) {
        const std::string& payload = payloads[i];
        ASSERT_EQ(static_cast<int>(payload.size()), channel.ReadPkt(&buffer)) << i;
        EXPECT_EQ(payload, std::string(buffer, payload.size())) << i;
        delete[] buffer;
    }
    // Nothing was left behind in the socket or in the channel.
    pollfd p{fds_[0], POLLIN, 0};
    EXPECT_EQ(0, poll(&p, 1, 0));
    closePeer();
    EXPECT_EQ(-1, channel.ReadPkt(&buffer));
    channel.Close();
}

TEST_F(ChannelTest, APeerClosingInsideAPacketGivesFailureAndNoBuffer) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"inside the length", std::string("\x05\x00", 2)},
        {"inside the data", std::string("\x05\x00\x00\x00"
                                        "ab",
                                        6)},
        {"before anything", std::string()},
    };
    for (const Case& c : cases) {
        int pair[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
        ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()),
                  write(pair[1], c.bytes.data(), c.bytes.size()));
        close(pair[1]);
        CSocketCommCache channel(pair[0]);
        char* buffer = reinterpret_cast<char*>(1);
        EXPECT_EQ(-1, channel.ReadPkt(&buffer)) << c.what;
        EXPECT_EQ(nullptr, buffer) << c.what;
        channel.Abort();
    }
}

TEST_F(ChannelTest, ANegativeLengthIsRefusedWithAMessage) {
    CSocketCommCache channel(fds_[0]);
    ASSERT_EQ(4, write(fds_[1], "\xff\xff\xff\xff", 4));
    testing::internal::CaptureStderr();
    char* buffer = nullptr;
    EXPECT_EQ(-1, channel.ReadPkt(&buffer));
    EXPECT_EQ("Packet too large (-1)\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, buffer);
    channel.Abort();
}

TEST_F(ChannelTest, AWriteToAClosedPeerFailsTheSend) {
    CSocketCommCache channel(fds_[0]);
    closePeer();
    std::string big(4096, 'x');
    EXPECT_EQ(-1, channel.SendPkt(big.data(), static_cast<int>(big.size())));
    ASSERT_EQ(1, channel.WritePkt("held"));  // only buffered
    char* buffer = nullptr;
    EXPECT_EQ(-1, channel.ReadPkt(&buffer));
    EXPECT_EQ(0, channel.pendingBytes());
    channel.Close();
}

// A server refusing an over-long request answers what it read and closes
// while the front end still holds the end of the request: the answer is read.
TEST_F(ChannelTest, APeerThatAnsweredAndStoppedReadingIsStillHeard) {
    CSocketCommCache channel(fds_[0]);
    ASSERT_EQ(PACKET_OK, packetWrite(fds_[1], "refused", 7));
    closePeer();
    ASSERT_EQ(1, channel.WritePkt("rest of the request"));  // only buffered
    char* buffer = nullptr;
    ASSERT_EQ(7, channel.ReadPkt(&buffer));
    EXPECT_STREQ("refused", buffer);
    delete[] buffer;
    EXPECT_EQ(-1, channel.ReadPkt(&buffer));
    EXPECT_EQ(nullptr, buffer);
    channel.Close();
}

TEST_F(ChannelTest, AbortDropsPendingBytesAndCloseAfterwardsDoesNothing) {
    CSocketCommCache channel(fds_[0]);
    ASSERT_EQ(1, channel.WritePkt("never sent"));
    channel.Abort();
    EXPECT_EQ(-1, channel.GetSocketHandle());
    EXPECT_EQ(0, channel.pendingBytes());
    channel.Close();
    // The peer sees the end of the stream and nothing before it.
    char byte;
    EXPECT_EQ(0, read(fds_[1], &byte, 1));

    CSocketCommCache unconnected;
    ASSERT_EQ(1, unconnected.SendPkt("abc", 3));
    unconnected.Abort();
    EXPECT_EQ(0, unconnected.pendingBytes());
}

TEST(ChannelLength, LengthsAreLittleEndian) {
    unsigned char buf[4];
    zfe::CCommCache::intToBuf(0x01020304, buf);
    EXPECT_EQ(0x04, buf[0]);
    EXPECT_EQ(0x01, buf[3]);
    EXPECT_EQ(0x01020304, zfe::CCommCache::bufToInt(buf));
}

}  // namespace

}  // namespace comm_cache_test
