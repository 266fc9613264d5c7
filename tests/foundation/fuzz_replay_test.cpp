// The fuzz corpora of the foundation readers (packets, the value text form,
// INI and configuration files, the mask matcher) replayed as plain tests,
// and the hostile inputs each of them must turn into a clear refusal.

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/packet.h"
#include "common/vxstring.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/script_value.h"
#include "server/objects/value_text_reader.h"
#include "server/core/base/string_helpers.h"
#include "server/core/settings/config_file.h"
#include "tests/fuzz/config_target.h"
#include "tests/fuzz/ini_target.h"
#include "tests/fuzz/match_mask_target.h"
#include "tests/fuzz/packet_target.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/value_text_target.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, PacketCorpus) {
    zarvfuzz::replayCorpus("packet", zarvfuzz::packet::testOneInput);
}
TEST(FuzzReplay, ValueTextCorpus) {
    zarvfuzz::replayCorpus("value_text", zarvfuzz::value_text::testOneInput);
}
TEST(FuzzReplay, IniCorpus) {
    zarvfuzz::replayCorpus("ini", zarvfuzz::ini::testOneInput);
}
TEST(FuzzReplay, ConfigCorpus) {
    zarvfuzz::replayCorpus("config", zarvfuzz::config::testOneInput);
}
// libFuzzer reads its seeds and writes what it finds by the paths it was
// given, relative ones too: the configuration target loads in its scratch
// folder and gives the working folder back as it found it.
TEST(FuzzReplay, ConfigTargetGivesTheWorkingFolderBack) {
    char before[PATH_MAX];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::config::testOneInput, "[Main]\nLogLevel=2\n"), 0);
    char after[PATH_MAX];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);
}
TEST(FuzzReplay, MatchMaskCorpus) {
    zarvfuzz::replayCorpus("match_mask", zarvfuzz::match_mask::testOneInput);
}

// ---------------------------------------------------------------- hostile inputs

// What the reader makes of the bytes a peer sent before hanging up.
PacketStatus readOne(const std::string& bytes, int cap, uint32_t* announced) {
    zarvfuzz::SocketFeed feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    char* payload = nullptr;
    PacketStatus status = packetRead(feed.readEnd(), cap, &payload, announced);
    EXPECT_EQ(payload, nullptr);
    std::free(payload);
    return status;
}

TEST(HostileInput, PacketOfTwoGigabytesIsRefusedBeforeAnythingIsAllocated) {
    unsigned char header[kPacketHeaderSize];
    packetPutLength(header, 0x7FFFFFFFu);
    uint32_t announced = 0;
    EXPECT_EQ(readOne(std::string(reinterpret_cast<char*>(header), sizeof header) + "abc",
                      kSmallPacketCap, &announced),
              PACKET_TOO_LARGE);
    EXPECT_EQ(announced, 0x7FFFFFFFu);
    // And under the default cap of authenticated traffic.
    EXPECT_EQ(readOne(std::string(reinterpret_cast<char*>(header), sizeof header),
                      kDefaultLargePacketCap, &announced),
              PACKET_TOO_LARGE);
}

TEST(HostileInput, LengthFieldCutShortIsThePeerGoingAway) {
    for (size_t cut = 0; cut < static_cast<size_t>(kPacketHeaderSize); ++cut) {
        SCOPED_TRACE(cut);
        uint32_t announced = 0;
        EXPECT_EQ(readOne(std::string("\x05\x00\x00\x00", cut), kSmallPacketCap, &announced),
                  PACKET_PEER_CLOSED);
    }
}

TEST(HostileInput, HundredThousandNestedArraysAreRefused) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "10&1&";
    text += "1&7&";
    std::vector<char> bytes(text.begin(), text.end());
    bytes.push_back('\0');
    char* cursor = bytes.data();
    CScriptValue value;
    EXPECT_EQ(deserializeValue(cursor, value), 0);
    EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::value_text::testOneInput, text), 0);
}

TEST(HostileInput, IniLineOfOneMebibyteIsReadWholeAndCutToTheBuffer) {
    ASSERT_TRUE(createProcessLocks());
    const std::string huge(1 << 20, 'v');
    std::string content = "[Main]\nHuge=" + huge + "\nAfter=1\n[" + huge + "]\nInside=2\n";
    std::string path = zarvfuzz::writeScratchFile(
        "huge.ini", reinterpret_cast<const uint8_t*>(content.data()), content.size());
    char buffer[64];
    EXPECT_EQ(getIniValue("Main", "Huge", "", buffer, sizeof buffer, path.c_str()), 63);
    EXPECT_EQ(std::string(buffer), huge.substr(0, 63));
    EXPECT_EQ(getIniValue("Main", "After", "", buffer, sizeof buffer, path.c_str()), 1);
    EXPECT_STREQ(buffer, "1");
    EXPECT_EQ(getIniValue(huge.c_str(), "Inside", "", buffer, sizeof buffer, path.c_str()), 1);
    EXPECT_STREQ(buffer, "2");
}

// Found by the fuzzer: the connection counts of the numbered mail servers
// were summed in an int, which a large count overflowed. The pool makes at
// most 256 connections in all.
TEST(HostileInput, MailConnectionCountsNeitherOverflowNorGoNegative) {
    struct Case {
        const char* counts;  // SMTP_Connections1 and 2
        int connections;
    } cases[] = {
        {"2147483647", kSmtpConnectionLimit},
        {"-5", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts);
        std::string file =
            std::string("[SMTP]\nSMTP_Server=a\nSMTP_Server1=b\nSMTP_Connections1=") + c.counts +
            "\nSMTP_Server2=c\nSMTP_Connections2=" + c.counts + "\n";
        zarvfuzz::runInput(zarvfuzz::config::testOneInput, "");  // the target's set-up
        zarvfuzz::config::InScratchFolder inScratch;
        configFilePath = zarvfuzz::writeScratchFile(
            "zarvsvr.conf", reinterpret_cast<const uint8_t*>(file.data()), file.size());
        loadServerConfig(true);
        int connections = smtpConnectionCount();
        zarvfuzz::config::forgetConfiguration();
        EXPECT_EQ(connections, c.connections);
    }
}

TEST(HostileInput, TenThousandMasksAreTriedInTurn) {
    std::string masks;
    // Letter, digit runs and a literal tail: only the last mask fits.
    for (int i = 0; i < 10000; ++i)
        masks += (i ? "|" : "") + std::string("Za-\\") + std::to_string(i);
    EXPECT_EQ(matchMaskList(masks.c_str(), "xyz-9999"), 1);
    EXPECT_EQ(matchMaskList(masks.c_str(), "xyz-10000"), 0);
    EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::match_mask::testOneInput,
                                 masks + std::string(1, '\0') + "xyz-9999"),
              0);
}

}  // namespace

}  // namespace fuzz_replay_test
