// The configuration load: defaults, value rules, numbered lists, datasources,
// reloads and the start-up report, each against a file the test writes into a
// folder of its own (which is also the working directory while it runs).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/compiler/script_cache.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/config_keys.h"
#include "server/core/server_config.h"
#include "server/core/template_settings.h"
#include "server/wiring/server_wiring.h"
#include "server/data/datasource.h"
#include "server/data/client_state_db_store.h"
#include "server/data/client_state_file_store.h"
#include "server/net/smtp_pool.h"
#include "server/net/ssl_loader.h"
#include "server/objects/java_startup.h"
#include "server/runtime/native_library.h"
#include "server/runtime/script_context.h"
#include "server/runtime/script_errors.h"
#include "tests/support/fakedb_kit.h"

namespace config_test {

namespace {

// What the configuration asked of the Java VM loader; no library is opened.
std::vector<std::string>& javaLoadCalls() {
    // A function-local static exists from its first use and lives for the whole process.
    // startFresh clears it so that each test sees only its own loads.
    static std::vector<std::string> calls;
    return calls;
}

// This is the loader that SetUp installs through setJavaVmLoader. It records the library, class
// path and library path joined by '|', then returns false. The configuration therefore takes the
// load as failed and logs its failure line, which the Java test looks for.
bool recordJavaLoad(const char* library, const char* classPath, const char* libraryPath) {
    javaLoadCalls().push_back(std::string("loadJavaVm ") + library + "|" + classPath + "|" +
                              libraryPath);
    return false;
}

// Binary mode with trunc replaces any earlier file with exactly the given bytes.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// A missing file reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        char pattern[] = "/tmp/zarv_config_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        // Working inside the test folder resolves relative names such as ./drv.so and an
        // ActualConfFile against it.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // The program folder is the test folder, so derived defaults such as RootDir become the
        // folder followed by "/Client".
        ASSERT_TRUE(assignProgramDir(dir.c_str()));
        conf = dir + "/zarvsvr.conf";
        configFilePath = conf;
        serverDir.clear();
        setJavaVmLoader(recordJavaLoad);
        // Runs last, after the loader is installed, so the first load of every test starts from
        // the state of a process that never loaded.
        startFresh();
    }

    void TearDown() override {
        startFresh();
        setJavaVmLoader(nullptr);
        setLogFilePath("");
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        std::error_code removeError;
        // The error_code overload reports a failed removal through the EXPECT below instead of
        // throwing.
        std::filesystem::remove_all(dir, removeError);
        EXPECT_FALSE(removeError) << removeError.message();
    }

    // A process that has never loaded its configuration.
    void startFresh() {
        {
            // The record is freed in full under configMutex. The fields the tests read as defaults
            // are then put back: the two ports, the timestamp flag and an identity of eight zeros.
            // Clearing configReady lets the next loadServerConfig run.
            std::lock_guard<ProcessMutex> hold(configMutex);
            freeServerConfig(true);
            serverConfig.configReady = false;
            serverConfig.ZarvServerPort = 6018;
            serverConfig.ZarvMailPort = 6028;
            serverConfig.CheckScriptTimestampForPurge = 1;
            serverConfig.ServerIdentity = "00000000";
        }
        // The store belongs to the configuration. It is deleted and nulled so that the next load
        // creates a new one; LoadDoesNothingWhileConfigReady relies on it being null.
        delete clientStateStore;
        clientStateStore = nullptr;
        javaLoadCalls().clear();
        resetSmtpPoolForTests();
    }

    // Puts a pair into the native-library cache: a library that is not
    // there stays cached as failed (its error is suppressed here).
    static void cacheOneNativePair() {
        CScriptContext context;
        SuppressedErrors quiet(&context);
        NativeFunctionEntry entry;
        // The call returns 0 even though the library is missing, and the entry stays empty. The
        // pair still counts in nativeLibraryCacheSize, which the reload tests measure.
        ASSERT_EQ(loadNativeFunctionLocked(&context, "f", "/no/such/library.so", entry, nullptr),
                  0);
        EXPECT_EQ(entry.library, nullptr);
        EXPECT_EQ(entry.function, nullptr);
    }

    // The loads hold the configuration mutex, as the server's reload does:
    // the mail threads an earlier test started read their settings under it.
    void firstLoad(const std::string& content) {
        writeFile(conf, content);
        std::lock_guard<ProcessMutex> hold(configMutex);
        // configReady is cleared before the load and set after it. A load made while the flag is
        // set does nothing.
        serverConfig.configReady = false;
        loadServerConfig(true);
        serverConfig.configReady = true;
    }

    // What the reload of the running server does around loadServerConfig.
    void reload() {
        std::lock_guard<ProcessMutex> hold(configMutex);
        serverConfig.configReady = false;
        struct stat info;
        // A missing file skips both the free and the load, so the configuration in force stays
        // untouched. Otherwise freeServerConfig(false) runs before loadServerConfig(false), and
        // the prune test shows that datasources still named keep their records.
        if (stat(configFilePath.c_str(), &info) == 0) {
            freeServerConfig(false);
            loadServerConfig(false);
        }
        serverConfig.configReady = true;
    }

    std::string dir;
    std::string oldCwd;
    std::string conf;
};

