// zarvsvr opening its datasources' pools at start-up, over the fake driver.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fakedb_kit.h"
#include "tests/support/server_launcher.h"

namespace datasource_e2e_test {

namespace {

// Each search starts one character past the last match, so matches may overlap: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The fixture accepts one connection while three preconnections are asked for, so the second
// connection is refused and start-up stops there: two Connect entries in the journal, one success
// and one failure in the log.
TEST(DataSourceStartup, APoolIsCutAtTheFirstRefusedConnection) {
    fakedb::Folder fake;
    zarvtest::ServerLauncher server;
    server.setEnv("ZARV_FAKEDB_JOURNAL", fake.journalPath());
    server.setConfig("Log", "LogLevel", "0");
    server.setConfig("ODBC", "SQLDataSource1", "f");
    server.setConfig("ODBC", "DriverDll1", "./zarv_fakedb.so");
    server.setConfig("ODBC", "DataBase1", fake.fixture("f.fx", "accept 1\n"));
    server.setConfig("ODBC", "SQLPreConnections1", "3");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    int status = -1;
    EXPECT_TRUE(server.stopOrderly(&status));
    std::string log = server.log();
    EXPECT_EQ(count(log, "Info:  Connecting with Datasource f succeeded"), 1u) << log;
    EXPECT_EQ(count(log,
                    "Info:  Connecting with Datasource f failed. "
                    "connection refused by the fake database"),
              1u);
    EXPECT_EQ(count(log, "Zarvel Server Initialization Finished"), 1u);
    EXPECT_EQ(fake.journal("Connect ").size(), 2u) << "the pool stops at the refusal";
    EXPECT_EQ(fake.journal("Onload").size(), 1u);
}

}  // namespace

}  // namespace datasource_e2e_test
