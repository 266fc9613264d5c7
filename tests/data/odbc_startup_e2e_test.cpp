// zarvsvr connecting ODBC datasources at start-up through "./zarv_odbc.so":
// the datasource's name is the DSN, and no credential reaches the log.
#include <gtest/gtest.h>

#include <string>

#include "tests/data/odbc_kit.h"
#include "tests/support/server_launcher.h"

namespace {

// The same two datasources as the page test, but the server only starts and stops; the log is read
// afterwards.
TEST(OdbcStartup, TheDatasourceNameIsTheDsn) {
    // Lives for the whole test, so the DSN file and database exist while the server runs and are
    // removed at the end.
    odbc_kit::IniFolder ini;
    ini.write({ini.sqlite("zsqlite")});
    zarvtest::ServerLauncher server;
    server.setEnv("ODBCSYSINI", ini.dir());
    server.setEnv("ODBCINI", ini.iniPath());
    server.setConfig("Log", "LogLevel", "0");
    const char* password = "pw-of-the-odbc-test";
    for (const char* n : {"1", "2"}) {
        server.setConfig("ODBC", std::string("SQLDataSource") + n, n[0] == '1' ? "zsqlite" : "zmissing");
        server.setConfig("ODBC", std::string("DriverDll") + n, "./zarv_odbc.so");
        server.setConfig("ODBC", std::string("SQLUserID") + n, "someone");
        server.setConfig("ODBC", std::string("SQLPassword") + n, password);
    }
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    int status = -1;
    EXPECT_TRUE(server.stopOrderly(&status));
    std::string log = server.log();
    EXPECT_NE(log.find("Info:  Connecting with Datasource zsqlite succeeded"), std::string::npos) << log;
    EXPECT_NE(log.find("Info:  Connecting with Datasource zmissing failed"), std::string::npos) << log;
    // Neither the password nor a connection string, which starts with "DSN=", may appear in the
    // log.
    for (const std::string& secret : {std::string(password), std::string("DSN=")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

}  // namespace
