// The fuzz corpora of the driver-row reader and the table text readers
// replayed as plain tests.
#include <gtest/gtest.h>

#include "tests/fuzz/driver_rows_target.h"
#include "tests/fuzz/table_text_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, DriverRowsCorpus) {
    zarvfuzz::replayCorpus("driver_rows", zarvfuzz::driver_rows::testOneInput);
}

TEST(FuzzReplay, TableTextCorpus) {
    zarvfuzz::replayCorpus("table_text", zarvfuzz::table_text::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
