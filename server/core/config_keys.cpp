/*
 * Lists every section and key name the server's configuration knows and answers whether a given
 * pair is one of them. Each table entry names a section and a key; the longer entries also give a
 * ConfigRead kind and the ServerConfig member that reading fills. A key ending in %d stands for a
 * numbered family, so isServerConfigKey compares it by prefix and digits, while other keys must
 * match whole; both comparisons ignore case.
 */
#include "server/core/config_keys.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "server/core/server_config.h"

// Order inside the table does not change what isServerConfigKey accepts, since any matching entry
// answers true. A name that may appear both bare and numbered, such as SMTP_Server and
// SMTP_Server%d, needs an entry for each form. The same key may recur under different sections
// (Host, Port, DriverDll) because the section is compared first.
const ConfigKeyName kServerConfigKeys[] = {
    {"MetaInfo", "ActualConfFile"},

    {"Main", "ZarvServerPort"},
    {"Main", "ZarvServerPassword", ConfigRead::TextIfPresent, &ServerConfig::ZarvServerPassword},
    {"Main", "ZarvMailPort"},
    {"Main", "JavaVmDll"},
    {"Main", "JavaClassPath"},
    {"Main", "JavaLibraryPath"},

    {"Admin", "SendHttpOk", ConfigRead::Int, &ServerConfig::SendHttpOk},
    {"Admin", "SocketTimeout", ConfigRead::Int, &ServerConfig::SocketTimeout},
    {"Admin", "AdminPassword", ConfigRead::TextIfPresent, &ServerConfig::AdminPassword},
    {"Admin", "AdminEmail", ConfigRead::TextIfPresent, &ServerConfig::AdminEmail},
    {"Admin", "EnableRelativePath", ConfigRead::Int, &ServerConfig::EnableRelativePath},
    {"Admin", "MaxScriptRecursion", ConfigRead::Int, &ServerConfig::MaxScriptRecursion},
    {"Admin", "LoadSavedSharedVar", ConfigRead::Int, &ServerConfig::LoadSavedSharedVar},
    {"Admin", "ThrowExceptionForZarvError", ConfigRead::Int,
     &ServerConfig::ThrowExceptionForZarvError},
    {"Admin", "EnableAboutPage", ConfigRead::Int, &ServerConfig::EnableAboutPage},
    {"Admin", "CheckScriptTimestampForPurge"},
    {"Admin", "MakeNewDbConnectionWhenUsedUp", ConfigRead::StrtolInt,
     &ServerConfig::MakeNewDbConnectionWhenUsedUp},
    {"Admin", "ThreadPoolNumber", ConfigRead::StrtolInt, &ServerConfig::ThreadPoolNumber},
    {"Admin", "MaxPacketSize", ConfigRead::PositiveInt, &ServerConfig::MaxPacketSize},
    {"Admin", "FrontEndIdleTimeout", ConfigRead::PositiveInt, &ServerConfig::FrontEndIdleTimeout},
    {"Admin", "MaxRequestBody", ConfigRead::PositiveInt, &ServerConfig::MaxRequestBody},
    {"Admin", "MaxRequestFields", ConfigRead::PositiveInt, &ServerConfig::MaxRequestFields},
    {"Admin", "RemoteCallPeers", ConfigRead::Text, &ServerConfig::RemoteCallPeers},
    {"Admin", "ServerPushPassword", ConfigRead::TextIfPresent, &ServerConfig::ServerPushPassword},
    {"Admin", "CounterGifPath", ConfigRead::PathIfPresent, &ServerConfig::CounterGifPath},
    {"Admin", "AdminIniPasswordRequired", ConfigRead::Int, &ServerConfig::AdminIniPasswordRequired},
    {"Admin", "CommentsUseTwoDashes", ConfigRead::Int, &ServerConfig::CommentsUseTwoDashes},
    {"Admin", "ZarvRunAsUser"},

    {"Log", "ShowSystemInformation", ConfigRead::Int, &ServerConfig::ShowSystemInformation},
    {"Log", "LogLevel"},
    {"Log", "LogFilePath", ConfigRead::PathIfPresent, &ServerConfig::LogFilePath},
    {"Log", "EchoIP", ConfigRead::TextIfPresent, &ServerConfig::EchoIP},
    {"Log", "EchoCGI", ConfigRead::Int, &ServerConfig::EchoCGI},
    {"Log", "EchoForm", ConfigRead::Int, &ServerConfig::EchoForm},
    {"Log", "EchoClient", ConfigRead::Int, &ServerConfig::EchoClient},
    {"Log", "EchoShared", ConfigRead::Int, &ServerConfig::EchoShared},
    {"Log", "EchoSQL", ConfigRead::Int, &ServerConfig::EchoSQL},
    {"Log", "EchoTime", ConfigRead::Int, &ServerConfig::EchoTime},
    {"Log", "EchoTimeSQL", ConfigRead::Int, &ServerConfig::EchoTimeSQL},
    {"Log", "LogAppend", ConfigRead::Int, &ServerConfig::LogAppend},
    {"Log", "LogSendEmail", ConfigRead::Int, &ServerConfig::LogSendEmail},
    {"Log", "EchoCheckScript", ConfigRead::Int, &ServerConfig::EchoCheckScript},
    {"Log", "RedirectURLForNotFoundScript", ConfigRead::TextIfPresent,
     &ServerConfig::RedirectURLForNotFoundScript},

    {"Template", "TmpExtension"},
    {"Template", "DeniedExtension"},
    {"Template", "TmpLogicalPath%d"},
    {"Template", "TmpPhysicalPath%d"},
    {"Template", "UntrustedScript%d"},
    {"Template", "UntrustedScriptAllowOnly%d"},

    {"KelRun", "KelRunEnabled", ConfigRead::Int, &ServerConfig::KelRunEnabled},
    {"KelRun", "KelRunPassword", ConfigRead::TextIfPresent, &ServerConfig::KelRunPassword},
    {"KelRun", "KelDllEnabled", ConfigRead::Int, &ServerConfig::KelDllEnabled},
    {"KelRun", "KelDllPassword", ConfigRead::TextIfPresent, &ServerConfig::KelDllPassword},

    {"SMTP", "SMTP_Server"},
    {"SMTP", "SMTP_Port"},
    {"SMTP", "SMTP_Server%d"},
    {"SMTP", "SMTP_Port%d"},
    {"SMTP", "SMTP_Connections%d"},
    {"SMTP", "MailSpoolPath"},
    {"SMTP", "NbrRetrial", ConfigRead::Int, &ServerConfig::NbrRetrial},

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

    {"ZarvODBCGate", "Host", ConfigRead::TextIfPresent, &ServerConfig::ZarvODBCGateHost},
    {"ZarvODBCGate", "Port", ConfigRead::StrtolInt, &ServerConfig::ZarvODBCGatePort},

    {"SSL", "SelfCertificateFile", ConfigRead::TextIfPresent, &ServerConfig::SelfCertificateFile},
    {"SSL", "SelfPrivatekeyFile", ConfigRead::TextIfPresent, &ServerConfig::SelfPrivatekeyFile},
    {"SSL", "CAVerifyCertificateFile", ConfigRead::TextIfPresent,
     &ServerConfig::CAVerifyCertificateFile},
    {"SSL", "CAVerifyCertificatePath", ConfigRead::TextIfPresent,
     &ServerConfig::CAVerifyCertificatePath},
    {"SSL", "CARevocationFile", ConfigRead::TextIfPresent, &ServerConfig::CARevocationFile},
    {"SSL", "CARevocationPath", ConfigRead::TextIfPresent, &ServerConfig::CARevocationPath},
    {"SSL", "SSLCipherList", ConfigRead::TextIfPresent, &ServerConfig::SSLCipherList},
    {"SSL", "VerifyServer", ConfigRead::StrtolInt, &ServerConfig::VerifyServer},
    {"SSL", "VerifyDepth", ConfigRead::StrtolInt, &ServerConfig::VerifyDepth},
    {"SSL", "ZarvSslDll", ConfigRead::TextIfPresent, &ServerConfig::ZarvSslDll},

    {"ClientVar", "DSN"},
    {"ClientVar", "DriverDll"},
    {"ClientVar", "DataSourceType"},
    {"ClientVar", "User"},
    {"ClientVar", "Password"},
    {"ClientVar", "Database"},
    {"ClientVar", "SQLHost"},
    {"ClientVar", "SQLPort"},
    {"ClientVar", "RootDir"},
    {"ClientVar", "CleanupCycle", ConfigRead::Int, &ServerConfig::CleanupCycle},
    {"ClientVar", "MapNameToDir", ConfigRead::Int, &ServerConfig::MapNameToDir},

    {"Custom Tag", "TagName%d"},
    {"Custom Tag", "DllPath%d"},
    {"Custom Tag", "CfxTag%d"},
    {"Custom Tag", "FuncName%d"},

    {"LoadBalance", "Enable", ConfigRead::Int, &ServerConfig::LoadBalanceEnable},
    {"LoadBalance", "ServerIdentity"},
};

