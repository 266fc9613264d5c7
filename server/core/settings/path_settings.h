#pragma once
// Where scripts and files are found: the [Template] extensions and paths,
// the untrusted scripts and the [File IO] logical paths. Read under the
// configuration mutex (requests read the template part through the
// published copy, template_settings.h). A part of serverConfig
// (server_config.h says how it is loaded).

#include <string>
#include <vector>

#include "server/core/settings/path_entries.h"

struct PathSettings {
    // [Template]
    ExtensionSet TmpExtension;
    ExtensionSet DeniedExtension;
    std::vector<std::string> TmpLogicalPath;  // parallel to TmpPhysicalPath
    std::vector<std::string> TmpPhysicalPath;
    std::vector<UntrustedScriptEntry> UntrustedScript;

    // [File IO], in file order; "/temp" names the temporary-file folder.
    std::vector<FileIOPathEntry> FileIOPath;
};

extern PathSettings& pathSettings;
