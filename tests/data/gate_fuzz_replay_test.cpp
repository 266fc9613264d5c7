// The fuzz corpora of the gateway session's stream reader and of
// zarv_generic's reader of the gateway's replies replayed as plain tests.
#include <gtest/gtest.h>

#include "tests/fuzz/gate_reply_target.h"
#include "tests/fuzz/gate_session_target.h"
#include "tests/fuzz/replay.h"

namespace gate_fuzz_replay_test {

namespace {

TEST(FuzzReplay, GateSessionCorpus) {
    zarvfuzz::replayCorpus("gate_session", zarvfuzz::gate_session::testOneInput);
}

TEST(FuzzReplay, GateReplyCorpus) {
    zarvfuzz::replayCorpus("gate_reply", zarvfuzz::gate_reply::testOneInput);
}

}  // namespace

}  // namespace gate_fuzz_replay_test
