/*
 * Counts each run of the service, then applies the setting to the script cache.
 */
#include "server/compiler/compiler_seams.h"

#include <atomic>

#include "server/compiler/script_cache.h"

namespace {
std::atomic<int> applyCount{0};
}

void applyTimestampCheckSetting()
{
    ++applyCount;
    applyTimestampCheckToCache();
}

int applyTimestampCheckSettingCount()
{
    return applyCount;
}
