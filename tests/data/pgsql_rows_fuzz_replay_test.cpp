// The fuzz corpus of zarv_pgsql's reading of libpq results replayed as a
// plain test: the driver library is loaded from build/lib and the libpq
// calls that would reach a server are answered by the target's own, which
// this program exports (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include "tests/fuzz/pgsql_rows_target.h"
#include "tests/fuzz/replay.h"

namespace {

TEST(FuzzReplay, PgsqlRowsCorpus) {
    zarvfuzz::replayCorpus("pgsql_rows", zarvfuzz::pgsql_rows::testOneInput);
}

}  // namespace
