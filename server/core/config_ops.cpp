// Operations on the configuration record: its locations, freeing, the log,
// the server identity, TMP and the debug-echo test. The datasource map's
// records are made, typed and pruned by the data layer (data/datasource.h);
// the start-up report is in wiring/startup_report.cpp.
// The key-by-key load, which also hands the keys to the subsystems, is in
// wiring/config_load.cpp.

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

namespace {

// What the subsystems let go of with the configuration, set once by the
// start-up wiring (setConfigurationReleaser) before any thread starts, then
// only read; null until then, when nothing but the record is freed.
void (*configurationReleaser)() = nullptr;

}  // namespace

void setConfigurationReleaser(void (*releaser)()) {
    configurationReleaser = releaser;
}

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
    if (configurationReleaser != nullptr)
        configurationReleaser();
    // A reload keeps the datasources with their open connections; only the
    // stop closes them.
    if (finalFree)
        c.dataSources.clear();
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
