#include "server/core/config_keys.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

const ConfigKeyName kServerConfigKeys[] = {
    {"MetaInfo", "ActualConfFile"},

    {"Main", "ZarvServerPort"},
    {"Main", "ZarvServerPassword"},
    {"Main", "ZarvMailPort"},
    {"Main", "JavaVmDll"},
    {"Main", "JavaClassPath"},
    {"Main", "JavaLibraryPath"},

    {"Admin", "SendHttpOk"},
    {"Admin", "SocketTimeout"},
    {"Admin", "AdminPassword"},
    {"Admin", "AdminEmail"},
    {"Admin", "EnableRelativePath"},
    {"Admin", "MaxScriptRecursion"},
    {"Admin", "LoadSavedSharedVar"},
    {"Admin", "ThrowExceptionForZarvError"},
    {"Admin", "EnableAboutPage"},
    {"Admin", "CheckScriptTimestampForPurge"},
    {"Admin", "MakeNewDbConnectionWhenUsedUp"},
    {"Admin", "ThreadPoolNumber"},
    {"Admin", "MaxPacketSize"},
    {"Admin", "FrontEndIdleTimeout"},
    {"Admin", "MaxRequestBody"},
    {"Admin", "RemoteCallPeers"},
    {"Admin", "ServerPushPassword"},
    {"Admin", "CounterGifPath"},
    {"Admin", "AdminIniPasswordRequired"},
    {"Admin", "CommentsUseTwoDashes"},
    {"Admin", "ZarvRunAsUser"},

    {"Log", "ShowSystemInformation"},
    {"Log", "LogLevel"},
    {"Log", "LogFilePath"},
    {"Log", "EchoIP"},
    {"Log", "EchoCGI"},
    {"Log", "EchoForm"},
    {"Log", "EchoClient"},
    {"Log", "EchoShared"},
    {"Log", "EchoSQL"},
    {"Log", "EchoTime"},
    {"Log", "EchoTimeSQL"},
    {"Log", "LogAppend"},
    {"Log", "LogSendEmail"},
    {"Log", "EchoCheckScript"},
    {"Log", "RedirectURLForNotFoundScript"},

    {"Template", "TmpExtension"},
    {"Template", "DeniedExtension"},
    {"Template", "TmpLogicalPath%d"},
    {"Template", "TmpPhysicalPath%d"},
    {"Template", "UntrustedScript%d"},
    {"Template", "UntrustedScriptAllowOnly%d"},

    {"KelRun", "KelRunEnabled"},
    {"KelRun", "KelRunPassword"},
    {"KelRun", "KelDllEnabled"},
    {"KelRun", "KelDllPassword"},

    {"SMTP", "SMTP_Server"},
    {"SMTP", "SMTP_Port"},
    {"SMTP", "SMTP_Server%d"},
    {"SMTP", "SMTP_Port%d"},
    {"SMTP", "SMTP_Connections%d"},
    {"SMTP", "MailSpoolPath"},
    {"SMTP", "NbrRetrial"},

    {"File IO", "FileIOLogicalPath%d"},
    {"File IO", "FileIOPhysicalPath%d"},
    {"File IO", "FileRead%d"},
    {"File IO", "FileWrite%d"},
    {"File IO", "FileReadPassword%d"},
    {"File IO", "FileWritePassword%d"},

    {"ODBC", "SQLDataSource%d"},
    {"ODBC", "SQLUserID%d"},
    {"ODBC", "SQLPassword%d"},
    {"ODBC", "DSNPassword%d"},
    {"ODBC", "SQLConnectionTime%d"},
    {"ODBC", "SQLPreConnections%d"},
    {"ODBC", "SQL_Select%d"},
    {"ODBC", "SQL_Insert%d"},
    {"ODBC", "SQL_Update%d"},
    {"ODBC", "SQL_Delete%d"},
    {"ODBC", "SQL_SP%d"},
    {"ODBC", "DriverDll%d"},
    {"ODBC", "DataSourceType%d"},
    {"ODBC", "DataBase%d"},
    {"ODBC", "Host%d"},
    {"ODBC", "Port%d"},

    {"ZarvODBCGate", "Host"},
    {"ZarvODBCGate", "Port"},

    {"SSL", "SelfCertificateFile"},
    {"SSL", "SelfPrivatekeyFile"},
    {"SSL", "CAVerifyCertificateFile"},
    {"SSL", "CAVerifyCertificatePath"},
    {"SSL", "CARevocationFile"},
    {"SSL", "CARevocationPath"},
    {"SSL", "SSLCipherList"},
    {"SSL", "VerifyServer"},
    {"SSL", "VerifyDepth"},
    {"SSL", "ZarvSslDll"},

    {"ClientVar", "DSN"},
    {"ClientVar", "DriverDll"},
    {"ClientVar", "DataSourceType"},
    {"ClientVar", "User"},
    {"ClientVar", "Password"},
    {"ClientVar", "Database"},
    {"ClientVar", "SQLHost"},
    {"ClientVar", "SQLPort"},
    {"ClientVar", "RootDir"},
    {"ClientVar", "CleanupCycle"},
    {"ClientVar", "MapNameToDir"},

    {"Custom Tag", "TagName%d"},
    {"Custom Tag", "DllPath%d"},
    {"Custom Tag", "CfxTag%d"},
    {"Custom Tag", "FuncName%d"},

    {"LoadBalance", "Enable"},
    {"LoadBalance", "ServerIdentity"},
};

const size_t kServerConfigKeyCount = sizeof kServerConfigKeys / sizeof kServerConfigKeys[0];

namespace {

// "Name%d" matches "Name" followed by one or more digits.
bool matchesNumbered(const std::string& pattern, const char* key) {
    const size_t stem = pattern.size() - 2;
    if (std::strlen(key) <= stem || strncasecmp(pattern.c_str(), key, stem) != 0)
        return false;
    for (const char* p = key + stem; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return true;
}

}  // namespace

bool isServerConfigKey(const char* section, const char* key) {
    for (const ConfigKeyName& entry : kServerConfigKeys) {
        if (strcasecmp(entry.section, section) != 0)
            continue;
        std::string pattern = entry.key;
        bool numbered = pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, "%d") == 0;
        if (numbered ? matchesNumbered(pattern, key) : strcasecmp(entry.key, key) == 0)
            return true;
    }
    return false;
}
