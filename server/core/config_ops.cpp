// Operations on the configuration record: its locations, freeing, the
// datasource map, the log and start-up report, the server identity, TMP and
// the debug-echo test. The key-by-key load is in config_load.cpp.

#include "server/core/server_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <strings.h>

#include "common/vxstring.h"
#include "server/core/base/local_time.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/line_tokenizer.h"
#include "server/core/base/log.h"
#include "server/core/net_routines.h"
#include "server/core/base/process_locks.h"
#include "server/data/datasource.h"
#include "server/runtime/native_library.h"
#include "server/xml/remote_call_peers.h"
#include "zarv_version.h"

// ---- Locations -------------------------------------------------------------

bool initServerDir() {
    if (serverDir.empty())
        serverDir = programDir[0] ? programDir : ".";
    return true;
}

bool locateConfigFile() {
    initServerDir();
    std::string path = serverDir.empty() ? "zarvsvr.conf" : serverDir + "/zarvsvr.conf";
    char actual[1025] = "";
    getIniValue("MetaInfo", "ActualConfFile", "", actual, sizeof actual, path.c_str());
    // A relative redirection is taken relative to the working directory,
    // which is what opening it as written does.
    configFilePath = actual[0] ? actual : path;
    return true;
}

bool getMessageFilePath(std::string& out) {
    initServerDir();
    out = serverDir.empty() ? "zarvmsg.conf" : serverDir + "/zarvmsg.conf";
    return true;
}

// ---- Freeing ---------------------------------------------------------------

void freeServerConfig(bool finalFree) {
    ServerConfig& c = serverConfig;
    for (std::string* text : {&c.ZarvServerPassword,
                              &c.JavaVmDll,
                              &c.JavaClassPath,
                              &c.JavaLibraryPath,
                              &c.AdminPassword,
                              &c.AdminEmail,
                              &c.ServerPushPassword,
                              &c.CounterGifPath,
                              &c.EchoIP,
                              &c.RedirectURLForNotFoundScript,
                              &c.KelRunPassword,
                              &c.KelDllPassword,
                              &c.SMTP_Server,
                              &c.SMTP_Port,
                              &c.MailSpoolPath,
                              &c.ZarvODBCGateHost,
                              &c.SelfCertificateFile,
                              &c.SelfPrivatekeyFile,
                              &c.CAVerifyCertificateFile,
                              &c.CAVerifyCertificatePath,
                              &c.CARevocationFile,
                              &c.CARevocationPath,
                              &c.SSLCipherList,
                              &c.ZarvSslDll,
                              &c.ClientVarDSN,
                              &c.ClientVarDriverDll,
                              &c.ClientVarDataSourceType,
                              &c.ClientVarUser,
                              &c.ClientVarPassword,
                              &c.ClientVarDatabase,
                              &c.SQLHost,
                              &c.RootDir,
                              &c.serverAddress,
                              &c.serverDomain})
        text->clear();
    c.TmpExtension.clear();
    c.DeniedExtension.clear();
    c.TmpLogicalPath.clear();
    c.TmpPhysicalPath.clear();
    c.UntrustedScript.clear();
    c.FileIOPath.clear();
    c.customTags.clear();
    unloadNativeLibraries();
    // A reload keeps the datasources with their open connections; only the
    // stop closes them.
    if (finalFree)
        c.dataSources.clear();
}

// ---- Datasources -----------------------------------------------------------

DatabaseSettings::DatabaseSettings() = default;
DatabaseSettings::~DatabaseSettings() = default;

DataSource* findOrAddDataSource(DataSourceMap& map, const std::string& name) {
    auto found = map.find(name);
    if (found == map.end())
        found = map.emplace(name, std::make_unique<DataSource>(name)).first;
    found->second->listed = 1;
    return found->second.get();
}

void pruneDataSources() {
    DataSourceMap& map = serverConfig.dataSources;
    for (auto it = map.begin(); it != map.end();) {
        if (it->second->listed) {
            ++it;
        } else {
            // Its idle connections close now; one still leased keeps the
            // record alive until its release.
            retireDataSource(std::move(it->second));
            it = map.erase(it);
        }
    }
    for (auto& entry : map)
        entry.second->listed = 0;
}

// ---- The log ---------------------------------------------------------------

bool openServerLog() {
    const ServerConfig& c = serverConfig;
    if (c.LogFilePath.empty())
        return false;
    std::string path = c.LogFilePath + "/zarvel.log";
    setLogFilePath(path);
    FILE* file = std::fopen(path.c_str(), c.LogAppend ? "a+e" : "we");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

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

// ---- Identity, TMP, echo ---------------------------------------------------

void computeServerIdentity() {
    ServerConfig& c = serverConfig;
    unsigned parts[4];
    char rest;
    const char* address = c.serverAddress.c_str();
    if (std::sscanf(address, "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest) ==
            4 &&
        parts[0] < 256 && parts[1] < 256 && parts[2] < 256 && parts[3] < 256) {
        char identity[9];
        std::snprintf(identity, sizeof identity, "%02x%02x%02x%02x", parts[0], parts[1], parts[2],
                      parts[3]);
        c.ServerIdentity = identity;
    } else {
        c.ServerIdentity = "00000000";
    }
}

void setTmpFromTempPath() {
    std::string physical;
    {
        std::lock_guard<ProcessMutex> guard(configMutex);
        for (const FileIOPathEntry& entry : serverConfig.FileIOPath) {
            if (strcasecmp(entry.logicalPath.c_str(), "/temp") == 0 ||
                strcasecmp(entry.logicalPath.c_str(), "\\temp") == 0) {
                physical = entry.physicalPath;
                break;
            }
        }
    }
    if (physical.empty())
        return;
    struct stat info;
    if (stat(physical.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        setenv("TMP", physical.c_str(), 1);
    else
        std::printf("temporary dir does not exist\n");
}

namespace {

// Whether `haystack` contains `needle`, without regard to case.
bool containsNoCase(const char* haystack, const std::string& needle) {
    const size_t n = needle.size();
    for (const char* p = haystack; *p; ++p) {
        if (strncasecmp(p, needle.c_str(), n) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool isEchoClient(const char* remoteAddr) {
    const std::string& echoIp = serverConfig.EchoIP;
    if (echoIp.empty())
        return true;
    if (!remoteAddr)
        return false;
    // Tokens up to each "|" form one entry; an entry matches any address
    // that contains it.
    std::string entry;
    auto matches = [&]() { return !entry.empty() && containsNoCase(remoteAddr, entry); };
    for (const LineToken& token : tokenizeLine(echoIp.c_str())) {
        if (token.text == "|") {
            if (matches())
                return true;
            entry.clear();
        } else {
            entry += token.text;
        }
    }
    return matches();
}
