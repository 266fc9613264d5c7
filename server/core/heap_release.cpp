#include "server/core/heap_release.h"

#include <malloc.h>

bool releaseHeapAfterRequest(size_t variableBytes) {
    if (variableBytes < kTrimAfterBytes)
        return false;
    malloc_trim(0);
    return true;
}
