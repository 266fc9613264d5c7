// Fuzz target: the scheduler's task-file reader. Task files lie in the
// program directory's "Schedule" folder, where another tool (or a crash)
// may have left anything. The input is read as a task file's bytes; what
// loads must write back to the same bytes and read back to the same task.
#pragma once

#include <cstdlib>
#include <vector>

#include "server/core/bk_tasks.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::task_file {

inline int testOneInput(const uint8_t* data, size_t size) {
    BkTask task;
    if (!readBkTaskBytes(data, size, task))
        return 0;
    std::vector<unsigned char> written = encodeBkTaskFile(task);
    BkTask again;
    if (!readBkTaskBytes(written.data(), written.size(), again))
        std::abort();
    // The bytes hold every field, the marker the runAsIs flag.
    if (encodeBkTaskFile(again) != written)
        std::abort();
    return 0;
}

}  // namespace zarvfuzz::task_file
