#include "server/compiler/compiler_seams.h"

#include <atomic>

namespace {
std::atomic<int> applyCount{0};
}

void applyTimestampCheckSetting()
{
    // No script is cached before the cache lands: nothing to update.
    ++applyCount;
}

int applyTimestampCheckSettingCount()
{
    return applyCount;
}
