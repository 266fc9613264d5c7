// The fuzz corpus of the XML reader replayed as a plain test.
#include <gtest/gtest.h>

#include "tests/fuzz/replay.h"
#include "tests/fuzz/xml_target.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, XmlCorpus) {
    zarvfuzz::replayCorpus("xml", zarvfuzz::xml::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
