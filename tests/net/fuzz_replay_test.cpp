// The fuzz corpora of the network clients' readers and the socket tags'
// receives replayed as plain tests.
#include <gtest/gtest.h>

#include "tests/fuzz/ftp_reply_target.h"
#include "tests/fuzz/http_reply_target.h"
#include "tests/fuzz/http_url_target.h"
#include "tests/fuzz/remote_call_target.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/socket_tags_target.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, HttpReplyCorpus) {
    zarvfuzz::replayCorpus("http_reply", zarvfuzz::http_reply::testOneInput);
}

TEST(FuzzReplay, HttpUrlCorpus) {
    zarvfuzz::replayCorpus("http_url", zarvfuzz::http_url::testOneInput);
}

TEST(FuzzReplay, FtpReplyCorpus) {
    zarvfuzz::replayCorpus("ftp_reply", zarvfuzz::ftp_reply::testOneInput);
}

TEST(FuzzReplay, RemoteCallCorpus) {
    zarvfuzz::replayCorpus("remote_call", zarvfuzz::remote_call::testOneInput);
}

TEST(FuzzReplay, SocketTagsCorpus) {
    zarvfuzz::replayCorpus("socket_tags", zarvfuzz::socket_tags::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
