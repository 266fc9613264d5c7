// The mail trigger exchange, in process on a socket pair, with the mail
// builder's recording queue behind the mail composition.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/comm_class.h"
#include "server/core/base/log.h"
#include "server/runtime/mail_trigger.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/socket_settings.h"
#include "tests/support/mail_kit.h"

namespace mail_trigger_test {

namespace {

// Each test serves ends[0] with serveMailTrigger and writes as the client through ends[1]. SetUp
// gives it a fresh temporary folder with a level-3 log and an empty mail queue; TearDown undoes
// all of these.
class MailTriggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        char pattern[] = "/tmp/zarv-mailtrig-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setLogFilePath(dir + "/zarvel.log");
        setLogLevel(3);
        // A serve on an end left open and silent waits this long before it gives up. The
        // silent-peer test lowers it so it runs quickly.
        socketSettings.SocketTimeout = 20;
        clearMailQueue();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    }
    void TearDown() override {
        // A test sets an end to -1 once it has closed it, so TearDown closes only the ends still
        // open.
        if (ends[0] >= 0)
            close(ends[0]);
        if (ends[1] >= 0)
            close(ends[1]);
        setLogFilePath("");
        setLogLevel(0);
        std::error_code removeError;
        std::filesystem::remove_all(dir, removeError);
        // If the folder cannot be removed, the test fails rather than leaving the folder behind.
        ASSERT_FALSE(removeError) << removeError.message();
    }
    // Writes the packets from the client end and closes it.
    void send(const std::vector<std::string>& packets) {
        for (const std::string& p : packets) {
            unsigned char header[4];
            // Each packet is a 4-byte length from intToBuf followed by the payload. An empty
            // packet is sent as the header alone, telling the server the field is empty.
            commClass::intToBuf(header, static_cast<int>(p.size()));
            ASSERT_EQ(write(ends[1], header, 4), 4);
            if (!p.empty()) {
                ASSERT_EQ(write(ends[1], p.data(), p.size()), static_cast<ssize_t>(p.size()));
            }
        }
        // Closing the client end is the end of stream the serve reads up to. A serve called
        // without send() would wait for the socket time-out.
        close(ends[1]);
        ends[1] = -1;
    }
    std::string log() const {
        std::ifstream in(dir + "/zarvel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir;
    int ends[2] = {-1, -1};
};

TEST_F(MailTriggerTest, SendEmailQueuesOnePlainTextMail) {
    // The command word is matched regardless of case: each of the three spellings queues exactly
    // one mail.
    for (const char* word : {"_SendEmail", "_sendemail", "_SENDEMAIL"}) {
        clearMailQueue();
        // Both ends of the previous pair were already closed, ends[1] by send and ends[0] at the
        // end of the loop body, so they are only marked -1 here.
        ends[0] = ends[1] = -1;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        // Packets in order: word, sender, to, cc, subject, two empty fields, body. The sender also
        // becomes the reply-to.
        send({word, "a@x", "b@y", "c@z", "Subj", "", "", "Body"});
        EXPECT_EQ(serveMailTrigger(ends[0]), 1) << word;
        std::vector<MailMessage> mails = zarvtest::queuedMails();
        ASSERT_EQ(mails.size(), 1u) << word;
        const MailMessage& m = mails[0];
        EXPECT_EQ(m.sender, "a@x");
        EXPECT_EQ(m.replyTo, "a@x");
        EXPECT_EQ(m.to, "b@y");
        EXPECT_EQ(m.cc, "c@z");
        EXPECT_EQ(m.subject, "Subj");
        EXPECT_EQ(m.charset, "iso-8859-1") << "an empty charset keeps the default";
        EXPECT_EQ(m.textBody, "Body");
        // Nothing is sent back: the server's end is still open, so probe it
        // without waiting.
        char byte;
        // A zero means every packet was read and only the client's close is left, so no bytes were
        // left unread.
        EXPECT_EQ(recv(ends[0], &byte, 1, MSG_DONTWAIT), 0)
            << "only the end of the client's stream";
        close(ends[0]);
        ends[0] = -1;
    }
    EXPECT_NE(log().find("Email sending request acquired\n"), std::string::npos);
}

// Header fields lose their CR, LF and NUL bytes, and nothing else. For example, "c@z\0d" becomes
// "c@zd" and "b@y\n" becomes "b@y". The body keeps them.
TEST_F(MailTriggerTest, HeaderFieldsStayOneLine) {
    send({"_SendEmail", "a@x\r\nBcc: evil@z", "b@y\n", std::string("c@z\0d", 5), "a\r\nBcc: x", "",
          "", "line one\r\nline two"});
    EXPECT_EQ(serveMailTrigger(ends[0]), 1);
    std::vector<MailMessage> mails = zarvtest::queuedMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].subject, "aBcc: x");
    EXPECT_EQ(mails[0].sender, "a@xBcc: evil@z");
    EXPECT_EQ(mails[0].replyTo, "a@xBcc: evil@z");
    EXPECT_EQ(mails[0].to, "b@y");
    EXPECT_EQ(mails[0].cc, "c@zd");
    EXPECT_EQ(mails[0].textBody, "line one\r\nline two") << "the body keeps its lines";
}

