#include "server/core/server_config.h"

#include <cstring>
#include <strings.h>

ServerConfig serverConfig;
std::string serverDir;
std::string configFilePath = "zarvsvr.conf";

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool CaseInsensitiveGreater::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) > 0;
}
