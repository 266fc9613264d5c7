// Client variables in PostgreSQL tables through a real zarvsvr: kelClient
// registering a named client and session, a CLIENT value written behind the
// request and read back after a restart, and a start-up that stops when the
// client-variable database cannot be reached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/fakedb_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"

namespace {

using zarvtest::contains;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;

// Builds a site folder in a fresh temporary directory with four kelClient scripts, and starts a
// server for each test. Each script prints CLIENT values in square brackets so a page can be
// searched with contains. TearDown stops the server before removing the folder.
class DbClientPages : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in this writable array in place and returns null on failure.
        char pattern[] = "/tmp/zarv-clientdb-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = pattern;
        const std::string site = base_ + "/site";
        ASSERT_EQ(mkdir(site.c_str(), 0700), 0);
        // Registers client "000000000007" with session "cart", stores the url parameter v in
        // CLIENT.x and prints it back.
        std::ofstream(site + "/set.kls")
            << "<kelClient Name=\"cart\" UCID=\"000000000007\"><kelset #CLIENT.x# = #url.v#>"
               "<kelprint>[#CLIENT.x#]</kelprint>";
        std::ofstream(site + "/get.kls")
            << "<kelClient Name=\"cart\" UCID=\"000000000007\"><kelprint>[#CLIENT.x#]</kelprint>";
        // The second kelClient asks for a reload and puts its result in r, so the page shows r
        // before the value: "1[two]" after an outside update.
        std::ofstream(site + "/reload.kls")
            << "<kelClient Name=\"cart\" UCID=\"000000000007\">"
               "<kelClient Name=\"cart\" UCID=\"000000000007\" Action=\"ReLoad\" Ret=\"r\">"
               "<kelprint>#r#[#CLIENT.x#]</kelprint>";
        // UCID="ip" names the client by the request's address. The value "<i>" lets the debug
        // footer show whether it is escaped.
        std::ofstream(site + "/ip.kls")
            << "<kelClient Name=\"shop\" UCID=\"ip\"><kelset #CLIENT.y# = \"<i>\">"
               "<kelprint>set</kelprint>";
    }
    void TearDown() override {
        server_.reset();
        // The path is quoted for the shell; mkdtemp's pattern adds no quote to it.
        std::string command = "rm -rf '" + base_ + "'";
        if (std::system(command.c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << base_;
    }
    // Settings shared by the PostgreSQL starts and by the failing starts in
    // UnreachableDatabaseStopsTheStart.
    void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, base_ + "/site");
        server.setConfig("ClientVar", "DSN", "cv");
        server.setConfig("ClientVar", "MapNameToDir", "1");
        server.setEnv("TZ", "UTC");
    }
    // A new launcher on each call, so calling it again starts a new server process on the same
    // database. EchoClient adds the debug footer that the address test reads.
    bool startOnPg(std::string* why, bool echoClient = false) {
        server_.reset(new ServerLauncher);
        configure(*server_);
        if (echoClient)
            server_->setConfig("Log", "EchoClient", "1");
        server_->setConfig("ClientVar", "DriverDll", "./zarv_pgsql.so");
        server_->setConfig("ClientVar", "Database", pg_->database);
        server_->setConfig("ClientVar", "User", pg_->user);
        server_->setConfig("ClientVar", "Password", pg_->password);
        server_->setConfig("ClientVar", "SQLHost", pg_->host);
        server_->setConfig("ClientVar", "SQLPort", std::to_string(pg_->port));
        return server_->start(why);
    }
    std::string page(const std::string& script, const std::string& v = "") {
        FeRequest request = zarvtest::scriptRequest(script);
        if (!v.empty())
            request.url.push_back({"v", v});
        return zarvtest::fetchOnce(request).page();
    }
    // pgRun's output ends in line feeds or spaces; they are trimmed so results compare as "t", "1"
    // or "1|0".
    std::string sql(const std::string& text) {
        std::string out = zarvtest::pgRun(*pg_, text);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    // The value the writer stores in the session's table (CLIENT names the
    // session kelClient registered), polled for a bounded time.
    std::string storedValue() {
        // The value is written after the page is sent, so the query is repeated up to 200 times,
        // 50 ms apart, about 10 seconds in all. An empty result means it never appeared.
        for (int i = 0; i < 200; ++i) {
            std::string value =
                sql("SELECT VarValue FROM \"SD_000000000007_cart\" WHERE upper(VarName)='X'");
            if (!value.empty())
                return value;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

    std::string base_;
    const zarvtest::PgServer* pg_ = nullptr;
    std::unique_ptr<ServerLauncher> server_;
};

TEST_F(DbClientPages, ClientAndSessionLiveInTablesAndOutliveTheServer) {
    std::string why;
    pg_ = zarvtest::pgServer(&why);
    ASSERT_NE(pg_, nullptr) << why;
    ASSERT_TRUE(startOnPg(&why)) << why;
    std::string log = server_->log();
    EXPECT_TRUE(contains(log, "Check the database schema for Client Variables")) << log;
    EXPECT_TRUE(contains(log, "Finish checking the database schema for Client Variables"));
    EXPECT_EQ(sql("SELECT to_regclass('UID_ClientTable_Map') IS NOT NULL"), "t");

    // The apostrophe must survive both the SQL statements and the read-back.
    EXPECT_TRUE(contains(page("/set.kls", "O'Brien"), "[O'Brien]"));
    // With MapNameToDir 1, this UCID names its tables directly: DirectNameMap is 1.
    EXPECT_EQ(sql("SELECT DirectNameMap FROM UID_ClientTable_Map WHERE UID='000000000007'"), "1");
    for (const char* table : {"CD_000000000007", "CM_000000000007", "SD_000000000007_cart"})
        EXPECT_EQ(sql(std::string("SELECT to_regclass('\"") + table + "\"') IS NOT NULL"), "t")
            << table;
    EXPECT_FALSE(storedValue().empty());
    EXPECT_EQ(sql("SELECT VarValue FROM \"SD_000000000007_cart\" WHERE VarName='HITCOUNT'"), "1");

    int status = -1;
    // The server stops in order before a new one reads the value back from the tables alone.
    ASSERT_TRUE(server_->stopOrderly(&status));
    ASSERT_TRUE(startOnPg(&why)) << why;
    EXPECT_TRUE(contains(page("/get.kls"), "[O'Brien]"));
}

// A value changed in the table behind the server's back is seen once a page
// asks for a reload, and not before.
TEST_F(DbClientPages, ReloadActionReadsWhatChangedInTheTable) {
    std::string why;
    pg_ = zarvtest::pgServer(&why);
    ASSERT_NE(pg_, nullptr) << why;
    ASSERT_TRUE(startOnPg(&why)) << why;
    EXPECT_TRUE(contains(page("/set.kls", "one"), "[one]"));
    ASSERT_EQ(storedValue(), "one");
    sql("UPDATE \"SD_000000000007_cart\" SET VarValue='two' WHERE upper(VarName)='X'");
    // The server keeps serving the value it holds until a page asks for a reload.
    EXPECT_TRUE(contains(page("/get.kls"), "[one]"));
    EXPECT_TRUE(contains(page("/reload.kls"), "1[two]"));
    EXPECT_TRUE(contains(page("/get.kls"), "[two]"));
}

// UCID="ip" names the client by its address, which is no table name: the
// client gets a numeric table id. The debug footer lists its values escaped.
TEST_F(DbClientPages, AddressUcidGetsANumericTableAndTheFooterEscapesItsValues) {
    std::string why;
    pg_ = zarvtest::pgServer(&why);
    ASSERT_NE(pg_, nullptr) << why;
    ASSERT_TRUE(startOnPg(&why, true)) << why;

    // The request comes from 10.1.2.3.
    std::string reply = zarvtest::fetchOnce(zarvtest::scriptRequest("/ip.kls")).page();
    // The address is no table name, so the client gets numeric id 1, DirectNameMap 0 and a table
    // "CD_1".
    EXPECT_EQ(sql("SELECT ClientID || '|' || DirectNameMap FROM UID_ClientTable_Map "
                  "WHERE UID='10.1.2.3'"),
              "1|0");
    EXPECT_EQ(sql("SELECT to_regclass('\"CD_1\"') IS NOT NULL"), "t");
    size_t footer = reply.find("The Client State Variables:");
    ASSERT_NE(footer, std::string::npos) << reply;
    EXPECT_TRUE(contains(reply.substr(footer), "UCID=10.1.2.3")) << reply;
    // The value must appear escaped in the footer and never as raw markup.
    EXPECT_TRUE(contains(reply.substr(footer), "&lt;i&gt;")) << reply;
    EXPECT_FALSE(contains(reply.substr(footer), "<i>")) << reply;
}

TEST_F(DbClientPages, UnreachableDatabaseStopsTheStart) {
    fakedb::Folder folder;
    std::string fixture = folder.fixture("down", "down\n");
    struct Case {
        const char* driver;
        const char* type;
    } cases[] = {{"./zarv_fakedb.so", ""}, {"", "Oracle"}};
    for (const Case& c : cases) {
        server_.reset(new ServerLauncher);
        configure(*server_);
        if (*c.driver != '\0')
            server_->setConfig("ClientVar", "DriverDll", c.driver);
        if (*c.type != '\0')
            server_->setConfig("ClientVar", "DataSourceType", c.type);
        server_->setConfig("ClientVar", "Database", fixture);
        std::string why;
        // A refused start must return false rather than run without client variables.
        EXPECT_FALSE(server_->start(&why)) << c.type;
        // Waiting for the process to exit makes the whole log available before it is read.
        server_->waitExit();
        std::string log = server_->log();
        size_t connect = log.find("Failed to connect to the client variable database");
        EXPECT_NE(connect, std::string::npos) << log;
        // The search starts at the connect failure, so the schema message must come after it.
        EXPECT_NE(log.find("Failed to talk to the ClientVar datasource or create the database "
                           "schema",
                           connect),
                  std::string::npos)
            << log;
    }
}

}  // namespace