// The values a load leaves when the file sets nothing. MaxPacketSize 268435456 is 2^28 bytes. The
// log level drops to 0, the client state lives in files rather than a database, and no SMTP
// connection or Java load is made.
void expectDefaults(const std::string& programFolder) {
    const ServerConfig& c = serverConfig;
    EXPECT_EQ(c.ZarvServerPort, 6018);
    EXPECT_EQ(c.ZarvMailPort, 6028);
    EXPECT_EQ(c.ThreadPoolNumber, 6);
    EXPECT_EQ(currentLogLevel(), 0);
    EXPECT_EQ(c.SocketTimeout, 20);
    EXPECT_EQ(c.CleanupCycle, 1800);
    EXPECT_EQ(c.MaxPacketSize, 268435456);
    EXPECT_EQ(c.FrontEndIdleTimeout, 30);
    EXPECT_EQ(c.MaxScriptRecursion, -1);
    EXPECT_EQ(c.LoadSavedSharedVar, 1);
    EXPECT_EQ(c.EnableAboutPage, 1);
    EXPECT_EQ(c.CheckScriptTimestampForPurge, 1);
    EXPECT_EQ(c.MakeNewDbConnectionWhenUsedUp, 1);
    EXPECT_EQ(c.AdminIniPasswordRequired, 1);
    EXPECT_EQ(c.NbrRetrial, 1);
    EXPECT_EQ(c.VerifyServer, 2);
    EXPECT_EQ(c.VerifyDepth, 1);
    EXPECT_EQ(c.MapNameToDir, 1);
    EXPECT_EQ(c.LogFilePath, ".");
    EXPECT_TRUE(c.ZarvServerPassword.empty());
    EXPECT_TRUE(c.dataSources.empty());
    EXPECT_TRUE(c.FileIOPath.empty());
    EXPECT_TRUE(c.TmpExtension.empty());
    EXPECT_TRUE(c.customTags.empty());
    EXPECT_EQ(c.RootDir, programFolder + "/Client");
    EXPECT_EQ(c.ServerIdentity.size(), 8u);
    EXPECT_NE(dynamic_cast<clientStateClass*>(clientStateStore), nullptr);
    EXPECT_EQ(dynamic_cast<clientStateDbClass*>(clientStateStore), nullptr);
    EXPECT_TRUE(smtpServerCounts().empty());
    EXPECT_TRUE(javaLoadCalls().empty());
}

TEST_F(ConfigTest, EmptyFileGivesEveryDefault) {
    firstLoad("");
    expectDefaults(dir);
}

// A row of the key table that names a field is read by its rule alone: the
// field must be of the rule's kind, or the load would write through a null
// member pointer.
TEST(ConfigKeyTable, EveryRuleNamesAFieldOfItsKind) {
    // For every row, an integer rule must point at an integer field only, and a text rule at a
    // text field only. Rows with any other rule must point at neither.
    for (size_t i = 0; i < kServerConfigKeyCount; ++i) {
        const ConfigKeyName& row = kServerConfigKeys[i];
        SCOPED_TRACE(std::string(row.section) + " " + row.key);
        const bool intRule = row.read == ConfigRead::Int || row.read == ConfigRead::StrtolInt ||
                             row.read == ConfigRead::PositiveInt;
        const bool textRule = row.read == ConfigRead::Text ||
                              row.read == ConfigRead::TextIfPresent ||
                              row.read == ConfigRead::PathIfPresent;
        EXPECT_EQ(row.intField != nullptr, intRule);
        EXPECT_EQ(row.textField != nullptr, textRule);
    }
}

TEST_F(ConfigTest, MissingFileGivesEveryDefaultAtTheFirstLoad) {
    configFilePath = dir + "/no-such.conf";
    loadServerConfig(true);
    expectDefaults(dir);
}

TEST_F(ConfigTest, LoadDoesNothingWhileConfigReady) {
    writeFile(conf, "[Admin]\nSocketTimeout=7\n");
    serverConfig.configReady = true;
    // Because configReady is already set, the load returns without reading the file. SocketTimeout
    // keeps 20 and no store is created.
    loadServerConfig(true);
    EXPECT_EQ(serverConfig.SocketTimeout, 20);
    EXPECT_EQ(clientStateStore, nullptr);
}

// One load case: a name for SCOPED_TRACE, the file's text, and a check run after the load.
struct ValueCase {
    const char* name;
    const char* file;
    std::function<void()> check;
};

