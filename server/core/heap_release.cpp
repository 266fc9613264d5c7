#include "server/core/heap_release.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>

namespace {

// The highest values glibc's own dynamic thresholds reach on a 64-bit
// system (after a 32 MB block is freed): blocks under 32 MB come from the
// arenas, and an arena keeps a free end of up to 64 MB for later ones.
constexpr int kMmapThresholdBytes = 32 * 1024 * 1024;
constexpr int kTrimThresholdBytes = 2 * kMmapThresholdBytes;

// The trim threshold while a worker hands back its arena: glibc's own
// starting value.
constexpr int kReleaseTrimThresholdBytes = 128 * 1024;

// A block this large, freed, makes glibc gather its arena's free chunks and
// trim the arena's top (a smaller one is kept in a bin as it is).
constexpr size_t kGatherBlockBytes = 64 * 1024;

// Guards the trim threshold while a release has lowered it, so that a
// second release does not raise it again before the first has trimmed.
std::mutex loweredTrimThresholdLock;

}  // namespace

void setHeapThresholds() {
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
}

bool releaseHeapAfterRequest(size_t variableBytes) {
    if (variableBytes < kTrimAfterBytes)
        return false;
    {
        // The request lived in this thread's arena: its free space, gathered,
        // is the arena's top, which only a free in the arena hands back, and
        // only a top over the trim threshold.
        // (volatile: a block nobody uses is otherwise never allocated at all)
        std::lock_guard<std::mutex> lock(loweredTrimThresholdLock);
        mallopt(M_TRIM_THRESHOLD, kReleaseTrimThresholdBytes);
        void* volatile block = std::malloc(kGatherBlockBytes);
        std::free(block);
        mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
    }
    malloc_trim(0);
    return true;
}
