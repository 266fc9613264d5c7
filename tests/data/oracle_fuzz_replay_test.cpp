// The fuzz corpus of zarv_oracle's row reader replayed as a plain test; the
// driver and its call layer are built into this program (see
// tests/CMakeLists.txt), with the target's backend installed.
#include <gtest/gtest.h>

#include "tests/fuzz/oracle_rows_target.h"
#include "tests/fuzz/replay.h"

namespace {

TEST(FuzzReplay, OracleRowsCorpus) {
    zarvfuzz::replayCorpus("oracle_rows", zarvfuzz::oracle_rows::testOneInput);
}

}  // namespace
