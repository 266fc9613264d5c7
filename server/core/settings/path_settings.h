#pragma once
// Where scripts and files are found: the [Template] extensions and paths,
// the untrusted scripts and the [File IO] logical paths. Read under the
// configuration mutex (requests read the template part through the
// published copy, template_settings.h). A part of serverConfig
// (server_config.h says how it is loaded).

#include <set>
#include <string>
#include <vector>

#include "server/core/settings/name_order.h"

using ExtensionSet = std::set<std::string, CaseInsensitiveLess>;

// [Template] UntrustedScript%d with its UntrustedScriptAllowOnly%d.
struct UntrustedScriptEntry {
    std::string path;
    int allowOnly = 0;
};

// One [File IO] logical path. A new entry allows reading and refuses writing
// until FileRead%d / FileWrite%d say otherwise.
struct FileIOPathEntry {
    int readAllowed = 1;
    int writeAllowed = 0;
    std::string logicalPath;
    std::string physicalPath;
    std::string readPassword;
    std::string writePassword;
};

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
