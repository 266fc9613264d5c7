// Packets refused as too large, on a real zarvsvr: a peer that sends one
// after another (as a fuzzer does) is reported in the log, a line a second
// at most with a count of those left out, and nothing reaches the daemon's
// standard output or error.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "common/packet.h"
#include "tests/core/core_e2e_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_waits.h"

namespace packet_refusal_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::ServerLauncher;

// A greeting whose header announces one byte more than a peer that has not
// given the password may send; the server refuses it unread and answers
// with its refusal page.
void sendOversizedGreeting() {
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    unsigned char header[4];
    packetPutLength(header, kSmallPacketCap + 1);
    ASSERT_TRUE(client.sendRaw(std::string(reinterpret_cast<char*>(header), 4)));
    zarvtest::FeReply reply;
    client.readReply(&reply);
}

// The refusals the log accounts for: a line each, plus the counts of those
// left out, whether the peer's next refusal carries them or the listener
// writes them on their own once the peer's second has passed.
long refusalsLogged(const std::string& log, long* lines) {
    static const std::regex line(
        "Packet too large \\(65537\\) from uid [0-9]+"
        "(; ([0-9]+) more from it left out of the log)?"
        "|([0-9]+) more packet\\(s\\) too large from uid [0-9]+ left out of the log");
    long total = 0;
    *lines = 0;
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        ++*lines;
        if ((*it)[3].matched)
            total += std::stol((*it)[3].str());
        else
            total += 1 + ((*it)[2].matched ? std::stol((*it)[2].str()) : 0);
    }
    return total;
}

TEST(PacketRefusal, ARunOfOversizedPacketsIsCountedInTheLogAtALineASecond) {
    ServerLauncher server;
    START_OR_FAIL(server);
    const int kRun = 40;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRun; ++i)
        sendOversizedGreeting();
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    // One more after the peer's second has passed carries the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    sendOversizedGreeting();

    long lines = 0;
    EXPECT_TRUE(zarvtest::eventually(
        [&] { return refusalsLogged(server.log(), &lines) == kRun + 1; }, std::chrono::seconds(10)))
        << server.log();
    EXPECT_LE(lines, seconds + 3) << server.log();
    EXPECT_FALSE(contains(server.standardOutput(), "Packet too large")) << server.standardOutput();
    EXPECT_FALSE(contains(server.standardError(), "Packet too large")) << server.standardError();
}

TEST(PacketRefusal, ThePeersLastCountIsLoggedWhenItSendsNothingMore) {
    ServerLauncher server;
    START_OR_FAIL(server);
    // Three within the peer's second, then silence: the first gets its
    // line, the two left out theirs once the second has passed.
    for (int i = 0; i < 3; ++i)
        sendOversizedGreeting();
    static const std::regex leftOut(
        "2 more packet\\(s\\) too large from uid [0-9]+ left out of the log since the last line");
    EXPECT_TRUE(zarvtest::eventually(
        [&] {
            std::string log = server.log();
            return std::regex_search(log, leftOut);
        },
        std::chrono::seconds(5)))
        << server.log();
}

// A packet that carries a number of the protocol (here the form count)
// announcing 200 MB is refused unread at the password's small cap: the
// refusal page at once, the connection closed, and the log line.
TEST(PacketRefusal, ACountPacketOfHundredsOfMegabytesIsRefusedUnread) {
    ServerLauncher server;
    START_OR_FAIL(server);
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    std::string answer;
    ASSERT_TRUE(client.send("__PWD") && client.send("") && client.read(&answer));
    ASSERT_EQ(answer, "1");
    for (const char* packet : {"__VERSION:30,2", "__BeginCGI", "15;10.1.2.3", "__EndCGI", "0"})
        ASSERT_TRUE(client.send(packet));
    unsigned char header[4];
    packetPutLength(header, 200000000);
    ASSERT_TRUE(client.sendRaw(std::string(reinterpret_cast<char*>(header), 4)));
    zarvtest::FeReply reply;
    client.readReply(&reply);
    EXPECT_TRUE(contains(reply.page(), "Error Code = 12020")) << reply.page().substr(0, 300);
    EXPECT_TRUE(client.serverClosed());
    EXPECT_TRUE(zarvtest::eventually(
        [&] { return contains(server.log(), "Packet too large (200000000) from uid"); },
        std::chrono::seconds(5)))
        << server.log();
}

}  // namespace

}  // namespace packet_refusal_e2e_test
