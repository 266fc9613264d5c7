#pragma once
// The [LoadBalance] section: whether session ids carry this server's
// identity, and the identity itself (also shown by the monitor). A part of
// serverConfig (server_config.h says how it is loaded and when a lock is
// needed).

#include <string>

struct LoadBalanceSettings {
    // [LoadBalance]
    int LoadBalanceEnable = 0;
    std::string ServerIdentity = "00000000";
};

extern LoadBalanceSettings& loadBalanceSettings;
