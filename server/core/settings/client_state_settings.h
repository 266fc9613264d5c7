#pragma once
// The [ClientVar] section: where client variables are kept (a database or
// files under RootDir) and how often expired ones are purged. A part of
// serverConfig (server_config.h says how it is loaded and when a lock is
// needed).

#include <string>

struct ClientStateSettings {
    // [ClientVar] (the section's generic names carry its prefix)
    std::string ClientVarDSN;
    std::string ClientVarDriverDll;
    std::string ClientVarDataSourceType;
    std::string ClientVarUser;
    std::string ClientVarPassword;
    std::string ClientVarDatabase;
    std::string SQLHost;
    int SQLPort = 0;
    std::string RootDir;  // default programDir + "/Client", set by the load
    int CleanupCycle = 1800;
    int MapNameToDir = 1;
};

extern ClientStateSettings& clientStateSettings;
