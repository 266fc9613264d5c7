// Replays the corpora of the mail readers' fuzz targets.
#include <gtest/gtest.h>

#include "tests/fuzz/mail_record_target.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/smtp_reply_target.h"

namespace {

TEST(FuzzReplay, MailRecordCorpus) {
    zarvfuzz::replayCorpus("mail_record", zarvfuzz::mail_record::testOneInput);
}

TEST(FuzzReplay, SmtpReplyCorpus) {
    zarvfuzz::replayCorpus("smtp_reply", zarvfuzz::smtp_reply::testOneInput);
    setSmtpReplyWaitForTests(0);
}

}  // namespace
