// The fuzz corpus of zarv_odbc's reader replayed as a plain test: the
// driver library is loaded from build/lib and its ODBC calls are answered
// by the target's own, which this program exports (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "tests/fuzz/odbc_rows_target.h"
#include "tests/fuzz/replay.h"

namespace {

TEST(FuzzReplay, OdbcRowsCorpus) {
    zarvfuzz::replayCorpus("odbc_rows", zarvfuzz::odbc_rows::testOneInput);
}

}  // namespace
