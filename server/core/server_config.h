#pragma once
// The process-wide configuration record, read from "zarvsvr.conf" at start-up
// and again at every reload. Each setting is a field named after its key and
// starts with the key's built-in default.
//
// Texts are empty when the key is absent: a key counts as present only when
// its value is not empty, so "absent" and "empty" mean the same everywhere.
// Scalar settings are read by every thread without a lock; the lists (the
// "/temp" lookup, template paths, datasources) are read under the
// configuration mutex, which a reload holds for its whole length.

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/request_limits.h"
#include "server/data/datasource.h"

// Orders names without regard to case (ASCII letters).
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
// Maps keyed by names without regard to case keep their keys in descending
// order, like every other such map of the server.
struct CaseInsensitiveGreater {
    bool operator()(const std::string& a, const std::string& b) const;
};

using ExtensionSet = std::set<std::string, CaseInsensitiveLess>;
using DataSourceMap = std::map<std::string, std::unique_ptr<DataSource>, CaseInsensitiveGreater>;

// [Template] UntrustedScript%d with its UntrustedScriptAllowOnly%d.
struct UntrustedScriptEntry {
    std::string path;
    int allowOnly = 0;
};

// One [File IO] logical path. A new entry allows reading and refuses writing
// until FileRead%d / FileWrite%d say otherwise.
struct FileIOPathEntry {
    int readAllowed = 1;
    int writeAllowed = 0;
    std::string logicalPath;
    std::string physicalPath;
    std::string readPassword;
    std::string writePassword;
};

// One [Custom Tag] entry.
struct CustomTagEntry {
    std::string tagName;
    std::string libraryPath;
    std::string functionName;
    int cfx = 0;
};

// The bytes that one packet may announce once a front end has given the
// password, unless [Admin] MaxPacketSize says otherwise.
constexpr int kDefaultMaxPacketSize = 268435456;

// Seconds a front-end connection may send nothing while a request is due.
constexpr int kDefaultFrontEndIdleTimeout = 30;

struct ServerConfig {
    // Cleared before a load, set by the caller once the datasources are
    // connected; loadServerConfig does nothing while it is set.
    std::atomic<bool> configReady{false};

    // [Main]
    int ZarvServerPort = 6018;  // not reset by a reload: keeps the last value read
    std::string ZarvServerPassword;
    int ZarvMailPort = 6028;  // not reset by a reload: keeps the last value read
    std::string JavaVmDll;
    std::string JavaClassPath;
    std::string JavaLibraryPath;

    // [Admin]
    int SendHttpOk = 0;
    int SocketTimeout = 20;
    std::string AdminPassword;
    std::string AdminEmail;
    int EnableRelativePath = 0;
    int MaxScriptRecursion = -1;
    int LoadSavedSharedVar = 1;
    int ThrowExceptionForZarvError = 0;
    int EnableAboutPage = 1;
    int CheckScriptTimestampForPurge = 1;
    int MakeNewDbConnectionWhenUsedUp = 1;
    int ThreadPoolNumber = 6;
    std::string ServerPushPassword;
    std::string CounterGifPath;
    int AdminIniPasswordRequired = 1;
    int CommentsUseTwoDashes = 0;
    std::string ZarvRunAsUser;                  // read only at start-up (runAsUser)
    int MaxPacketSize = kDefaultMaxPacketSize;  // bytes a request packet may announce
    // Seconds a front-end connection may stay silent while it owes a request
    // (before its first packet, between requests, within one); the listener
    // takes it at start-up.
    int FrontEndIdleTimeout = kDefaultFrontEndIdleTimeout;
    // Body bytes (form fields, CONTENT, uploads, raw body) one request may carry.
    int MaxRequestBody = static_cast<int>(kDefaultMaxRequestBody);
    // Peers served remote calls: addresses and prefixes, comma-separated, or
    // "*"; empty: loopback only.
    std::string RemoteCallPeers;

    // [Log]
    int ShowSystemInformation = 0;
    std::string LogFilePath = ".";
    std::string EchoIP;
    int EchoCGI = 0;
    int EchoForm = 0;
    int EchoClient = 0;
    int EchoShared = 0;
    int EchoSQL = 0;
    int EchoTime = 0;
    int EchoTimeSQL = 0;
    int LogAppend = 0;
    int LogSendEmail = 0;
    int EchoCheckScript = 0;
    std::string RedirectURLForNotFoundScript;

