// The report of packets refused as too large: a line a second at most for
// each peer, the next one counting those left out, and a table of peers
// that stays bounded however many peers send them.

#include "server/core/packet_refusal_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace packet_refusal_log_test {

namespace {

using Clock = CPacketRefusalLog::Clock;
using Lines = std::vector<std::string>;

Clock::time_point at(int milliseconds) {
    static const Clock::time_point start = Clock::now();
    return start + std::chrono::milliseconds(milliseconds);
}

TEST(PacketRefusalLog, ALineASecondPerPeerAndTheNextCountsTheOnesLeftOut) {
    CPacketRefusalLog report;
    struct Step {
        const char* peer;
        int ms;
        Lines lines;
    };
    const Step steps[] = {
        {"10.0.0.1", 0, {"Error: Packet too large (70000) from 10.0.0.1"}},
        {"10.0.0.1", 100, {}},
        {"10.0.0.2", 150, {"Error: Packet too large (70000) from 10.0.0.2"}},
        {"10.0.0.1", 999, {}},
        {"10.0.0.1",
         1000,
         {"Error: Packet too large (70000) from 10.0.0.1; 2 more from it left out of the log "
          "since the last line"}},
        {"10.0.0.1", 2500, {"Error: Packet too large (70000) from 10.0.0.1"}},
        {"", 2600, {"Error: Packet too large (70000) from an unknown peer"}},
    };
    for (const Step& s : steps)
        EXPECT_EQ(s.lines, report.linesFor(s.peer, 70000, at(s.ms))) << s.peer << " at " << s.ms;
}

TEST(PacketRefusalLog, ManyPeersShareOneRecordOnceTheTableIsFull) {
    CPacketRefusalLog report;
    const size_t most = CPacketRefusalLog::kMostPeers;
    for (size_t i = 0; i < most; ++i)
        ASSERT_EQ(1u, report.linesFor("p" + std::to_string(i), -1, at(0)).size());
    EXPECT_EQ(Lines{}, report.linesFor("p0", -1, at(100)));
    // While every remembered peer's second lasts, new peers share a record.
    EXPECT_EQ(Lines{"Error: Packet too large (-1) from q1, one of more than 1024 peers at once"},
              report.linesFor("q1", -1, at(500)));
    EXPECT_EQ(Lines{}, report.linesFor("q2", -1, at(600)));
    // Once their second has passed they leave the table; the refusals left
    // out, p0's and the shared record's, get their lines as they go.
    EXPECT_EQ((Lines{"Error: 1 more packet(s) too large from p0 left out of the log since the last "
                     "line",
                     "Error: 1 more packet(s) too large from peers not named left out of the log "
                     "since the last line",
                     "Error: Packet too large (-1) from q3"}),
              report.linesFor("q3", -1, at(1700)));
    EXPECT_EQ(Lines{"Error: Packet too large (-1) from q2"}, report.linesFor("q2", -1, at(1800)));
}

TEST(PacketRefusalLog, ACountLeftOutIsDueOnceItsSecondHasPassedWithoutAnotherRefusal) {
    CPacketRefusalLog report;
    ASSERT_EQ(1u, report.linesFor("10.0.0.1", 70000, at(0)).size());
    report.linesFor("10.0.0.1", 70000, at(200));
    report.linesFor("10.0.0.1", 70000, at(300));
    ASSERT_EQ(1u, report.linesFor("10.0.0.2", 70000, at(100)).size());
    EXPECT_EQ(Lines{}, report.takeDueLines(at(999)));
    EXPECT_EQ(Lines{"Error: 2 more packet(s) too large from 10.0.0.1 left out of the log since "
                    "the last line"},
              report.takeDueLines(at(1000)));
    EXPECT_EQ(Lines{}, report.takeDueLines(at(5000)));
    // That line counts as the peer's line of its second.
    EXPECT_EQ(Lines{}, report.linesFor("10.0.0.1", 70000, at(1500)));
    EXPECT_EQ(Lines{"Error: 1 more packet(s) too large from 10.0.0.1 left out of the log since "
                    "the last line"},
              report.takeDueLines(at(2000)));
}

}  // namespace

}  // namespace packet_refusal_log_test
