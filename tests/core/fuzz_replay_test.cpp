// The fuzz corpus of the front-end request reader replayed as a plain test,
// and the hostile framing it must refuse before the password is checked.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/packet.h"
#include "server/core/fe_protocol.h"
#include "tests/fuzz/fe_request_target.h"
#include "tests/fuzz/replay.h"

namespace {

TEST(FuzzReplay, FrontEndRequestCorpus) {
    zarvfuzz::replayCorpus("fe_request", zarvfuzz::fe_request::testOneInput);
}

// readFeRequest over the bytes a front end sent after the "__PWD" greeting
// before it hung up.
int readRequest(const std::string& bytes) {
    zarvfuzz::SocketFeed feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    cgiClass request;
    request.socket = feed.readEnd();
    request.connected = 1;
    bool isMonitor = false;
    return readFeRequest(&request, 1, &isMonitor, strdup("__PWD"));
}

std::string header(uint32_t length) {
    unsigned char bytes[kPacketHeaderSize];
    packetPutLength(bytes, length);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

TEST(HostileInput, PasswordAnnouncingTwoGigabytesEndsTheRequest) {
    // Set up as the fuzz target runs: no password, uploads to a scratch folder.
    zarvfuzz::runInput(zarvfuzz::fe_request::testOneInput, std::string(1, '\0'));
    EXPECT_EQ(readRequest(header(0x7FFFFFFFu) + "secret"), 0);
    EXPECT_EQ(readRequest(header(0x80000000u)), 0);
    EXPECT_EQ(readRequest(header(0xFFFFFFFFu)), 0);
    // The same length later in the request, after the password.
    EXPECT_EQ(readRequest(header(0) + header(0x7FFFFFFFu)), 0);
}

TEST(HostileInput, LengthFieldCutShortEndsTheRequest) {
    zarvfuzz::runInput(zarvfuzz::fe_request::testOneInput, std::string(1, '\0'));
    for (size_t cut = 0; cut < static_cast<size_t>(kPacketHeaderSize); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(readRequest(header(0).substr(0, cut)), 0);
        // The cut after the password, in the middle of the request.
        EXPECT_EQ(readRequest(header(0) + header(14) + "__VERSION:30,2" + header(10).substr(0, cut)), 0);
    }
}

}  // namespace
