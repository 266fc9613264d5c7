// The fuzz corpora of the scheduler's task files and the debugger's packets,
// replayed as plain tests.
#include <gtest/gtest.h>

#include "tests/fuzz/debugger_target.h"
#include "tests/fuzz/replay.h"
#include "tests/fuzz/task_file_target.h"

namespace fuzz_replay_test {

namespace {

TEST(SchedFuzzReplay, TaskFileCorpus) {
    zarvfuzz::replayCorpus("task_file", zarvfuzz::task_file::testOneInput);
}

TEST(SchedFuzzReplay, DebuggerCorpus) {
    zarvfuzz::replayCorpus("debugger", zarvfuzz::debugger::testOneInput);
}

}  // namespace

}  // namespace fuzz_replay_test
