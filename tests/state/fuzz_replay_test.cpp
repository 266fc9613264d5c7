// The fuzz corpora of the client-state database's row reader and of the
// file store's files replayed as plain tests.
#include <gtest/gtest.h>

#include "tests/fuzz/client_db_rows_target.h"
#include "tests/fuzz/client_files_target.h"
#include "tests/fuzz/replay.h"

namespace fuzz_replay_test {

namespace {

TEST(FuzzReplay, ClientDbRowsCorpus) {
    zarvfuzz::replayCorpus("client_db_rows", zarvfuzz::client_db_rows::testOneInput);
}

TEST(FuzzReplay, ClientFilesCorpus) {
    zarvfuzz::replayCorpus("client_files", zarvfuzz::client_files::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
