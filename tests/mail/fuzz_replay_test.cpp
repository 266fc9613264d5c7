// Replays the corpora of the mail readers' fuzz targets.
#include <gtest/gtest.h>

#include "tests/fuzz/address_list_target.h"
#include "tests/fuzz/imap_reply_target.h"
#include "tests/fuzz/mail_record_target.h"
#include "tests/fuzz/mime_message_target.h"
#include "tests/fuzz/pop3_reply_target.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/smtp_reply_target.h"

namespace fuzz_replay_test {

namespace {

// Each test feeds every input in the named corpus to that fuzz target's testOneInput.
TEST(FuzzReplay, MailRecordCorpus) {
    zarvfuzz::replayCorpus("mail_record", zarvfuzz::mail_record::testOneInput);
}

TEST(FuzzReplay, SmtpReplyCorpus) {
    zarvfuzz::replayCorpus("smtp_reply", zarvfuzz::smtp_reply::testOneInput);
    // Once the replay is done, the SMTP reply wait is set to 0, and that value stays in force for
    // any test that runs later in the same process.
    setSmtpReplyWaitForTests(0);
}

TEST(FuzzReplay, AddressListCorpus) {
    zarvfuzz::replayCorpus("address_list", zarvfuzz::address_list::testOneInput);
}

TEST(FuzzReplay, MimeMessageCorpus) {
    zarvfuzz::replayCorpus("mime_message", zarvfuzz::mime_message::testOneInput);
}

TEST(FuzzReplay, Pop3ReplyCorpus) {
    zarvfuzz::replayCorpus("pop3_reply", zarvfuzz::pop3_reply::testOneInput);
}

TEST(FuzzReplay, ImapReplyCorpus) {
    zarvfuzz::replayCorpus("imap_reply", zarvfuzz::imap_reply::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
