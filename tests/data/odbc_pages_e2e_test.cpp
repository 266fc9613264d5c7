// zarvsvr with ODBC datasources through "./zarv_odbc.so" on Debian's SQLite
// ODBC driver: the datasource's name is the DSN, pages query it with row
// limits, and no credential reaches the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/data/odbc_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/site_server.h"

namespace {

// Set as the password of both datasources; each test searches the server log for it.
const char* kPassword = "pw-of-the-odbc-test";

// The site parameter of SiteServerTest. configure builds the ini folder, the site and the table,
// and sets the server's environment and settings; why keeps the first failure for SetUp to report.
struct OdbcSite {
    static inline std::unique_ptr<odbc_kit::IniFolder> ini;
    static inline std::string why;

    // The table the pages read, made through the driver itself.
    static bool fillTable() {
        DbDriverTable d;
        if (!odbc_kit::loadDriver(d, &why))
            return false;
        void* h = d.AllocConnect();
        // Fills the "zsqlite" database through the driver itself before the server starts, so the
        // pages read ten rows from the same file.
        d.SetDataSourceName(h, "zsqlite");
        bool ok = d.Connect(h, "", 0, "", "", "", "") == 1 &&
                  d.DirectExecuteSQL(
                      h, "CREATE TABLE t (id integer PRIMARY KEY, name varchar(10))") == 1 &&
                  d.DirectExecuteSQL(
                      h,
                      "INSERT INTO t VALUES (1, 'n1'), (2, 'n2'), (3, 'n3'), (4, 'n4'), "
                      "(5, 'n5'), (6, 'n6'), (7, 'n7'), (8, 'n8'), (9, 'n9'), (10, 'n10')") == 1;
        // The error is read before FreeConnect releases the handle.
        if (!ok)
            why = d.GetErrorMsg(h, nullptr);
        d.FreeConnect(h);
        return ok;
    }

    static void configure(zarvtest::ServerLauncher& server) {
        ini = std::make_unique<odbc_kit::IniFolder>();
        ini->write({ini->sqlite("zsqlite")});
        std::string site = ini->dir() + "/site";
        mkdir(site.c_str(), 0700);
        // The page prints the record count in brackets, then the ids separated by commas, then
        // ".", so an empty result prints "[0].".
        std::ofstream(site + "/loop.kls")
            << "<keldbquery name=\"q\" datasource=\"zsqlite\" maxrows=\"#url.max#\" "
               "startrow=\"#url.start#\">SELECT id FROM t ORDER BY id</keldbquery>"
               "<kelprint>[#q.RECORDCOUNT#]</kelprint><kelset m = #MoveFirst(q)#>"
               "<kelif #m#><kelprint>#q.id#</kelprint>"
               "<kelwhile #MoveNext(q)#><kelprint>,#q.id#</kelprint></kelwhile></kelif>.";
        zarvtest::mapSiteRoot(server, site);
        // On failure configure returns before giving the server any ODBC datasource, and SetUp
        // then fails each test on why.
        if (!fillTable())
            return;
        server.setEnv("ODBCSYSINI", ini->dir());
        server.setEnv("ODBCINI", ini->iniPath());
        server.setConfig("Log", "LogLevel", "0");
        // Datasource 1 names the DSN in odbc.ini and datasource 2 one that odbc.ini does not list,
        // so the log should show one success and one failure.
        for (const char* n : {"1", "2"}) {
            server.setConfig("ODBC", std::string("SQLDataSource") + n,
                             n[0] == '1' ? "zsqlite" : "zmissing");
            server.setConfig("ODBC", std::string("DriverDll") + n, "./zarv_odbc.so");
            server.setConfig("ODBC", std::string("SQLUserID") + n, "someone");
            server.setConfig("ODBC", std::string("SQLPassword") + n, kPassword);
        }
    }
};

class OdbcPages : public zarvtest::SiteServerTest<OdbcSite> {
protected:
    static void TearDownTestSuite() {
        SiteServerTest<OdbcSite>::TearDownTestSuite();
        // The folder, with its ini files and database, is removed only after the base teardown.
        OdbcSite::ini.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(OdbcSite::why.empty()) << OdbcSite::why;
        SiteServerTest<OdbcSite>::SetUp();
    }
};

TEST_F(OdbcPages, TheDatasourceNameIsTheDsnAndNoCredentialIsLogged) {
    std::string log = server_->log();
    EXPECT_NE(log.find("Info:  Connecting with Datasource zsqlite succeeded"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Info:  Connecting with Datasource zmissing failed"), std::string::npos)
        << log;
    for (const char* secret : {kPassword, "DSN="})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(OdbcPages, MaxRowsAndStartRowChooseTheRows) {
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
    std::string log = server_->log();
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

}  // namespace