TEST_F(ConfigTest, ValueRules) {
    const ServerConfig& c = serverConfig;
    const std::vector<ValueCase> cases = {
        {"blanks around section, key and value", "[ main ]\n  zarvserverport = 7018  \n",
         [&] { EXPECT_EQ(c.ZarvServerPort, 7018); }},
        {"%d key that is not a number keeps its default", "[Admin]\nSocketTimeout=abc\n",
         [&] { EXPECT_EQ(c.SocketTimeout, 20); }},
        {"%d key reads the leading number", "[Admin]\nSocketTimeout=35s\n",
         [&] { EXPECT_EQ(c.SocketTimeout, 35); }},
        {"strtol key that is not a number gives 0", "[Admin]\nThreadPoolNumber=abc\n",
         [&] { EXPECT_EQ(c.ThreadPoolNumber, 0); }},
        {"path: backslashes and one trailing separator", "[Admin]\nCounterGifPath=C:\\a\\b\\\n",
         [&] { EXPECT_EQ(c.CounterGifPath, "C:/a/b"); }},
        {"log folder is a path", "[Log]\nLogFilePath=logs/\n",
         [&] { EXPECT_EQ(c.LogFilePath, "logs"); }},
        {"texts",
         "[Main]\nZarvServerPassword=pw\n[Admin]\nAdminEmail=a@b.c\n[SSL]\nSSLCipherList=HIGH\n",
         [&] {
             EXPECT_EQ(c.ZarvServerPassword, "pw");
             EXPECT_EQ(c.AdminEmail, "a@b.c");
             EXPECT_EQ(c.SSLCipherList, "HIGH");
         }},
        {"packet cap", "[Admin]\nMaxPacketSize=1048576\n",
         [&] { EXPECT_EQ(c.MaxPacketSize, 1048576); }},
        {"a packet cap of 0 keeps the default", "[Admin]\nMaxPacketSize=0\n",
         [&] { EXPECT_EQ(c.MaxPacketSize, 268435456); }},
        {"idle time-out", "[Admin]\nFrontEndIdleTimeout=5\n",
         [&] { EXPECT_EQ(c.FrontEndIdleTimeout, 5); }},
        {"an idle time-out of 0 keeps the default", "[Admin]\nFrontEndIdleTimeout=0\n",
         [&] { EXPECT_EQ(c.FrontEndIdleTimeout, 30); }},
        {"extension lists", "[Template]\nTmpExtension=kls, htm ,KLS\nDeniedExtension=exe\n",
         [&] {
             // "kls, htm ,KLS" is split on commas, trimmed and compared without case. The two
             // spellings of kls collapse into one entry, and "Htm" finds htm.
             EXPECT_EQ(c.TmpExtension.size(), 2u);
             EXPECT_EQ(c.TmpExtension.count("KLS"), 1u);
             EXPECT_EQ(c.TmpExtension.count("Htm"), 1u);
             EXPECT_EQ(c.DeniedExtension.count("EXE"), 1u);
         }},
        {"template paths end at the first gap",
         "[Template]\nTmpLogicalPath1=/a\nTmpPhysicalPath1=/srv/a/\nTmpLogicalPath2=/b\n"
         "TmpLogicalPath4=/d\nUntrustedScript1=\\x\\y\nUntrustedScriptAllowOnly1=1\n",
         [&] {
             ASSERT_EQ(c.TmpLogicalPath.size(), 2u);
             ASSERT_EQ(c.TmpPhysicalPath.size(), 2u);
             EXPECT_EQ(c.TmpPhysicalPath[0], "/srv/a");
             // Entry 2 names no physical path, so its path is empty. TmpLogicalPath4 lies beyond
             // the gap at 3 and is never read.
             EXPECT_EQ(c.TmpPhysicalPath[1], "");
             ASSERT_EQ(c.UntrustedScript.size(), 1u);
             EXPECT_EQ(c.UntrustedScript[0].path, "/x/y");
             EXPECT_EQ(c.UntrustedScript[0].allowOnly, 1);
         }},
        {"file IO entry without FileRead1 ends the list",
         "[File IO]\nFileIOLogicalPath1=/temp\nFileIOPhysicalPath1=/tmp/up/\n"
         "FileIOLogicalPath2=/data\nFileIOPhysicalPath2=/srv/data\nFileRead2=1\nFileWrite2=1\n",
         [&] {
             ASSERT_EQ(c.FileIOPath.size(), 1u);
             EXPECT_EQ(c.FileIOPath[0].logicalPath, "/temp");
             // The trailing slash is trimmed. Read stays allowed even without FileRead1 and write
             // stays off, but entry 2 is dropped: an entry lacking its FileRead key is the last
             // one read.
             EXPECT_EQ(c.FileIOPath[0].physicalPath, "/tmp/up");
             EXPECT_EQ(c.FileIOPath[0].readAllowed, 1);
             EXPECT_EQ(c.FileIOPath[0].writeAllowed, 0);
         }},
        {"file IO entries in full, with passwords",
         "[File IO]\nFileIOLogicalPath1=/a\nFileIOPhysicalPath1=/srv/a\nFileRead1=0\nFileWrite1=1\n"
         "FileWritePassword1=w\nFileIOLogicalPath2=/b\nFileIOPhysicalPath2=/srv/b\nFileRead2=1\n"
         "FileWrite2=0\nFileReadPassword2=r\n",
         [&] {
             ASSERT_EQ(c.FileIOPath.size(), 2u);
             EXPECT_EQ(c.FileIOPath[0].readAllowed, 0);
             EXPECT_EQ(c.FileIOPath[0].writeAllowed, 1);
             EXPECT_EQ(c.FileIOPath[0].writePassword, "w");
             EXPECT_EQ(c.FileIOPath[1].readPassword, "r");
         }},
        {"the read password of a last, partial entry still guards it",
         "[File "
         "IO]\nFileIOLogicalPath1=/secret\nFileIOPhysicalPath1=/srv/s\nFileReadPassword1=pw\n",
         [&] {
             // An entry with no read flag is still kept when it comes last, together with its read
             // password.
             ASSERT_EQ(c.FileIOPath.size(), 1u);
             EXPECT_EQ(c.FileIOPath[0].readPassword, "pw");
         }},
        {"client state in a database",
         "[ClientVar]\nDSN=cv\nDriverDll=./drv.so\nDataSourceType=Postgres\nUser=u\nPassword=p\n"
         "Database=d\nSQLHost=h\nSQLPort=5432\nCleanupCycle=60\n",
         [&] {
             auto* store = dynamic_cast<clientStateDbClass*>(clientStateStore);
             ASSERT_NE(store, nullptr);
             EXPECT_EQ((std::vector<std::string>{store->driverFile, store->dataSourceType,
                                                 store->dataSourceName, store->userName,
                                                 store->database, store->host}),
                       (std::vector<std::string>{"./drv.so", "Postgres", "cv", "u", "d", "h"}));
             EXPECT_EQ(store->port, 5432);
             // Loading creates the database store but does not connect it.
             EXPECT_FALSE(store->isReady());
             EXPECT_EQ(c.CleanupCycle, 60);
         }},
        {"client state in files", "[ClientVar]\nRootDir=/var/zarv/clients\nMapNameToDir=0\n",
         [&] {
             EXPECT_NE(dynamic_cast<clientStateClass*>(clientStateStore), nullptr);
             EXPECT_EQ(c.RootDir, "/var/zarv/clients");
             EXPECT_EQ(c.MapNameToDir, 0);
         }},
        {"custom tags: a CFX tag needs no function, a plain one ends the list without",
         "[Custom Tag]\nTagName1=CFX_A\nDllPath1=\\lib\\a.so\nCfxTag1=1\n"
         "TagName2=b\nDllPath2=/lib/b.so\nFuncName2=fb\nTagName3=c\nDllPath3=/lib/c.so\n"
         "TagName4=d\nDllPath4=/lib/d.so\nFuncName4=fd\n",
         [&] {
             // The CFX tag needs no function name. Tag 3 has none, so it is kept with an empty
             // function, but the list ends there and tag 4 is dropped.
             ASSERT_EQ(c.customTags.size(), 3u);
             EXPECT_EQ(c.customTags[0].libraryPath, "/lib/a.so");
             EXPECT_EQ(c.customTags[0].cfx, 1);
             EXPECT_EQ(c.customTags[1].functionName, "fb");
             EXPECT_EQ(c.customTags[2].tagName, "c");
             EXPECT_TRUE(c.customTags[2].functionName.empty());
         }},
        {"a custom tag without its library ends the list",
         "[Custom Tag]\nTagName1=a\nTagName2=b\nDllPath2=/lib/b.so\nFuncName2=f\n",
         [&] {
             // Tag 1 has no library, so it is kept with an empty path, and the list ends after it
             // even though tag 2 is complete.
             ASSERT_EQ(c.customTags.size(), 1u);
             EXPECT_TRUE(c.customTags[0].libraryPath.empty());
         }},
        {"an identity of 8 characters is kept",
         "[LoadBalance]\nServerIdentity=ABCDEFGH\nEnable=1\n",
         [&] {
             EXPECT_EQ(c.ServerIdentity, "ABCDEFGH");
             EXPECT_EQ(c.LoadBalanceEnable, 1);
         }},
        {"an identity of another length is computed", "[LoadBalance]\nServerIdentity=ABCDEFG\n",
         [&] {
             // Seven characters are not kept. The loaded value equals what computeServerIdentity
             // produces, and it has eight characters.
             std::string loaded = c.ServerIdentity;
             computeServerIdentity();
             EXPECT_EQ(loaded, c.ServerIdentity);
             EXPECT_EQ(loaded.size(), 8u);
         }},
    };
    for (const ValueCase& vc : cases) {
        SCOPED_TRACE(vc.name);
        // Every case starts from a fresh process, so values from one case cannot leak into the
        // next.
        startFresh();
        firstLoad(vc.file);
        vc.check();
    }
}

