// The fuzz corpus of the driver-row reader replayed as a plain test.
#include <gtest/gtest.h>

#include "tests/fuzz/driver_rows_target.h"
#include "tests/fuzz/replay.h"

namespace {

TEST(FuzzReplay, DriverRowsCorpus) {
    zarvfuzz::replayCorpus("driver_rows", zarvfuzz::driver_rows::testOneInput);
}

}  // namespace
