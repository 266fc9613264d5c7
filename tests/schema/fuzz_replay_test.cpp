// The fuzz corpus of the schema reader replayed as a plain test.
#include <gtest/gtest.h>

#include "tests/fuzz/replay.h"
#include "tests/fuzz/schema_file_target.h"

namespace {

TEST(FuzzReplay, SchemaFileCorpus) {
  zarvfuzz::replayCorpus("schema_file", zarvfuzz::schema_file::testOneInput);
}

}  // namespace