struct DataSourceCase {
    const char* name;
    const char* keys;  // the [ODBC] keys after SQLDataSource1=ds
    std::function<void(const DataSource&)> check;
};

TEST_F(ConfigTest, DataSourceKeys) {
    const std::vector<DataSourceCase> cases = {
        {"new record defaults", "",
         [](const DataSource& ds) {
             // A new datasource starts with a connection time of 100, one pre-connection and all
             // five rights on. Its kind is 0.
             EXPECT_EQ(ds.connectionTime, 100);
             EXPECT_EQ(ds.preConnections, 1);
             EXPECT_EQ(ds.allowSelect + ds.allowInsert + ds.allowUpdate + ds.allowDelete +
                           ds.allowProcedure,
                       5);
             EXPECT_EQ(ds.kind, 0);
         }},
        {"Postgres95 goes through the local gateway", "DataSourceType1=Postgres95\n",
         [](const DataSource& ds) {
             // Postgres95 becomes Postgres served by the generic driver through a gateway on
             // localhost, with kind 4.
             EXPECT_EQ(ds.dbmsName, "Postgres");
             EXPECT_EQ(ds.driverFile, "./zarv_generic.so");
             EXPECT_EQ(ds.gateHost, "localhost");
             EXPECT_EQ(ds.kind, 4);
         }},
        {"type names without regard to case", "DataSourceType1=mysql\n",
         [](const DataSource& ds) {
             // "mysql" matches without regard to case and is stored with the spelling MySQL.
             EXPECT_EQ(ds.dbmsName, "MySQL");
             EXPECT_EQ(ds.gateHost, "localhost");
         }},
        {"ZarvODBC uses the configured gateway", "DataSourceType1=ZarvODBC\n",
         [](const DataSource& ds) {
             EXPECT_EQ(ds.dbmsName, "ODBC");
             EXPECT_EQ(ds.driverFile, "./zarv_generic.so");
             // ZarvODBC sets no gateway host of its own.
             EXPECT_TRUE(ds.gateHost.empty());
             EXPECT_EQ(ds.kind, 4);
         }},
        {"an unknown type only names the DBMS", "DataSourceType1=Informix\n",
         [](const DataSource& ds) {
             EXPECT_EQ(ds.dbmsName, "Informix");
             EXPECT_TRUE(ds.driverFile.empty());
             EXPECT_EQ(ds.kind, 0);
         }},
        {"a driver of its own", "DriverDll1=./zarv_pgsql.so\nDataSourceType1=Postgres\n",
         [](const DataSource& ds) {
             // A type given together with a driver of its own keeps that driver and gets no
             // gateway host, but still has kind 4.
             EXPECT_EQ(ds.driverFile, "./zarv_pgsql.so");
             EXPECT_EQ(ds.dbmsName, "Postgres");
             EXPECT_TRUE(ds.gateHost.empty());
             EXPECT_EQ(ds.kind, 4);
         }},
        {"ZarvODBC replaces a driver of its own", "DriverDll1=./x.so\nDataSourceType1=zarvodbc\n",
         [](const DataSource& ds) {
             EXPECT_EQ(ds.driverFile, "./zarv_generic.so");
             EXPECT_EQ(ds.dbmsName, "ODBC");
         }},
        {"a socket path in place of the port", "Host1=db.example\nPort1=/var/run/pg.sock\n",
         [](const DataSource& ds) {
             // A port that is not a number moves into the host field and leaves the port at 0.
             EXPECT_EQ(ds.host, "/var/run/pg.sock");
             EXPECT_EQ(ds.port, 0);
         }},
        {"a numeric port", "Host1=db.example\nPort1=5433\n",
         [](const DataSource& ds) {
             EXPECT_EQ(ds.host, "db.example");
             EXPECT_EQ(ds.port, 5433);
         }},
        {"settings and rights",
         "SQLUserID1=u\nSQLPassword1=p\nDSNPassword1=dp\nDataBase1=db\nSQLConnectionTime1=30\n"
         "SQLPreConnections1=3\nSQL_Select1=1\nSQL_Insert1=0\nSQL_Update1=0\nSQL_Delete1=0\nSQL_"
         "SP1=0\n",
         [](const DataSource& ds) {
             EXPECT_EQ(ds.userName, "u");
             EXPECT_EQ(ds.password, "p");
             EXPECT_EQ(ds.dsnPassword, "dp");
             EXPECT_EQ(ds.database, "db");
             EXPECT_EQ(ds.connectionTime, 30);
             EXPECT_EQ(ds.preConnections, 3);
             EXPECT_EQ(ds.allowSelect, 1);
             EXPECT_EQ(ds.allowInsert + ds.allowUpdate + ds.allowDelete + ds.allowProcedure, 0);
         }},
    };
    for (const DataSourceCase& dc : cases) {
        SCOPED_TRACE(dc.name);
        startFresh();
        // Every case starts with a datasource named ds, so each check sees exactly one record.
        firstLoad(std::string("[ODBC]\nSQLDataSource1=ds\n") + dc.keys);
        ASSERT_EQ(serverConfig.dataSources.size(), 1u);
        // The map holds owning pointers, so the record is reached through ->second.
        const DataSource& ds = *serverConfig.dataSources.begin()->second;
        EXPECT_EQ(ds.name, "ds");
        dc.check(ds);
    }
}

