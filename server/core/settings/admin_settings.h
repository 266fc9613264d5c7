#pragma once
// The [Admin] settings of administration: the administrator password and
// when it is asked, the about page, the saved shared scope, the hit
// counter's images and the account the server runs as. A part of
// serverConfig (server_config.h says how it is loaded and when a lock is
// needed).

#include <string>

struct AdminSettings {
    // [Admin]
    std::string AdminPassword;
    int AdminIniPasswordRequired = 1;
    int EnableAboutPage = 1;
    int LoadSavedSharedVar = 1;
    std::string CounterGifPath;
    std::string ZarvRunAsUser;  // read only at start-up (runAsUser)
};

extern AdminSettings& adminSettings;
