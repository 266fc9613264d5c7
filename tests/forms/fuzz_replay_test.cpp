// The fuzz corpus of the server-side form check replayed as a plain test.
#include <gtest/gtest.h>

#include "tests/fuzz/form_check_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

namespace {

TEST(FormsFuzzReplay, FormCheckCorpus) {
    zarvfuzz::replayCorpus("form_check", zarvfuzz::form_check::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
