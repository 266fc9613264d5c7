#pragma once
// What the fuzz targets that drive server code set up once: the process
// locks, a log that goes nowhere, and the scratch folder as a writable
// "/temp" (listings of failed compiles, uploads).

#include <cstdlib>
#include <mutex>

#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/path_settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz {

inline void prepareQuietServer() {
    if (!createProcessLocks())
        std::abort();
    setLogFilePath("/dev/null");
    std::lock_guard<ProcessMutex> lock(configMutex);
    pathSettings.FileIOPath.clear();
    FileIOPathEntry entry;
    entry.logicalPath = "/temp";
    entry.physicalPath = scratchDir();
    entry.writeAllowed = 1;
    pathSettings.FileIOPath.push_back(entry);
}

}  // namespace zarvfuzz
