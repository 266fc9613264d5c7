// The fuzz corpus of the Apache module's response writer replayed as a
// plain test, and header blocks it must refuse or cut without writing
// anything it should not.

#include <gtest/gtest.h>

#include <string>

#include "tests/fuzz/apache_reply_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

namespace {

using zarvfuzz::apache_reply::ReplyInput;
using zarvfuzz::apache_reply::runWriter;

ReplyInput parsed(const std::string& first) {
    ReplyInput input;
    input.first = first;
    return input;
}

TEST(ApacheFuzzReplay, ReplyCorpus) {
    zarvfuzz::replayCorpus("apache_reply", zarvfuzz::apache_reply::testOneInput);
}

TEST(ApacheReplyWriter, MalformedHeaderBlocksSendNothingOrWhatTheyHold) {
    std::string manyLines;
    while (manyLines.size() < (1u << 20))
        manyLines += "X-Long: " + std::string(100, 'v') + "\r\n";
    // A header line without a colon ends the reply before anything is sent.
    aphost::Response bad = runWriter(parsed("Content-Type: text/html\r\nno colon\r\n\r\nbody"));
    EXPECT_FALSE(bad.headSent);
    EXPECT_EQ("", bad.output);

    // A header block of 1 MiB reaches the tables whole (the values merged
    // under one name).
    aphost::Response big =
        runWriter(parsed("Content-Type: text/plain\r\n" + manyLines + "\r\nend"));
    EXPECT_TRUE(big.headSent);
    EXPECT_EQ("end", big.body);
    ASSERT_EQ(1u, big.errHeadersOut.size());
    EXPECT_GT(big.errHeadersOut[0].second.size(), 900000u);

    // A Location header without a target still gives the whole page.
    aphost::Response empty = runWriter(parsed("Location:\r\n\r\n"));
    EXPECT_NE(std::string::npos, empty.output.find("<a HREF=\"\">here</a>")) << empty.output;
}

}  // namespace

}  // namespace fuzz_replay_test
