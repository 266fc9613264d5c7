// The debugger session on its own: addresses it refuses, and the
// breakpoint set as the debugger's operands change it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/packet.h"
#include "server/core/debug_session.h"
#include "server/core/base/process_locks.h"

namespace debug_session_test {

namespace {

TEST(DebugSession, OnlyDottedAddressesConnect) {
    for (const char* host : {"not.an.ip", "255.255.255.255", "", "localhost"}) {
        CDebugSession session(host, 1);
        EXPECT_EQ(session.connect(), 0) << host;
        EXPECT_EQ(session.socket, -1) << host;
        EXPECT_EQ(session.sendText("x"), 0) << "no connection, nothing sent";
    }
}

// The debugger's packets, written ahead into the other end of a pair.
class SessionOverPair : public ::testing::Test {
protected:
    // The session gets one end of a connected pair as its socket; the test plays the debugger on
    // fds_[1], and packets written ahead wait in the socket buffer for the session's reads.
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        session_.socket = fds_[0];
    }
    void TearDown() override { close(fds_[1]); }
    void debuggerSends(const std::string& text) {
        ASSERT_EQ(packetWrite(fds_[1], text.data(), text.size()), PACKET_OK);
    }
    std::string serverSent() {
        char* packet = nullptr;
        uint32_t length = 0;
        if (packetRead(fds_[1], 1024, &packet, &length) != PACKET_OK)
            return "<none>";
        std::string text(packet, length);
        free(packet);
        return text;
    }

    int fds_[2] = {-1, -1};
    // Nothing connects to this address, since SetUp assigns the socket directly.
    CDebugSession session_{"127.0.0.1", 5558};
};

TEST_F(SessionOverPair, BreakpointsFollowTheOperands) {
    debuggerSends("012");
    debuggerSends("/a.kls");
    session_.addBreakpoint();
    EXPECT_EQ(serverSent(), "012") << "echoed as written";
    debuggerSends("7");
    debuggerSends("/a.kls");
    session_.addBreakpoint();
    EXPECT_EQ(serverSent(), "7");
    EXPECT_EQ(session_.isBreakpoint("/a.kls", 12), 1);
    EXPECT_EQ(session_.isBreakpoint("/A.kls", 12), 0) << "file names are case-sensitive";
    EXPECT_EQ(session_.isBreakpoint("/a.kls", 8), 0);

    debuggerSends("12");
    debuggerSends("/a.kls");
    session_.removeBreakpoint();
    EXPECT_EQ(session_.isBreakpoint("/a.kls", 12), 0);
    EXPECT_EQ(session_.isBreakpoint("/a.kls", 7), 1);
    debuggerSends("7");
    debuggerSends("/a.kls");
    session_.removeBreakpoint();
    EXPECT_TRUE(session_.breakpoints.empty()) << "a file's entry goes with its last line";

    debuggerSends("x");  // no digits: line 0
    debuggerSends("/b.kls");
    session_.addBreakpoint();
    EXPECT_EQ(serverSent(), "x");
    EXPECT_EQ(session_.isBreakpoint("/b.kls", 0), 1);
    debuggerSends("/b.kls");
    session_.removeFileBreakpoints();
    EXPECT_TRUE(session_.breakpoints.empty());

    session_.setStepMode();
    EXPECT_EQ(session_.isBreakpoint("/anything.kls", 99), 1);
    session_.clearStepMode();
    EXPECT_EQ(session_.isBreakpoint("/anything.kls", 99), 0);
}

// An empty packet fails one read; the next packet still reads, and sends still work.
TEST_F(SessionOverPair, EmptyPacketIsAFailedReadButTheLinkStays) {
    debuggerSends("");
    debuggerSends("next");
    vxstring text;
    EXPECT_EQ(session_.readText(text), 0);
    EXPECT_EQ(session_.readText(text), 1);
    EXPECT_STREQ(text, "next");
    EXPECT_EQ(session_.sendText("still"), 1);
    EXPECT_EQ(serverSent(), "still");

    // A broken link fails every later send at once.
    close(fds_[1]);
    // A fresh unconnected socket takes the closed end's place so TearDown has a descriptor to
    // close; the session's peer is gone, so reads fail and sends return -1.
    fds_[1] = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(session_.readText(text), 0);
    EXPECT_EQ(session_.sendText("gone"), -1);
    session_.sendEndTrace("/a.kls");
}

}  // namespace

}  // namespace debug_session_test
