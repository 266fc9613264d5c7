#include "server/core/heap_release.h"

#include <malloc.h>

#include <cstdlib>

namespace {

// glibc's own starting value of the trim threshold.
constexpr int kTrimThresholdBytes = 128 * 1024;

// A block this large, freed, makes glibc gather its arena's free chunks and
// trim the arena's top (a smaller one is kept in a bin as it is).
constexpr size_t kGatherBlockBytes = 64 * 1024;

}  // namespace

void fixHeapTrimThreshold() {
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

bool releaseHeapAfterRequest(size_t variableBytes) {
    if (variableBytes < kTrimAfterBytes)
        return false;
    // The request lived in this thread's arena: its free space, gathered,
    // is the arena's top, which only a free in the arena hands back.
    // (volatile: a block nobody uses is otherwise never allocated at all)
    void* volatile block = std::malloc(kGatherBlockBytes);
    std::free(block);
    malloc_trim(0);
    return true;
}
