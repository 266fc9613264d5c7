// The fuzz corpus of the SOAP envelope readers replayed as a plain test.
#include <gtest/gtest.h>

#include "tests/fuzz/replay.h"
#include "tests/fuzz/soap_target.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, SoapCorpus) {
    zarvfuzz::replayCorpus("soap", zarvfuzz::soap::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
