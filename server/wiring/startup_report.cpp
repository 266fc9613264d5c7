// The start-up report: the product's identity and the keys of the
// configuration file as they stand in it, written to the log at every load
// whatever LogLevel says (secrets only as set or empty).
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "common/vxstring.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/local_time.h"
#include "server/core/base/log.h"
#include "server/core/net_routines.h"
#include "server/core/server_config.h"
#include "server/xml/remote_call_peers.h"
#include "zarv_version.h"

namespace {

// One key of the report, read again raw from the file.
std::string rawValue(const char* section, const char* key) {
    char value[1024] = "";
    getIniValue(section, key, "", value, sizeof value, configFilePath.c_str());
    return value;
}

void reportLine(const std::string& text) {
    add_log_file(0, LOG_LEVEL_ERROR, text.c_str());
}

void reportKey(const char* section, const char* key) {
    reportLine(std::string("  ") + key + "=" + rawValue(section, key) + "\n");
}

// Secrets never reach the log: only whether one is configured.
void reportSecretKey(const char* section, const char* key) {
    reportLine(std::string("  ") + key + "=" +
               (rawValue(section, key).empty() ? "(empty)" : "(set)") + "\n");
}

void findServerAddress() {
    ServerConfig& c = serverConfig;
    char hostName[101] = "";
    char address[64] = "";
    if (gethostname(hostName, 100) != 0)
        hostName[0] = '\0';
    hostName[100] = '\0';
    if (!getLocalHostAddress(hostName, address))
        return;
    c.serverAddress = address;
    vxstring domain;
    if (localDomainName(address, hostName, domain))
        c.serverDomain = static_cast<const char*>(domain);
    else
        c.serverDomain = c.serverAddress;
}

}  // namespace

void writeStartupReport() {
    ServerConfig& c = serverConfig;
    findServerAddress();

    // The report is written whatever LogLevel says.
    LogEveryLevel everyLevel;

    struct tm now;
    getLocalTimeNow(&now);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp,
                  "Zarvel Server Initialization Started: %04d-%02d-%02d %02d:%02d:%02d\n",
                  now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                  now.tm_sec);
    reportLine(stamp);
    reportLine("PRODUCT INFORMATION: \n");
    reportLine(std::string("  Version: ") + ZARV_VERSION_TEXT + "\n");
    reportLine(std::string("  Compile Number: ") + ZARV_COMPILE_NUMBER + "\n");
    reportLine(std::string("  Release Date: ") + ZARV_RELEASE_DATE + "\n");
    reportLine(std::string("  Operating System: ") + ZARV_OS_NAME + "\n");

    reportLine("ZARVEL SERVER CONFIGURATION LOG:\n");
    reportLine("  [Main]\n");
    reportKey("Main", "ZarvServerPort");
    reportSecretKey("Main", "ZarvServerPassword");
    reportLine("  [Admin]\n");
    reportKey("Admin", "RemoteCallPeers");
    if (remoteCallPeersOpen(c.RemoteCallPeers))
        reportLine("Warning: remote calls are served to every peer ([Admin] RemoteCallPeers=*)\n");
    reportLine("  [Log]\n");
    for (const char* key : {"LogFilePath", "LogLevel", "LogAppend", "EchoCGI", "EchoForm",
                            "EchoSQL", "EchoTime", "EchoTimeSQL", "LogSendEmail", "EchoIP"})
        reportKey("Log", key);
    reportLine("  [SMTP]\n");
    reportKey("SMTP", "SMTP_Server");
    reportKey("SMTP", "SMTP_Port");
    reportLine("  [KELRUN]\n");
    reportKey("KelRun", "KelRunEnabled");
    reportSecretKey("KelRun", "KelRunPassword");
}