    // [Template]
    ExtensionSet TmpExtension;
    ExtensionSet DeniedExtension;
    std::vector<std::string> TmpLogicalPath;  // parallel to TmpPhysicalPath
    std::vector<std::string> TmpPhysicalPath;
    std::vector<UntrustedScriptEntry> UntrustedScript;

    // [KelRun]
    int KelRunEnabled = 0;
    std::string KelRunPassword;
    int KelDllEnabled = 0;
    std::string KelDllPassword;

    // [SMTP] (the servers themselves are handed to the mail queue)
    std::string SMTP_Server;
    std::string SMTP_Port;
    std::string MailSpoolPath;
    int NbrRetrial = 1;

    // [File IO], in file order; "/temp" names the temporary-file folder.
    std::vector<FileIOPathEntry> FileIOPath;

    // [ODBC]: the configured datasources by name.
    DataSourceMap dataSources;

    // [ZarvODBCGate]
    std::string ZarvODBCGateHost;
    int ZarvODBCGatePort = 0;

    // [SSL]
    std::string SelfCertificateFile;
    std::string SelfPrivatekeyFile;
    std::string CAVerifyCertificateFile;
    std::string CAVerifyCertificatePath;
    std::string CARevocationFile;
    std::string CARevocationPath;
    std::string SSLCipherList;
    int VerifyServer = 2;
    int VerifyDepth = 1;
    std::string ZarvSslDll;

    // [ClientVar] (the section's generic names carry its prefix)
    std::string ClientVarDSN;
    std::string ClientVarDriverDll;
    std::string ClientVarDataSourceType;
    std::string ClientVarUser;
    std::string ClientVarPassword;
    std::string ClientVarDatabase;
    std::string SQLHost;
    int SQLPort = 0;
    std::string RootDir;  // default programDir + "/Client", set by the load
    int CleanupCycle = 1800;
    int MapNameToDir = 1;

    // [Custom Tag], in file order.
    std::vector<CustomTagEntry> customTags;

    // [LoadBalance]
    int LoadBalanceEnable = 0;
    std::string ServerIdentity = "00000000";

    // Found by writeStartupReport: the server's own IPv4 address as dotted
    // text, and its fully qualified name (or the address).
    std::string serverAddress;
    std::string serverDomain;
};

// The one configuration record of the process.
extern ServerConfig serverConfig;

// Locations. serverDir is set from programDir on first use ("." when that is
// empty); configFilePath holds "zarvsvr.conf" until locateConfigFile runs.
extern std::string serverDir;
extern std::string configFilePath;

bool initServerDir();
bool locateConfigFile();
// The message file, serverDir + "/zarvmsg.conf".
bool getMessageFilePath(std::string& out);

// Reads the file into serverConfig: firstLoad at start-up, false at a reload.
void loadServerConfig(bool firstLoad);

// A datasource type (DataSourceType%d, [ClientVar] DataSourceType) applied
// to a datasource record: its DBMS name and, without a driver file of its
// own, the driver and gateway of the gateway-served types.
struct DataSource;
void applyDataSourceType(DataSource& ds, const std::string& type, bool driverGiven);
// Frees what the record owns; finalFree at the stop also drops the
// datasources with their connections.
void freeServerConfig(bool finalFree);

bool openServerLog();
void writeStartupReport();
void computeServerIdentity();

// The datasource of that name, created with the defaults when absent; marked
// as named by this load either way.
DataSource* findOrAddDataSource(DataSourceMap& map, const std::string& name);
// Drops every configured datasource this load did not name (closing its
// connections), then clears the mark on the rest.
void pruneDataSources();

// Sets the environment variable TMP to the "/temp" folder of [File IO] when
// it is an existing directory; prints "temporary dir does not exist" when it
// is configured but is none. Takes the configuration mutex (start-up only).
void setTmpFromTempPath();

// Whether the client at that REMOTE_ADDR gets the debug echo ([Log] EchoIP).
bool isEchoClient(const char* remoteAddr);