TEST_F(ConfigTest, DataSourcesEndAtTheFirstGapAndNamesIgnoreCase) {
    // Numbering stops at the first missing number, so Lost, at 4, is never read.
    firstLoad("[ODBC]\nSQLDataSource1=Sales\nSQLDataSource2=Stock\nSQLDataSource4=Lost\n");
    const DataSourceMap& map = serverConfig.dataSources;
    EXPECT_EQ(map.size(), 2u);
    // Map keys compare without case, so SALES finds Sales and stock finds Stock.
    EXPECT_EQ(map.count("SALES"), 1u);
    EXPECT_EQ(map.count("stock"), 1u);
    EXPECT_EQ(map.count("Lost"), 0u);
}

TEST_F(ConfigTest, ComputeServerIdentity) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10.0.0.5", "0a000005"}, {"192.168.1.254", "c0a801fe"},  {"", "00000000"},
        {"10.0.0", "00000000"},   {"not an address", "00000000"},
    };
    for (const auto& [address, identity] : cases) {
        SCOPED_TRACE(address);
        serverConfig.serverAddress = address;
        computeServerIdentity();
        EXPECT_EQ(serverConfig.ServerIdentity, identity);
    }
}

TEST_F(ConfigTest, SmtpServersInFileOrderAndDeliveryStartsOnce) {
    const std::string file =
        "[SMTP]\nSMTP_Server=main.example\nSMTP_Server1=a.example\nSMTP_Port1=2525\n"
        "SMTP_Connections1=3\nSMTP_Server2=b.example\nSMTP_Server4=never.example\n"
        "[SSL]\nZarvSslDll=./zarv_ssl.so\n";
    // The SSL library is opened on the first load only; this opener records
    // the path and opens nothing.
    static std::vector<std::string> opened;
    opened.clear();
    // A lambda without captures converts to the plain function pointer the opener needs. The
    // vector is static so that the lambda can reach it without capturing.
    setSslLibraryOpener([](const char* path) -> void* {
        opened.push_back(path);
        return nullptr;
    });
    // Delivery starts once per process; a test before this one may have
    // started it.
    int threadsBefore = mailDeliveryThreadCount();
    firstLoad(file);
    const std::map<std::string, int> servers = {
        {"main.example", 1}, {"a.example", 3}, {"b.example", 1}};
    // The unnumbered SMTP_Server counts as one connection, a.example brings 3 and b.example 1, for
    // 5 in all. never.example lies beyond the gap at 3.
    EXPECT_EQ(smtpServerCounts(), servers);
    EXPECT_EQ(smtpConnectionCount(), 5);
    if (threadsBefore == 0) {
        // Only a first start can be checked, since that is when one delivery thread is created per
        // connection.
        EXPECT_EQ(mailDeliveryThreadCount(), 5);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{"./zarv_ssl.so"}));
    // The opener returned nullptr, so the module stays unloaded.
    EXPECT_FALSE(sslModuleLoaded());

    int threadsAfter = mailDeliveryThreadCount();
    reload();
    // With the same counts, a reload opens no new connections, starts no threads and does not open
    // the SSL library again.
    EXPECT_EQ(smtpServerCounts(), servers) << "a reload adds no connection for the same counts";
    EXPECT_EQ(smtpConnectionCount(), 5);
    EXPECT_EQ(mailDeliveryThreadCount(), threadsAfter);
    EXPECT_EQ(opened.size(), 1u);
    setSslLibraryOpener(nullptr);
}

// Lines written while the configuration is read reach the log it names:
// the SSL module's failure at the first load, the pool's refusal of
// connections beyond its limit at a reload.
TEST_F(ConfigTest, TheMailServersAndTheSslModuleSpeakOnceTheLogIsSetUp) {
    // Every call to the opener fails, so the first load logs the module failure into the folder
    // that [Log] names.
    setSslLibraryOpener([](const char*) -> void* { return nullptr; });
    const std::string logKeys = "[Log]\nLogLevel=3\nLogFilePath=" + dir + "\n";
    firstLoad(logKeys + "[SSL]\nZarvSslDll=./zarv_ssl.so\n");
    setSslLibraryOpener(nullptr);
    EXPECT_NE(readFile(dir + "/zarvel.log").find("Fail to load the Zarvel SSL module\n"),
              std::string::npos)
        << readFile(dir + "/zarvel.log");

    writeFile(conf, logKeys + "[SMTP]\nSMTP_Server1=big.example\nSMTP_Connections1=300\n");
    reload();
    // The reload asks for 300 connections and gets the limit of 256. The warning names the 300 -
    // 256 = 44 that are not made.
    EXPECT_EQ(smtpConnectionCount(), kSmtpConnectionLimit);
    EXPECT_NE(readFile(dir + "/zarvel.log")
                  .find("Warning: at most 256 SMTP connections in all; 44 for big.example are "
                        "not made"),
              std::string::npos)
        << readFile(dir + "/zarvel.log");
}

TEST_F(ConfigTest, NumberedSmtpServersBeginAtOne) {
    // Numbered servers begin at 1, so SMTP_Server2 and SMTP_Server3 are never read.
    firstLoad("[SMTP]\nSMTP_Server2=b.example\nSMTP_Server3=c.example\n");
    EXPECT_TRUE(smtpServerCounts().empty());
}

TEST_F(ConfigTest, MailSpoolLeftoverIsRemoved) {
    ASSERT_EQ(mkdir((dir + "/spool").c_str(), 0700), 0);
    writeFile(dir + "/spool/temp.txt", "partial");
    firstLoad("[SMTP]\nMailSpoolPath=" + dir + "/spool/\nNbrRetrial=4\n");
    EXPECT_EQ(serverConfig.MailSpoolPath, dir + "/spool");
    EXPECT_EQ(serverConfig.NbrRetrial, 4);
    // Setting the spool path removes the leftover temp.txt. The path itself loses its trailing
    // slash.
    EXPECT_NE(access((dir + "/spool/temp.txt").c_str(), F_OK), 0);
}

