// The fuzz corpora of the schema reader and the validator replayed as
// plain tests.
#include <gtest/gtest.h>

#include "tests/fuzz/replay.h"
#include "tests/fuzz/schema_file_target.h"
#include "tests/fuzz/schema_validate_target.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, SchemaFileCorpus) {
    zarvfuzz::replayCorpus("schema_file", zarvfuzz::schema_file::testOneInput);
}

}  // namespace

namespace {

TEST(FuzzReplay, SchemaValidateCorpus) {
    zarvfuzz::replayCorpus("schema_validate", zarvfuzz::schema_validate::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
