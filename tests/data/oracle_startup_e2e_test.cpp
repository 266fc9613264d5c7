// zarvsvr connecting a datasource at start-up through "./zarv_oracle.so",
// which finds its call layer (build/lib/libzarvoci.so) by its own rpath.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fakedb_kit.h"
#include "tests/support/server_launcher.h"

namespace {

// Same two-datasource setup as the pages test but with no site: the server only has to start,
// connect its pool and stop.
TEST(OracleStartup, ThePoolConnectsAndNoPasswordIsLogged) {
    fakedb::Folder folder;
    // fixture returns the path of the written file, which the user ID "scott@" plus that path
    // hands to the driver.
    std::string fixture = folder.fixture("ora.fx", "logon scott pw-of-the-oracle-test\n");
    zarvtest::ServerLauncher server;
    server.setConfig("Log", "LogLevel", "0");
    const char* names[] = {"ora", "refused"};
    const char* passwords[] = {"pw-of-the-oracle-test", "another-pw-of-the-test"};
    for (int i = 0; i < 2; ++i) {
        std::string n = std::to_string(i + 1);
        server.setConfig("ODBC", "SQLDataSource" + n, names[i]);
        server.setConfig("ODBC", "DriverDll" + n, "./zarv_oracle.so");
        server.setConfig("ODBC", "SQLUserID" + n, "scott@" + fixture);
        server.setConfig("ODBC", "SQLPassword" + n, passwords[i]);
    }
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    int status = -1;
    EXPECT_TRUE(server.stopOrderly(&status));
    std::string log = server.log();
    EXPECT_NE(log.find("Info:  Connecting with Datasource ora succeeded"), std::string::npos) << log;
    EXPECT_NE(log.find("Info:  Connecting with Datasource refused failed. ORA-01017"), std::string::npos)
        << log;
    // Neither password may appear anywhere in the log, the refused connection's failure line
    // included.
    for (const char* password : passwords) EXPECT_EQ(log.find(password), std::string::npos) << log;
}

}  // namespace
