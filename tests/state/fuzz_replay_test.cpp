// The fuzz corpus of the client-state database's row reader replayed as a
// plain test.
#include <gtest/gtest.h>

#include "tests/fuzz/client_db_rows_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, ClientDbRowsCorpus) {
    zarvfuzz::replayCorpus("client_db_rows", zarvfuzz::client_db_rows::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
