#include "server/runtime/runtime_seams.h"

#include <atomic>

namespace {
std::atomic<int> unloadCount{0};
}

void unloadNativeLibraries()
{
    // No native library can be loaded before the cache lands: nothing to close.
    ++unloadCount;
}

int unloadNativeLibrariesCount()
{
    return unloadCount;
}
