// The fuzz corpus of the gateway session's stream reader replayed as a
// plain test.
#include <gtest/gtest.h>

#include "tests/fuzz/gate_session_target.h"
#include "tests/fuzz/replay.h"

namespace gate_fuzz_replay_test {

namespace {

TEST(FuzzReplay, GateSessionCorpus) {
    zarvfuzz::replayCorpus("gate_session", zarvfuzz::gate_session::testOneInput);
}

}  // namespace

}  // namespace gate_fuzz_replay_test
