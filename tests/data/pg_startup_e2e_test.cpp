// zarvsvr connecting its datasource to a real PostgreSQL server at start-up
// through "./zarv_pgsql.so".
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pg_cluster.h"
#include "tests/support/server_launcher.h"

namespace {

TEST(PgStartup, TheConnectionPassIsLoggedWhateverTheLogLevel) {
    std::string why;
    const zarvtest::PgServer* pg = zarvtest::pgServer(&why);
    ASSERT_NE(pg, nullptr) << why;
    zarvtest::ServerLauncher server;
    // LogLevel 0 is the lowest, yet the three lines below must still appear.
    server.setConfig("Log", "LogLevel", "0");
    server.setConfig("ODBC", "SQLDataSource1", "pg");
    // The driver is given relative to the server's working directory.
    server.setConfig("ODBC", "DriverDll1", "./zarv_pgsql.so");
    server.setConfig("ODBC", "Host1", pg->host);
    server.setConfig("ODBC", "Port1", std::to_string(pg->port));
    server.setConfig("ODBC", "DataBase1", pg->database);
    server.setConfig("ODBC", "SQLUserID1", pg->user);
    server.setConfig("ODBC", "SQLPassword1", pg->password);
    ASSERT_TRUE(server.start(&why)) << why;
    int status = -1;
    EXPECT_TRUE(server.stopOrderly(&status));
    std::string log = server.log();
    struct Line {
        const char* module;
        const char* text;
    } lines[] = {
        {"            ODBC (", "DATASOURCE CONNECTION LOG:"},
        {"             NDB (", "Info:  Connecting with Datasource pg succeeded"},
        {"  Initialization (", "Zarvel Server Initialization Finished"},
    };
    // For each text, the part of its line before it, taken from the previous newline or from the
    // log's start, must hold the expected module label.
    for (const Line& line : lines) {
        size_t at = log.find(line.text);
        ASSERT_NE(at, std::string::npos) << line.text << "\n" << log;
        size_t start = log.rfind('\n', at);
        std::string whole = log.substr(start == std::string::npos ? 0 : start + 1,
                                       at - (start == std::string::npos ? 0 : start + 1));
        EXPECT_NE(whole.find(line.module), std::string::npos) << whole;
    }
}

}  // namespace
