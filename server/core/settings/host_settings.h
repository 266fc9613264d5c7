#pragma once
// This server's own address and name, found by writeStartupReport at every
// load (not keys of the file). A part of serverConfig (server_config.h says
// how it is loaded and when a lock is needed).

#include <string>

struct HostSettings {
    // The server's own IPv4 address as dotted text, and its fully qualified
    // name (or the address).
    std::string serverAddress;
    std::string serverDomain;
};

extern HostSettings& hostSettings;
