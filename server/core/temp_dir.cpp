/*
 * Finds the [File IO] "/temp" folder under the configuration mutex and creates temporary files
 * there, giving each a physical path and a logical "/Temp/<name>".
 */
#include "server/core/temp_dir.h"

#include <strings.h>

#include <mutex>

#include "server/core/base/file_utils.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/path_settings.h"

bool getTempDir(std::string& out) {
    std::lock_guard<ProcessMutex> hold(configMutex);
    // The first matching entry wins, so a later "/temp" entry is never seen.
    for (const FileIOPathEntry& entry : pathSettings.FileIOPath) {
        if (strcasecmp(entry.logicalPath.c_str(), "/temp") != 0)
            continue;
        // An entry without a folder would put temporary files in "/".
        if (entry.physicalPath.empty())
            return false;
        out = entry.physicalPath;
        return true;
    }
    return false;
}

bool makeTempFile(std::string& logical, std::string& physical, int* fdOut) {
    if (fdOut != nullptr)
        *fdOut = -1;
    std::string folder;
    if (!getTempDir(folder))
        return false;
    if (!makeTempName(physical, folder.c_str(), fdOut))
        return false;
    std::size_t slash = physical.find_last_of("/\\");
    // Both slash kinds end the folder part, so "/srv/tmp/ab12" gives "/Temp/ab12".
    logical = "/Temp/" + physical.substr(slash == std::string::npos ? 0 : slash + 1);
    return true;
}
