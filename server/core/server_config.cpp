// The configuration record and its locations. Kept free of other
// components so that any part of the server can read the settings; the load
// and the operations on the record live in the config_*.cpp files.

#include "server/core/server_config.h"

#include <strings.h>

ServerConfig serverConfig;
std::string serverDir;
std::string configFilePath = "zarvsvr.conf";

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool CaseInsensitiveGreater::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) > 0;
}
