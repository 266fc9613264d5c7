// The configuration record, the references through which each group of
// settings is read, and the locations. Kept free of other components so
// that any part of the server can read the settings; the load and the
// operations on the record live in the config_*.cpp files.

#include "server/core/server_config.h"

#include <strings.h>

ServerConfig serverConfig;

// Bound to their part of serverConfig before any code runs (constant
// initialisation: a reference to a static object).
FrontEndSettings& frontEndSettings = serverConfig;
JavaSettings& javaSettings = serverConfig;
SocketSettings& socketSettings = serverConfig;
ScriptSettings& scriptSettings = serverConfig;
CompilerSettings& compilerSettings = serverConfig;
AdminSettings& adminSettings = serverConfig;
LogSettings& logSettings = serverConfig;
PathSettings& pathSettings = serverConfig;
KelRunSettings& kelRunSettings = serverConfig;
MailSettings& mailSettings = serverConfig;
DatabaseSettings& databaseSettings = serverConfig;
SslSettings& sslSettings = serverConfig;
ClientStateSettings& clientStateSettings = serverConfig;
CustomTagSettings& customTagSettings = serverConfig;
LoadBalanceSettings& loadBalanceSettings = serverConfig;
HostSettings& hostSettings = serverConfig;
std::atomic<bool>& configurationReady = serverConfig.configReady;

std::string serverDir;
std::string configFilePath = "zarvsvr.conf";

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool CaseInsensitiveGreater::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) > 0;
}
