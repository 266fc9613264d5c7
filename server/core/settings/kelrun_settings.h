#pragma once
// The [KelRun] section: whether kelrun and kelrundll may run and the
// passwords they ask. Read under the configuration mutex. A part of
// serverConfig (server_config.h says how it is loaded).

#include <string>

struct KelRunSettings {
    // [KelRun]
    int KelRunEnabled = 0;
    std::string KelRunPassword;
    int KelDllEnabled = 0;
    std::string KelDllPassword;
};

extern KelRunSettings& kelRunSettings;