TEST_F(ConfigTest, JavaVmIsLoadedOnlyAtTheFirstLoad) {
    firstLoad(
        "[Main]\nJavaVmDll=/jvm/libjvm.so\nJavaClassPath=/cp\n[Log]\nLogLevel=3\n"
        "LogFilePath=" +
        dir + "\n");
    // The library path is empty because the file names none. The recording loader's false produces
    // the failure line checked next.
    EXPECT_EQ(javaLoadCalls(), (std::vector<std::string>{"loadJavaVm /jvm/libjvm.so|/cp|"}));
    EXPECT_NE(readFile(dir + "/zarvel.log")
                  .find("Fail to load JavaVmDll library or initialize the VM machine\n"),
              std::string::npos);
    reload();
    // The reload does not call the loader again but still keeps the JavaVmDll value.
    EXPECT_EQ(javaLoadCalls().size(), 1u);
    EXPECT_EQ(serverConfig.JavaVmDll, "/jvm/libjvm.so");
}

TEST_F(ConfigTest, ReloadPrunesRemovedDataSourcesAndKeepsTheOthers) {
    // Both datasources are served by the fake driver, whose journal shows
    // which connections were closed.
    fakedb::Folder fake;
    std::string driver = fakedb::driverPath();
    std::string fixtureOne = fake.fixture("one.fx", "");
    std::string fixtureTwo = fake.fixture("two.fx", "");
    firstLoad(
        "[ODBC]\nSQLDataSource1=one\nSQLUserID1=alice\nSQLPreConnections1=4\n"
        "DriverDll1=" +
        driver + "\nDataBase1=" + fixtureOne +
        "\n"
        "SQLDataSource2=two\nDriverDll2=" +
        driver + "\nDataBase2=" + fixtureTwo +
        "\n"
        "[Main]\nZarvServerPort=7000\nZarvMailPort=7001\n[Admin]\nThreadPoolNumber=9\n");
    connectAllDataSources();
    DataSource* one = serverConfig.dataSources.at("one").get();
    // "Connect <id> ... <fixture>": the id of two's connection.
    std::string twoId;
    // Journal lines read "Connect <id> ...". "Connect " is 8 characters long, so the id runs from
    // index 8 to the next space.
    for (const std::string& line : fake.journal("Connect "))
        if (line.find(fixtureTwo) != std::string::npos)
            twoId = line.substr(8, line.find(' ', 8) - 8);
    ASSERT_FALSE(twoId.empty());
    // Clearing the journal leaves only the closes made by the reload and the final free.
    fake.clearJournal();

    // "two" is gone, "one" lost its user key, the ports and pool size changed.
    writeFile(conf,
              "[ODBC]\nSQLDataSource1=ONE\nSQLPreConnections1=2\nDriverDll1=" + driver +
                  "\nDataBase1=" + fixtureOne +
                  "\n"
                  "[Main]\nZarvServerPort=7100\nZarvMailPort=7101\n[Admin]\nThreadPoolNumber=2\n");
    reload();

    const DataSourceMap& map = serverConfig.dataSources;
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("one").get(), one) << "the kept datasource keeps its record";
    EXPECT_EQ(one->userName, "alice") << "a removed key keeps its value";
    EXPECT_EQ(one->preConnections, 2);
    EXPECT_NE(one->connections, nullptr) << "its connections stay open";
    // Only two's connection is closed.
    EXPECT_EQ(fake.journal("FreeConnect"), (std::vector<std::string>{"FreeConnect " + twoId}));

    EXPECT_EQ(serverConfig.ZarvServerPort, 7100);
    EXPECT_EQ(serverConfig.ZarvMailPort, 7101);
    EXPECT_EQ(serverConfig.ThreadPoolNumber, 2);

    freeServerConfig(true);
    EXPECT_TRUE(serverConfig.dataSources.empty());
    // The journal now counts five closes, two's one included.
    EXPECT_EQ(fake.journal("FreeConnect").size(), 5u) << "the stop closes the rest";
}

TEST_F(ConfigTest, ReloadKeepsPortsNotInTheFileAndTheClientStateStore) {
    firstLoad("[Main]\nZarvServerPort=7000\n[ClientVar]\nRootDir=/a\n");
    // The store is remembered so that the reload can be checked to keep the same object.
    virtualClassStateClass* store = clientStateStore;
    writeFile(conf, "[ClientVar]\nDSN=now-a-database\n[Admin]\nSocketTimeout=5\n");
    reload();
    // A key missing from the reloaded file leaves its earlier value in place.
    EXPECT_EQ(serverConfig.ZarvServerPort, 7000);
    EXPECT_EQ(serverConfig.SocketTimeout, 5);
    EXPECT_EQ(clientStateStore, store) << "an existing store is never replaced";
    // Even though [ClientVar] now names a DSN, the file store stays.
    EXPECT_NE(dynamic_cast<clientStateClass*>(clientStateStore), nullptr);
}

TEST_F(ConfigTest, ReloadWithTheFileDeletedKeepsTheConfigurationInForce) {
    firstLoad(
        "[Admin]\nSocketTimeout=9\n[ODBC]\nSQLDataSource1=one\n[File IO]\n"
        "FileIOLogicalPath1=/temp\nFileIOPhysicalPath1=/tmp\nFileRead1=1\nFileWrite1=1\n");
    ASSERT_EQ(unlink(conf.c_str()), 0);
    // A cached pair is needed for the check below to show that nothing is unloaded.
    cacheOneNativePair();
    const int cachedBefore = nativeLibraryCacheSize();
    reload();
    EXPECT_EQ(serverConfig.SocketTimeout, 9);
    EXPECT_EQ(serverConfig.dataSources.size(), 1u);
    EXPECT_EQ(serverConfig.FileIOPath.size(), 1u);
    EXPECT_EQ(nativeLibraryCacheSize(), cachedBefore) << "the libraries stay loaded";
    // The cache is emptied here because the skipped reload left it full.
    unloadNativeLibraries();

    // loadServerConfig alone keeps it too.
    serverConfig.configReady = false;
    // Called directly with the file gone, the load also keeps the earlier values.
    loadServerConfig(false);
    EXPECT_EQ(serverConfig.SocketTimeout, 9);
}