// Taken from the array's size, so entries added above are counted without another change.
const size_t kServerConfigKeyCount = sizeof kServerConfigKeys / sizeof kServerConfigKeys[0];

namespace {

// "Name%d" matches "Name" followed by one or more digits.
bool matchesNumbered(const std::string& pattern, const char* key) {
    // The two characters dropped are the %d marker: for TmpLogicalPath%d (16 characters) stem is
    // 14.
    const size_t stem = pattern.size() - 2;
    // A key no longer than the stem is refused, so the bare name does not match its numbered
    // pattern and at least one digit must follow: TmpLogicalPath (14) fails, while TmpLogicalPath3
    // (15) goes on. The stem is compared without regard to case, so tmplogicalpath3 matches too.
    if (std::strlen(key) <= stem || strncasecmp(pattern.c_str(), key, stem) != 0)
        return false;
    // Every character after the stem must be a digit, with no sign or space: TmpLogicalPath12
    // matches, TmpLogicalPath1x does not. The cast keeps bytes of 128 and above from reaching
    // isdigit as negative values.
    for (const char* p = key + stem; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return true;
}

}  // namespace

bool isServerConfigKey(const char* section, const char* key) {
    // A linear walk over the whole table; the first entry that matches ends it.
    for (const ConfigKeyName& entry : kServerConfigKeys) {
        // Entries of other sections are passed over before their key is looked at, so Host is
        // known under ZarvODBCGate but not under ODBC, which only has Host%d.
        if (strcasecmp(entry.section, section) != 0)
            continue;
        // A copy of the key is made for each entry of the section, so that its length and ending
        // can be tested as a std::string.
        std::string pattern = entry.key;
        // Only a pattern longer than two characters whose last two are %d is numbered; the %d is a
        // marker and is never used as a format.
        bool numbered = pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, "%d") == 0;
        // Plain keys must match whole: in ZarvODBCGate, Port matches PORT but not Port1.
        if (numbered ? matchesNumbered(pattern, key) : strcasecmp(entry.key, key) == 0)
            return true;
    }
    // An unknown section, or a key that no entry of its section accepts, ends here.
    return false;
}
