// loadServerConfig: reads "zarvsvr.conf" into serverConfig, key by key, and
// does what a load does besides reading (the log, the start-up report, the
// client-state store, mail delivery, the SSL module and the Java VM). The
// keys whose row in the key table names a field are read by that row; the
// code below reads the rest.
//
// Value rules: a key is present when its value is not empty; integers are
// read like "%d", so a value that does not begin with a number keeps what is
// in place, except the keys read like strtol, where such a value gives 0;
// paths have backslashes turned into "/" and one trailing "/" removed.
// Numbered lists run from 1 and end at their first gap.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "server/compiler/script_cache.h"
#include "server/core/config_keys.h"
#include "server/core/base/file_utils.h"
#include "server/core/base/ini_file.h"
#include "server/core/base/line_tokenizer.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/server_config.h"
#include "server/core/template_settings.h"
#include "server/data/client_state_db_store.h"
#include "server/data/client_state_file_store.h"
#include "server/data/datasource.h"
#include "server/net/mail_queue.h"
#include "server/net/smtp_pool.h"
#include "server/net/ssl_loader.h"
#include "server/objects/java_startup.h"

namespace {

constexpr int kValueBufferSize = 1024;
constexpr int kJavaPathBufferSize = 4096;

// Reads one key of the configuration file; empty when absent. Only keys of
// the key table are read: one missing there is a slip of this program, said
// in the log, and reads as absent.
std::string readText(const char* section, const char* key, int bufferSize = kValueBufferSize) {
    if (!isServerConfigKey(section, key)) {
        add_log_file(0, LOG_LEVEL_ERROR,
                     (std::string("Error: [") + section + "] " + key +
                      " is not in the configuration key table\n")
                         .c_str());
        return std::string();
    }
    std::string buffer(static_cast<size_t>(bufferSize), '\0');
    int length = getIniValue(section, key, "", &buffer[0], bufferSize, configFilePath.c_str());
    if (length < 0)
        length = 0;
    buffer.resize(strnlen(buffer.c_str(), static_cast<size_t>(bufferSize)));
    return buffer;
}

std::string numberedKey(const char* key, int n) {
    return std::string(key) + std::to_string(n);
}

// strtol of the text, kept within the range of an int.
long clampedStrtol(const char* text, char** end) {
    errno = 0;
    long value = std::strtol(text, end, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

// The "%d" rule: a value that does not begin with a number leaves `field`.
void scanInt(const std::string& value, int& field) {
    if (value.empty())
        return;
    char* end = nullptr;
    long number = clampedStrtol(value.c_str(), &end);
    if (end != value.c_str())
        field = static_cast<int>(number);
}

// The strtol rule: a present value that is not a number gives 0.
void strtolInt(const std::string& value, int& field) {
    if (value.empty())
        return;
    field = static_cast<int>(clampedStrtol(value.c_str(), nullptr));
}

void readInt(const char* section, const char* key, int& field) {
    scanInt(readText(section, key), field);
}

void readStrtolInt(const char* section, const char* key, int& field) {
    strtolInt(readText(section, key), field);
}

// Sets the text field only when the key is present.
void readTextIfPresent(const char* section, const char* key, std::string& field) {
    std::string value = readText(section, key);
    if (!value.empty())
        field = value;
}

std::string trimmedPath(std::string value) {
    if (value.empty())
        return value;
    trimPathSeparator(&value[0]);
    value.resize(std::strlen(value.c_str()));
    return value;
}

void readPathIfPresent(const char* section, const char* key, std::string& field) {
    std::string value = readText(section, key);
    if (!value.empty())
        field = trimmedPath(value);
}

// An optional sign followed by one or more digits and nothing else.
bool isIntegerText(const std::string& text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The row's rule, for a row that names a field.
void readTableKey(ServerConfig& c, const ConfigKeyName& row) {
    switch (row.read) {
        case ConfigRead::ByHand:
            break;
        case ConfigRead::Int:
            readInt(row.section, row.key, c.*row.intField);
            break;
        case ConfigRead::StrtolInt:
            readStrtolInt(row.section, row.key, c.*row.intField);
            break;
        case ConfigRead::PositiveInt: {
            // A cap or time-out of 0 or below would refuse every request or let
            // silent connections pile up: such a value keeps the field.
            int value = c.*row.intField;
            readInt(row.section, row.key, value);
            if (value > 0)
                c.*row.intField = value;
            break;
        }
        case ConfigRead::Text:
            c.*row.textField = readText(row.section, row.key);
            break;
        case ConfigRead::TextIfPresent:
            readTextIfPresent(row.section, row.key, c.*row.textField);
            break;
        case ConfigRead::PathIfPresent:
            readPathIfPresent(row.section, row.key, c.*row.textField);
            break;
    }
}

// Step 3 for the rows that name a field: each starts from its initializer.
void assignTableDefaults(ServerConfig& c) {
    const ServerConfig defaults;
    for (size_t i = 0; i < kServerConfigKeyCount; ++i) {
        const ConfigKeyName& row = kServerConfigKeys[i];
        if (row.intField)
            c.*row.intField = defaults.*row.intField;
        else if (row.textField)
            c.*row.textField = defaults.*row.textField;
    }
}

// Steps 4 to 16 for the rows that name a field, in table order: none of them
// starts anything, so they are all read before the keys that do.
void readTableKeys(ServerConfig& c) {
    for (size_t i = 0; i < kServerConfigKeyCount; ++i)
        readTableKey(c, kServerConfigKeys[i]);
}

// Step 3 for the keys read by hand. The ports keep the last value read, the
// datasources and the client-state store survive a reload, and the
// time-stamp check is reset only at the first load.
void assignDefaults(ServerConfig& c, bool firstLoad) {
    assignTableDefaults(c);
    c.JavaVmDll.clear();
    c.JavaClassPath.clear();
    c.JavaLibraryPath.clear();
    if (firstLoad)
        c.CheckScriptTimestampForPurge = 1;
    c.TmpExtension.clear();
    c.DeniedExtension.clear();
    c.TmpLogicalPath.clear();
    c.TmpPhysicalPath.clear();
    c.UntrustedScript.clear();
    c.SMTP_Server.clear();
    c.SMTP_Port.clear();
    c.MailSpoolPath.clear();
    c.FileIOPath.clear();
    if (firstLoad)
        c.dataSources.clear();
    c.ClientVarDSN.clear();
    c.ClientVarDriverDll.clear();
    c.ClientVarDataSourceType.clear();
    c.ClientVarUser.clear();
    c.ClientVarPassword.clear();
    c.ClientVarDatabase.clear();
    c.SQLHost.clear();
    c.SQLPort = 0;
    c.RootDir = std::string(programDir) + "/Client";
    c.customTags.clear();
}

// Step 4 for the keys read by hand.
void readAdminAndMain(ServerConfig& c, bool firstLoad) {
    const int oldTimestampCheck = c.CheckScriptTimestampForPurge;
    readInt("Admin", "CheckScriptTimestampForPurge", c.CheckScriptTimestampForPurge);
    readInt("Main", "ZarvServerPort", c.ZarvServerPort);
    readInt("Main", "ZarvMailPort", c.ZarvMailPort);
    if (!firstLoad && c.CheckScriptTimestampForPurge != oldTimestampCheck)
        applyTimestampCheckSetting();
}

// Step 5: every token of the list other than "," is one extension.
void readExtensionSet(const char* key, ExtensionSet& set) {
    set.clear();
    std::string value = readText("Template", key);
    for (const LineToken& token : tokenizeLine(value.c_str())) {
        if (token.text != ",")
            set.insert(token.text);
    }
}

// Step 7, once the log is set up: the pool says when it cannot make every
// connection. The connections counted.
long long readSmtpServers(ServerConfig& c, bool firstLoad) {
    // Counts come from the file as written: the sum is kept wide and capped,
    // and a negative count adds no connection, so no setting can overflow it.
    long long totalConnections = 0;
    c.SMTP_Server = readText("SMTP", "SMTP_Server");
    c.SMTP_Port = readText("SMTP", "SMTP_Port");
    if (!c.SMTP_Server.empty()) {
        std::string port = c.SMTP_Port.empty() ? "25" : c.SMTP_Port;
        addSmtpServer(c.SMTP_Server.c_str(), std::atoi(port.c_str()), 1);
        totalConnections += 1;
    }
    for (int n = 1;; ++n) {
        std::string server = readText("SMTP", numberedKey("SMTP_Server", n).c_str());
        if (server.empty())
            break;
        std::string port = readText("SMTP", numberedKey("SMTP_Port", n).c_str());
        std::string connections = readText("SMTP", numberedKey("SMTP_Connections", n).c_str());
        int count = std::max(0, std::atoi(connections.empty() ? "1" : connections.c_str()));
        addSmtpServer(server.c_str(), std::atoi(port.empty() ? "25" : port.c_str()), count);
        totalConnections = std::min<long long>(totalConnections + count, INT_MAX);
    }

    readPathIfPresent("SMTP", "MailSpoolPath", c.MailSpoolPath);
    if (!c.MailSpoolPath.empty())
        removeFile((c.MailSpoolPath + "/temp.txt").c_str());

    if (firstLoad && totalConnections > 0)
        startMailDelivery(static_cast<int>(totalConnections));
    return totalConnections;
}

// Step 8.
void readTemplateLists(ServerConfig& c) {
    for (int n = 1;; ++n) {
        std::string logical = readText("Template", numberedKey("TmpLogicalPath", n).c_str());
        if (logical.empty())
            break;
        c.TmpLogicalPath.push_back(trimmedPath(logical));
        c.TmpPhysicalPath.push_back(
            trimmedPath(readText("Template", numberedKey("TmpPhysicalPath", n).c_str())));
    }
    for (int n = 1;; ++n) {
        std::string path = readText("Template", numberedKey("UntrustedScript", n).c_str());
        if (path.empty())
            break;
        UntrustedScriptEntry entry;
        entry.path = trimmedPath(path);
        readInt("Template", numberedKey("UntrustedScriptAllowOnly", n).c_str(), entry.allowOnly);
        c.UntrustedScript.push_back(entry);
    }
}

// Step 9. An entry is kept as far as it was filled and the list ends at the
// first of FileIOPhysicalPath%d, FileRead%d, FileWrite%d that is absent. The
// passwords of that last entry are read all the same: an entry that stays
// readable must not lose the password that guards it.
void readFileIoPaths(ServerConfig& c) {
    for (int n = 1;; ++n) {
        std::string logical = readText("File IO", numberedKey("FileIOLogicalPath", n).c_str());
        if (logical.empty())
            break;
        c.FileIOPath.emplace_back();
        FileIOPathEntry& entry = c.FileIOPath.back();
        entry.logicalPath = trimmedPath(logical);

        bool complete = false;
        std::string physical = readText("File IO", numberedKey("FileIOPhysicalPath", n).c_str());
        if (!physical.empty()) {
            entry.physicalPath = trimmedPath(physical);
            std::string read = readText("File IO", numberedKey("FileRead", n).c_str());
            if (!read.empty()) {
                scanInt(read, entry.readAllowed);
                std::string write = readText("File IO", numberedKey("FileWrite", n).c_str());
                if (!write.empty()) {
                    scanInt(write, entry.writeAllowed);
                    complete = true;
                }
            }
        }
        entry.readPassword = readText("File IO", numberedKey("FileReadPassword", n).c_str());
        entry.writePassword = readText("File IO", numberedKey("FileWritePassword", n).c_str());
        if (!complete)
            break;
    }
}

// The keys of one numbered datasource, each applied only when present, so a
// key removed from a datasource that is still configured keeps its value.
void readDataSourceKeys(DataSource& ds, int n) {
    auto key = [n](const char* name) { return numberedKey(name, n); };
    auto text = [&key](const char* name) { return readText("ODBC", key(name).c_str()); };

    std::string value;
    if (!(value = text("SQLUserID")).empty())
        ds.userName = value;
    if (!(value = text("SQLPassword")).empty())
        ds.password = value;
    if (!(value = text("DSNPassword")).empty())
        ds.dsnPassword = value;
    scanInt(text("SQLConnectionTime"), ds.connectionTime);
    scanInt(text("SQLPreConnections"), ds.preConnections);
    scanInt(text("SQL_Select"), ds.allowSelect);
    scanInt(text("SQL_Insert"), ds.allowInsert);
    scanInt(text("SQL_Update"), ds.allowUpdate);
    scanInt(text("SQL_Delete"), ds.allowDelete);
    scanInt(text("SQL_SP"), ds.allowProcedure);

    std::string driver = text("DriverDll");
    if (!driver.empty()) {
        ds.driverFile = driver;
        ds.kind = 4;
    }
    std::string type = text("DataSourceType");
    if (!type.empty())
        applyDataSourceType(ds, type, !driver.empty());

    if (!(value = text("DataBase")).empty())
        ds.database = value;
    if (!(value = text("Host")).empty())
        ds.host = value;

    std::string port = text("Port");
    if (!port.empty()) {
        if (isIntegerText(port)) {
            ds.port = static_cast<int>(clampedStrtol(port.c_str(), nullptr));
        } else {
            // A unix socket path in place of a port.
            ds.host = port;
            ds.port = 0;
        }
    }
}

// Step 10.
void readDataSources(ServerConfig& c) {
    for (int n = 1;; ++n) {
        std::string name = readText("ODBC", numberedKey("SQLDataSource", n).c_str());
        if (name.empty())
            break;
        DataSource* ds = findOrAddDataSource(c.dataSources, name);
        if (!ds)
            break;
        readDataSourceKeys(*ds, n);
    }
    pruneDataSources();
}

// After step 13, so that the module's own lines and the failure line reach
// the log that [Log] names.
void loadSslModuleOnce(const ServerConfig& c, bool firstLoad) {
    if (firstLoad && !c.ZarvSslDll.empty() && !loadSslModule(c.ZarvSslDll.c_str()))
        add_log_file(0, 3, "Fail to load the Zarvel SSL module\n");
}

// Step 12: the log level, which the log keeps itself (the other [Log] keys
// are rows of the table), so the level of this load applies from here on.
// Until then the level in force stays: other threads log while a reload
// reads the file. The default is 0, no log.
void readLogLevel() {
    int logLevel = 0;
    readInt("Log", "LogLevel", logLevel);
    setLogLevel(logLevel);
}

// Step 14. The store is created once and never replaced: a changed DSN
// takes effect at the next start.
void readClientState(ServerConfig& c) {
    c.ClientVarDSN = readText("ClientVar", "DSN");
    if (!c.ClientVarDSN.empty()) {
        c.ClientVarDriverDll = readText("ClientVar", "DriverDll");
        c.ClientVarDataSourceType = readText("ClientVar", "DataSourceType");
        c.ClientVarUser = readText("ClientVar", "User");
        c.ClientVarPassword = readText("ClientVar", "Password");
        c.ClientVarDatabase = readText("ClientVar", "Database");
        c.SQLHost = readText("ClientVar", "SQLHost");
        readStrtolInt("ClientVar", "SQLPort", c.SQLPort);
        if (!clientStateStore) {
            clientStateStore = new clientStateDbClass();
            clientStateStore->setDataSource(
                c.ClientVarDriverDll.c_str(), c.ClientVarDataSourceType.c_str(),
                c.ClientVarDSN.c_str(), c.ClientVarUser.c_str(), c.ClientVarPassword.c_str(),
                c.ClientVarDatabase.c_str(), c.SQLHost.c_str(), c.SQLPort);
        }
    } else {
        readTextIfPresent("ClientVar", "RootDir", c.RootDir);
        if (!clientStateStore)
            clientStateStore = new clientStateClass();
    }
}

// Step 15.
void readCustomTags(ServerConfig& c) {
    for (int n = 1;; ++n) {
        std::string tagName = readText("Custom Tag", numberedKey("TagName", n).c_str());
        if (tagName.empty())
            break;
        c.customTags.emplace_back();
        CustomTagEntry& entry = c.customTags.back();
        entry.tagName = tagName;
        std::string library = readText("Custom Tag", numberedKey("DllPath", n).c_str());
        if (library.empty())
            break;
        entry.libraryPath = trimmedPath(library);
        readStrtolInt("Custom Tag", numberedKey("CfxTag", n).c_str(), entry.cfx);
        entry.functionName = readText("Custom Tag", numberedKey("FuncName", n).c_str());
        if (entry.functionName.empty() && entry.cfx == 0)
            break;
    }
}

// Step 16.
void readLoadBalance(ServerConfig& c) {
    std::string identity = readText("LoadBalance", "ServerIdentity");
    if (identity.size() == 8)
        c.ServerIdentity = identity;
    else
        computeServerIdentity();
}

// Step 17. The texts are kept at every load; the VM is loaded only once.
void readJava(ServerConfig& c, bool firstLoad) {
    c.JavaVmDll = readText("Main", "JavaVmDll");
    if (c.JavaVmDll.empty())
        return;
    c.JavaClassPath = readText("Main", "JavaClassPath", kJavaPathBufferSize);
    c.JavaLibraryPath = readText("Main", "JavaLibraryPath", kJavaPathBufferSize);
    if (firstLoad &&
        !loadJavaVm(c.JavaVmDll.c_str(), c.JavaClassPath.c_str(), c.JavaLibraryPath.c_str()))
        add_log_file(0, 3, "Fail to load JavaVmDll library or initialize the VM machine\n");
}

}  // namespace

void loadServerConfig(bool firstLoad) {
    ServerConfig& c = serverConfig;
    if (c.configReady)
        return;
    // At a reload a missing file leaves the configuration in force.
    if (!firstLoad && !fileExists(configFilePath))
        return;

    // At the first load the log has no file until its [Log] keys are read:
    // what is said before (a key missing from the key table) waits for it.
    LogHold early;
    assignDefaults(c, firstLoad);
    readTableKeys(c);
    readAdminAndMain(c, firstLoad);

    readExtensionSet("TmpExtension", c.TmpExtension);
    readExtensionSet("DeniedExtension", c.DeniedExtension);

    readTemplateLists(c);
    readFileIoPaths(c);
    readDataSources(c);
    readLogLevel();

    openServerLog();
    writeStartupReport();
    early.writeHeld();
    // The log takes lines from here on (opening it may empty it): what may
    // have something to say at start comes after it.
    long long smtpConnections = readSmtpServers(c, firstLoad);
    checkSpoolFolder(c.MailSpoolPath);
    if (firstLoad)
        checkSpoolFolderAtStart(c.MailSpoolPath, smtpConnections > 0);
    loadSslModuleOnce(c, firstLoad);

    readClientState(c);
    readCustomTags(c);
    readLoadBalance(c);
    readJava(c, firstLoad);
    publishTemplateSettings();
}