TEST_F(ConfigTest, ReloadFreesAndUnloadsNativeLibraries) {
    // Without this wiring, freeing the record would not empty the native-library cache.
    connectCoreToSubsystems();  // freeing the record has the native libraries unloaded
    firstLoad("[Template]\nTmpLogicalPath1=/a\n");
    cacheOneNativePair();
    ASSERT_GT(nativeLibraryCacheSize(), 0);
    writeFile(conf, "");
    // An empty file frees the old record, so both the cache and the template paths end up empty.
    reload();
    EXPECT_EQ(nativeLibraryCacheSize(), 0);
    EXPECT_TRUE(serverConfig.TmpLogicalPath.empty());
}

// Requests read the template settings from the record the last load
// published: a reload shows in the next look of every thread, and a thread
// that took the record before the reload keeps reading one whole set.
TEST_F(ConfigTest, TemplateSettingsArePublishedByEveryLoad) {
    firstLoad(
        "[Admin]\nEnableRelativePath=1\n[Log]\nRedirectURLForNotFoundScript=/gone.htm\n"
        "[Template]\nTmpExtension=kls\nDeniedExtension=exe\nTmpLogicalPath1=/a\n"
        "TmpPhysicalPath1=/srv/a\nUntrustedScript1=/a/x.kls\nUntrustedScriptAllowOnly1=1\n");
    const TemplateSettings& first = templateSettings();
    EXPECT_EQ(first.EnableRelativePath, 1);
    EXPECT_EQ(first.RedirectURLForNotFoundScript, "/gone.htm");
    EXPECT_EQ(first.TmpExtension.count("KLS"), 1u);
    EXPECT_EQ(first.DeniedExtension.count("exe"), 1u);
    EXPECT_EQ(first.TmpLogicalPath, std::vector<std::string>{"/a"});
    EXPECT_EQ(first.TmpPhysicalPath, std::vector<std::string>{"/srv/a"});
    ASSERT_EQ(first.UntrustedScript.size(), 1u);
    EXPECT_EQ(first.UntrustedScript[0].allowOnly, 1);

    // A worker holds the record of its request while the reload runs.
    std::mutex step;
    std::condition_variable changed;
    int stage = 0;
    std::string heldDuring, seenAfter;
    // The worker takes the published record, sets stage 1, then waits for stage 2. By then the
    // reload has run, yet it reads the old record through its held reference, and a fresh look
    // through templateSettings shows the new one.
    std::thread worker([&] {
        const TemplateSettings& held = templateSettings();
        std::unique_lock<std::mutex> lock(step);
        stage = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return stage == 2; });
        // The extension set keeps the spelling as written in the file, so its first element is
        // "kls" even though "KLS" matches it.
        heldDuring = held.TmpPhysicalPath.at(0) + " " + *held.TmpExtension.begin();
        seenAfter = templateSettings().TmpPhysicalPath.at(0);
    });
    {
        std::unique_lock<std::mutex> lock(step);
        changed.wait(lock, [&] { return stage == 1; });
        writeFile(conf,
                  "[Template]\nTmpExtension=htm\nTmpLogicalPath1=/b\nTmpPhysicalPath1=/srv/b\n");
        reload();
        stage = 2;
        changed.notify_all();
    }
    worker.join();
    EXPECT_EQ(heldDuring, "/srv/a kls");
    EXPECT_EQ(seenAfter, "/srv/b");
    const TemplateSettings& after = templateSettings();
    // Unlike ports, template keys missing from the reloaded file fall back to empty or zero in the
    // new record.
    EXPECT_EQ(after.EnableRelativePath, 0);
    EXPECT_TRUE(after.RedirectURLForNotFoundScript.empty());
    EXPECT_TRUE(after.DeniedExtension.empty());
    EXPECT_TRUE(after.UntrustedScript.empty());
}

TEST_F(ConfigTest, TimestampCheckChangeIsAppliedAtAReload) {
    firstLoad("[Admin]\nCheckScriptTimestampForPurge=1\n");
    // The counter counts applications of the timestamp setting. It moves only when the value
    // changes.
    int applied = applyTimestampCheckSettingCount();
    reload();
    EXPECT_EQ(applyTimestampCheckSettingCount(), applied) << "unchanged";
    writeFile(conf, "[Admin]\nCheckScriptTimestampForPurge=0\n");
    reload();
    EXPECT_EQ(serverConfig.CheckScriptTimestampForPurge, 0);
    EXPECT_EQ(applyTimestampCheckSettingCount(), applied + 1);
}

TEST_F(ConfigTest, StartupReportWithoutSecrets) {
    // The start-up report is written at level 0 as well as level 3. Passwords appear only as (set)
    // or (empty).
    for (const char* level : {"0", "3"}) {
        SCOPED_TRACE(std::string("LogLevel ") + level);
        startFresh();
        firstLoad(std::string("[Main]\nZarvServerPort=7018\nZarvServerPassword=S3cretFrontEnd\n") +
                  "[Log]\nLogLevel=" + level + "\nLogFilePath=" + dir + "\n" +
                  "[KelRun]\nKelRunEnabled=1\n[SMTP]\nSMTP_Server=mail.example\n");
        const std::string log = readFile(dir + "/zarvel.log");
        for (const char* line :
             {"Zarvel Server Initialization Started: ", "PRODUCT INFORMATION: \n",
              "  Version: 5.0 Client-Server (zarvsvr)\n", "  Compile Number: 561\n",
              "  Release Date: 2003.12.15 10:00 PM\n", "  Operating System: Linux\n",
              "ZARVEL SERVER CONFIGURATION LOG:\n", "  [Main]\n", "  ZarvServerPort=7018\n",
              "  ZarvServerPassword=(set)\n", "  [Log]\n", "  [SMTP]\n",
              "  SMTP_Server=mail.example\n", "  [KELRUN]\n", "  KelRunEnabled=1\n",
              "  KelRunPassword=(empty)\n"})
            EXPECT_NE(log.find(line), std::string::npos) << line;
        EXPECT_EQ(log.find("S3cretFrontEnd"), std::string::npos);
        // The report leaves the level from the file in force afterwards.
        EXPECT_EQ(currentLogLevel(), std::atoi(level)) << "the level in force is put back";
    }
}