TEST_F(MailTriggerTest, IncompleteOrOtherCommandsQueueNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> packets;
        int result;
        const char* logLine;
    };
    // The result is 1 whenever a command word was read, even if the mail is cut short or the word
    // is unknown. It is 0 when the client closes without sending anything.
    const Case cases[] = {
        {"closed after the Subject",
         {"_SendEmail", "a@x", "b@y", "c@z", "Subj"},
         1,
         "Email sending request acquired\n"},
        {"activate",
         {"_ActivateEmail"},
         1,
         "Email sending function was activated by external program\n"},
        {"activate in lower case",
         {"_activateemail"},
         1,
         "Email sending function was activated by external program\n"},
        {"another word", {"_SendMail", "a@x", "b@y", "c@z", "S", "", "", "B"}, 1, nullptr},
        {"nothing at all", {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        clearMailQueue();
        // The log is removed for each case, so the empty-log check for an unknown word sees only
        // this case's lines.
        std::remove((dir + "/zarvel.log").c_str());
        ends[0] = ends[1] = -1;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        send(c.packets);
        EXPECT_EQ(serveMailTrigger(ends[0]), c.result) << c.what;
        EXPECT_TRUE(zarvtest::queuedMails().empty()) << c.what;
        if (c.logLine) {
            EXPECT_NE(log().find(c.logLine), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(log(), "") << c.what;
        }
        close(ends[0]);
        ends[0] = -1;
    }
}

TEST_F(MailTriggerTest, OversizedPacketIsRefused) {
    // One byte over the cap. The serve refuses on the header and returns 0 without waiting for the
    // payload. If it did wait, the open client end would hold it for the full 20-second time-out.
    std::string big(kCommSmallCap + 1, 'x');
    // Written from a thread-free writer: the header alone tells the cap, so
    // only it is sent.
    unsigned char header[4];
    commClass::intToBuf(header, static_cast<int>(big.size()));
    ASSERT_EQ(write(ends[1], header, 4), 4);
    EXPECT_EQ(serveMailTrigger(ends[0]), 0);
    EXPECT_TRUE(zarvtest::queuedMails().empty());
}

TEST_F(MailTriggerTest, SilentPeerIsDroppedAfterTheSocketTimeout) {
    // Lowered to 1 to keep the test short: the serve returns 0 only after this time-out has run.
    socketSettings.SocketTimeout = 1;
    // The client end stays open and says nothing.
    EXPECT_EQ(serveMailTrigger(ends[0]), 0);
    EXPECT_TRUE(zarvtest::queuedMails().empty());
}

TEST_F(MailTriggerTest, FailedCompositionQueuesNothing) {
    // A full queue with no spool folder refuses the commit.
    zarvtest::fillMailQueue();
    send({"_SendEmail", "a@x", "b@y", "", "S", "", "", "B"});
    EXPECT_EQ(serveMailTrigger(ends[0]), 1);
    EXPECT_EQ(queuedMailCount(), kMailQueueLimit);
    // Empties the queue so that later tests start from an empty queue.
    clearMailQueue();
}

}  // namespace

}  // namespace mail_trigger_test
