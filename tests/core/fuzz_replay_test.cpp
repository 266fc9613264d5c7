// The fuzz corpora of the front-end request reader, the monitor, the mail
// trigger and the shared scope's file replayed as plain tests, and the
// hostile framing the request reader must refuse before the password is
// checked.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/packet.h"
#include "server/core/fe_protocol.h"
#include "server/runtime/mail_trigger.h"
#include "server/core/monitor.h"
#include "server/net/mail_builder.h"
#include "tests/fuzz/fe_request_target.h"
#include "tests/fuzz/mail_trigger_target.h"
#include "tests/fuzz/monitor_target.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/shared_data_target.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, FrontEndRequestCorpus) {
    zarvfuzz::replayCorpus("fe_request", zarvfuzz::fe_request::testOneInput);
}

TEST(FuzzReplay, MonitorCorpus) {
    zarvfuzz::replayCorpus("monitor", zarvfuzz::monitor::testOneInput);
}
TEST(FuzzReplay, MailTriggerCorpus) {
    zarvfuzz::replayCorpus("mail_trigger", zarvfuzz::mail_trigger::testOneInput);
}
TEST(FuzzReplay, SharedDataCorpus) {
    zarvfuzz::replayCorpus("shared_data", zarvfuzz::shared_data::testOneInput);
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
        EXPECT_EQ(
            readRequest(header(0) + header(14) + "__VERSION:30,2" + header(10).substr(0, cut)), 0);
    }
}

std::string packets(const std::vector<std::string>& payloads) {
    std::string bytes;
    for (const std::string& p : payloads)
        bytes += header(static_cast<uint32_t>(p.size())) + p;
    return bytes;
}

TEST(HostileInput, MonitorCommandOverSixtyFourKibibytesIsRefused) {
    zarvfuzz::runInput(zarvfuzz::monitor::testOneInput, "");  // the target's set-up
    for (uint32_t length : {65537u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        std::string bytes = header(length) + std::string(100, 'x');
        zarvfuzz::SocketFeed feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        std::string command;
        EXPECT_FALSE(readMonitorCommand(feed.readEnd(), command));
        EXPECT_TRUE(command.empty());
    }
    // And a whole session that begins so ends without a crash.
    EXPECT_EQ(zarvfuzz::runInput(zarvfuzz::monitor::testOneInput, header(65537) + "x"), 0);
}

TEST(HostileInput, MailTriggerFieldOverSixtyFourKibibytesQueuesNothing) {
    zarvfuzz::runInput(zarvfuzz::mail_trigger::testOneInput, "");  // the target's set-up
    const std::vector<std::string> fields = {"_SendEmail", "a@x", "b@y", "c@z",
                                             "Subj",       "",    "",    "Body"};
    for (size_t oversized = 0; oversized < fields.size(); ++oversized) {
        SCOPED_TRACE(oversized);
        std::string bytes = packets({fields.begin(), fields.begin() + oversized}) + header(65537) +
                            std::string(65537, 'x');
        clearMailQueue();
        {
            zarvfuzz::SocketFeed feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            serveMailTrigger(feed.readEnd());
        }
        EXPECT_TRUE((queuedMailCount() == 0));
    }
}

TEST(HostileInput, SendEmailClosedAfterEachOfItsFirstSevenPacketsQueuesNothing) {
    zarvfuzz::runInput(zarvfuzz::mail_trigger::testOneInput, "");  // the target's set-up
    const std::vector<std::string> fields = {"_SendEmail", "a@x", "b@y", "c@z",
                                             "Subj",       "",    "",    "Body"};
    for (size_t sent = 1; sent <= 7; ++sent) {
        SCOPED_TRACE(sent);
        std::string bytes = packets({fields.begin(), fields.begin() + sent});
        clearMailQueue();
        {
            zarvfuzz::SocketFeed feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            serveMailTrigger(feed.readEnd());
        }
        EXPECT_TRUE((queuedMailCount() == 0));
    }
    // All eight queue the mail: the cases above fail for the cut alone.
    std::string bytes = packets(fields);
    clearMailQueue();
    {
        zarvfuzz::SocketFeed feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        serveMailTrigger(feed.readEnd());
    }
    EXPECT_EQ(queuedMailCount(), 1);
    clearMailQueue();
}

}  // namespace

}  // namespace fuzz_replay_test