TEST_F(ConfigTest, StartupReportHidesTheKelRunPasswordAndEmptiesTheLogUnlessAppending) {
    writeFile(dir + "/zarvel.log", "old line\n");
    firstLoad("[KelRun]\nKelRunPassword=RunMeSecret\n[Log]\nLogFilePath=" + dir + "\n");
    std::string log = readFile(dir + "/zarvel.log");
    EXPECT_NE(log.find("  KelRunPassword=(set)\n"), std::string::npos);
    EXPECT_NE(log.find("  ZarvServerPassword=(empty)\n"), std::string::npos);
    EXPECT_EQ(log.find("RunMeSecret"), std::string::npos);
    // Without LogAppend, the log is emptied before the report is written.
    EXPECT_EQ(log.find("old line"), std::string::npos);

    startFresh();
    writeFile(dir + "/zarvel.log", "old line\n");
    firstLoad("[Log]\nLogAppend=1\nLogFilePath=" + dir + "\n");
    // rfind with position 0 returns 0 only if the file still starts with the old line.
    EXPECT_EQ(readFile(dir + "/zarvel.log").rfind("old line\n", 0), 0u);
}

TEST_F(ConfigTest, OpenServerLogNeedsAFolder) {
    serverConfig.LogFilePath = "";
    // An empty path and a folder that does not exist both fail. A folder that exists gets a
    // zarvel.log inside it.
    EXPECT_FALSE(openServerLog());
    serverConfig.LogFilePath = dir + "/missing-folder";
    EXPECT_FALSE(openServerLog());
    serverConfig.LogFilePath = dir;
    EXPECT_TRUE(openServerLog());
    EXPECT_EQ(getLogFilePath(), dir + "/zarvel.log");
}

TEST_F(ConfigTest, ConfigFileLocation) {
    serverDir.clear();
    writeFile(dir + "/zarvsvr.conf", "[Main]\nZarvServerPort=1\n");
    // The file is found in the program folder.
    ASSERT_TRUE(locateConfigFile());
    EXPECT_EQ(serverDir, dir);
    EXPECT_EQ(configFilePath, dir + "/zarvsvr.conf");

    std::string message;
    ASSERT_TRUE(getMessageFilePath(message));
    EXPECT_EQ(message, dir + "/zarvmsg.conf");

    writeFile(dir + "/zarvsvr.conf", "[MetaInfo]\nActualConfFile=elsewhere.conf\n");
    ASSERT_TRUE(locateConfigFile());
    // ActualConfFile redirects the load. Its name is stored as written, so a relative name is
    // resolved against the working directory, here the test folder.
    EXPECT_EQ(configFilePath, "elsewhere.conf");
    writeFile(dir + "/elsewhere.conf", "[Admin]\nSocketTimeout=44\n");
    loadServerConfig(true);
    EXPECT_EQ(serverConfig.SocketTimeout, 44) << "read relative to the working directory";
}

TEST_F(ConfigTest, ServerDirFallsBackToTheWorkingDirectory) {
    ASSERT_TRUE(assignProgramDir(""));
    serverDir.clear();
    ASSERT_TRUE(locateConfigFile());
    // With no program folder, the file is looked for in the working directory.
    EXPECT_EQ(configFilePath, "./zarvsvr.conf");
}

TEST_F(ConfigTest, SetTmpFromTempPath) {
    const char* saved = std::getenv("TMP");
    std::string savedTmp = saved ? saved : "";
    ASSERT_EQ(mkdir((dir + "/up").c_str(), 0700), 0);

    // Entry 2's logical path \TEMP still matches /temp despite its case and backslash. Although it
    // has no FileRead2, it is kept because it is last.
    firstLoad(
        "[File IO]\nFileIOLogicalPath1=/data\nFileIOPhysicalPath1=/srv\nFileRead1=1\nFileWrite1=0\n"
        "FileIOLogicalPath2=\\TEMP\nFileIOPhysicalPath2=" +
        dir + "/up\n");
    setenv("TMP", "unchanged", 1);
    // TMP is set to the physical path of the temp entry, since that folder exists.
    setTmpFromTempPath();
    EXPECT_STREQ(std::getenv("TMP"), (dir + "/up").c_str());

    startFresh();
    firstLoad("[File IO]\nFileIOLogicalPath1=/temp\nFileIOPhysicalPath1=" + dir + "/nothing\n");
    setenv("TMP", "unchanged", 1);
    testing::internal::CaptureStdout();
    setTmpFromTempPath();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "temporary dir does not exist\n");
    // A temp folder that does not exist prints one line on stdout and leaves TMP unchanged.
    EXPECT_STREQ(std::getenv("TMP"), "unchanged");

    // The caller's TMP is put back, or removed if it had none.
    if (saved)
        setenv("TMP", savedTmp.c_str(), 1);
    else
        unsetenv("TMP");
}

TEST_F(ConfigTest, EchoClient) {
    struct Case {
        const char* echoIp;
        const char* address;
        bool echo;
    };
    const std::vector<Case> cases = {
        {"", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.3", "10.1.2.4", false},
        {"192.168.|10.1.2.3", "192.168.7.7", true},
        {"192.168.|10.1.2.3", "10.1.2.3", true},
        {"192.168.|10.1.2.3", "172.16.0.1", false},
        {"|10.9", "172.16.0.1", false},
        {"10.1.2.3", nullptr, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.echoIp) + " / " + (tc.address ? tc.address : "(none)"));
        serverConfig.EchoIP = tc.echoIp;
        EXPECT_EQ(isEchoClient(tc.address), tc.echo);
    }
}

}  // namespace

}  // namespace config_test
