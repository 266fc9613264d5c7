#pragma once
// The kinds of entry the path settings hold (path_settings.h): sets of
// extensions, untrusted scripts and [File IO] logical paths. A header of their
// own, so that code that handles such entries, as the published template
// settings do, is not recompiled for a new key of the group.

#include <set>
#include <string>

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
