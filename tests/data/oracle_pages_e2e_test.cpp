// zarvsvr with a datasource through "./zarv_oracle.so", which finds its call
// layer (build/lib/libzarvoci.so) by its own rpath, over the in-memory
// backend: pages query it with row limits as on any database, and no
// password reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/support/fakedb_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/site_server.h"

namespace oracle_pages_e2e_test {

namespace {

// Both passwords go into the server configuration; only the first matches the fixture's logon
// line, and the first test checks that neither appears in the log.
const char* kPasswords[] = {"pw-of-the-oracle-test", "another-pw-of-the-test"};

// Site hook for SiteServerTest: configure fills the server settings before the suite starts the
// server, and folder is static so the fixture file outlives configure until TearDownTestSuite
// resets it.
struct OracleSite {
    static inline std::unique_ptr<fakedb::Folder> folder;

    static void configure(zarvtest::ServerLauncher& server) {
        folder = std::make_unique<fakedb::Folder>();
        // The fixture accepts user scott with the first password and answers the loop's SELECT
        // with one column ID holding rows 1 through 10.
        std::string fixture =
            std::string("logon scott ") + kPasswords[0] +
            "\nresult SELECT id FROM t ORDER BY id\ncolumn ID 2 precision=5 display=6\n";
        for (int i = 1; i <= 10; ++i)
            fixture += "row " + std::to_string(i) + "\n";
        fixture += "end\n";
        std::string path = folder->fixture("ora.fx", fixture);
        std::string site = folder->dir() + "/site";
        mkdir(site.c_str(), 0700);
        // loop.kls prints the record count in brackets, then walks the rows from MoveFirst through
        // MoveNext with commas between ids; maxrows and startrow come from the url values.
        std::ofstream(site + "/loop.kls")
            << "<keldbquery name=\"q\" datasource=\"ora\" maxrows=\"#url.max#\" "
               "startrow=\"#url.start#\">SELECT id FROM t ORDER BY id</keldbquery>"
               "<kelprint>[#q.RECORDCOUNT#]</kelprint><kelset m = #MoveFirst(q)#>"
               "<kelif #m#><kelprint>#q.id#</kelprint>"
               "<kelwhile #MoveNext(q)#><kelprint>,#q.id#</kelprint></kelwhile></kelif>.";
        zarvtest::mapSiteRoot(server, site);
        server.setConfig("Log", "LogLevel", "0");
        // Two datasources, numbered 1 and 2 in the ODBC section, share the driver and the fixture
        // path carried in the user ID; only "ora" gets the matching password, so "refused" fails
        // to connect.
        const char* names[] = {"ora", "refused"};
        for (int i = 0; i < 2; ++i) {
            std::string n = std::to_string(i + 1);
            server.setConfig("ODBC", "SQLDataSource" + n, names[i]);
            server.setConfig("ODBC", "DriverDll" + n, "./zarv_oracle.so");
            server.setConfig("ODBC", "SQLUserID" + n, "scott@" + path);
            server.setConfig("ODBC", "SQLPassword" + n, kPasswords[i]);
        }
    }
};

class OraclePages : public zarvtest::SiteServerTest<OracleSite> {
protected:
    static void TearDownTestSuite() {
        SiteServerTest<OracleSite>::TearDownTestSuite();
        // Resetting after the base teardown keeps the fixture folder in place while the server
        // stops.
        OracleSite::folder.reset();
    }
};

TEST_F(OraclePages, ThePoolConnectsAndNoPasswordIsLogged) {
    std::string log = server_->log();
    EXPECT_NE(log.find("Info:  Connecting with Datasource ora succeeded"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Info:  Connecting with Datasource refused failed. ORA-01017"),
              std::string::npos)
        << log;
    for (const char* password : kPasswords)
        EXPECT_EQ(log.find(password), std::string::npos) << log;
}

TEST_F(OraclePages, MaxRowsAndStartRowChooseTheRows) {
    struct Case {
        const char *max, *start, *printed;
    } cases[] = {
        {"5", "1", "[5]1,2,3,4,5."}, {"-1", "3", "[8]3,4,5,6,7,8,9,10."}, {"-1", "11", "[0]."}};
    for (const Case& c : cases) {
        zarvtest::FeRequest request = zarvtest::scriptRequest("/loop.kls");
        request.url.push_back({"max", c.max});
        request.url.push_back({"start", c.start});
        std::string page = fetch(request).page();
        EXPECT_TRUE(zarvtest::contains(page, c.printed)) << c.start << "\n" << page;
    }
}

}  // namespace

}  // namespace oracle_pages_e2e_test
