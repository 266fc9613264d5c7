// Pages with their database: keldbquery through a real zarvsvr on
// PostgreSQL (row limits, request values in the SQL, named and nameless
// statements with the EchoSQL footer, errors, transactions) and a query in
// the shared scope that concurrent requests replace and move.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/site_server.h"

namespace {

using zarvtest::contains;
using zarvtest::FeRequest;

// The pages of the suite, each a file of the site folder.
const struct {
    // File name under the site folder; tests request it as "/" followed by this name.
    const char* name;
    // Page source written unchanged; "#url.x#" takes a request value and "#q.RECORDCOUNT#" the row
    // count of query q.
    const char* text;
} kPages[] = {
    {"loop.kls",
     "<keldbquery name=\"q\" datasource=\"PG\" maxrows=\"#url.max#\" startrow=\"#url.start#\">"
     "SELECT id FROM t ORDER BY id</keldbquery>"
     "<kelprint>[#q.RECORDCOUNT#]</kelprint><kelset m = #MoveFirst(q)#>"
     "<kelif #m#><kelprint>#q.id#</kelprint>"
     "<kelwhile #MoveNext(q)#><kelprint>,#q.id#</kelprint></kelwhile></kelif>."},
    {"read_empty.kls",
     "<keldbquery name=\"q\" datasource=\"PG\" startrow=\"11\">SELECT id FROM t ORDER BY id"
     "</keldbquery><kelprint>[#q.RECORDCOUNT#]</kelprint><kelprint>#q.id#</kelprint>"},
    {"by_name.kls",
     "<keldbquery name=\"q\" datasource=\"PG\">SELECT id FROM t WHERE name='#url.n#'</keldbquery>"
     "<kelprint>[#q.RECORDCOUNT#]</kelprint>"},
    {"statements.kls",
     "<keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v#, 'nameless')</keldbquery>"
     "<keldbquery name=\"ins\" datasource=\"PG\">INSERT INTO w VALUES (#url.v# + 1, 'named')"
     "</keldbquery>done"},
    {"unknown_dsn.kls",
     "<keldbquery name=\"q\" datasource=\"nope\">SELECT 1</keldbquery>before "
     "<kelprint>[#q.RECORDCOUNT#]</kelprint>"},
    {"missing_table.kls",
     "<kelTry><keldbquery name=\"q\" datasource=\"PG\" DelayExecute=\"0\">SELECT * FROM nosuch"
     "</keldbquery><kelCatch><kelprint>[#ERROR.ERRORCODE#|#ERROR.SQL#]</kelprint></kelCatch></"
     "kelTry>"},
    {"deferred_failure.kls",
     "<keldbquery name=\"q\" datasource=\"PG\">SELECT * FROM nosuch</keldbquery>before "
     "<kelTry><kelprint>[#q.RECORDCOUNT#]</kelprint>"
     "<kelCatch><kelprint>caught #ERROR.ERRORCODE#</kelprint></kelCatch></kelTry>"
     "<kelprint> again [#q.RECORDCOUNT#]</kelprint>"},
    {"tx.kls",
     "<keldbtransaction>"
     "<keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v#, 'tx')</keldbquery>"
     "<keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v# + 1, 'tx')</keldbquery>"
     "<kelif #url.rollback EQ 1#><keldbrollback></kelif>"
     "</keldbtransaction>"
     "<keldbtransaction><keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v# + 2, 'later')"
     "</keldbquery></keldbtransaction>done"},
    {"nested.kls",
     "<keldbtransaction><keldbtransaction><keldbtransaction>"
     "<keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v#, 'inner')</keldbquery>"
     "<keldbrollback></keldbtransaction></keldbtransaction>"
     "<keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v# + 1, 'outer')</keldbquery>"
     "</keldbtransaction>done"},
    {"thrown.kls",
     "<kelTry><keldbtransaction>"
     "<keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v#, 'thrown')</keldbquery>"
     "<kelThrow Type=\"x\"></keldbtransaction><kelCatch>caught</kelCatch></kelTry>"},
    {"tx_fails.kls",
     "<keldbtransaction><keldbquery datasource=\"PG\">INSERT INTO nosuch VALUES (1)</keldbquery>"
     "</keldbtransaction>after"},
    {"tx_after.kls",
     "<keldbtransaction>"
     "<keldbquery datasource=\"PG\">INSERT INTO w VALUES (#url.v#, 'after failure')</keldbquery>"
     "</keldbtransaction>done"},
    {"shared_set.kls",
     "<keldbquery name=\"shared.q\" datasource=\"PG\" maxrows=\"#url.max#\">"
     "SELECT id FROM t ORDER BY id</keldbquery>set"},
    {"shared_walk.kls",
     "<kelprint>[#shared.q.RECORDCOUNT#]</kelprint><kelset m = #MoveFirst(shared.q)#>"
     "<kelprint>#shared.q.id#</kelprint><kelwhile #MoveNext(shared.q)#>.</kelwhile>end"},
};

// Site hook: configure writes the pages, builds the tables and points datasource 1 at the server;
// a missing server is kept in pg and why, so SetUp reports it in each test instead of start-up
// failing.
struct PgSite {
    static inline std::string base;
    static inline const zarvtest::PgServer* pg = nullptr;
    static inline std::string why;

    static void configure(zarvtest::ServerLauncher& server) {
        // mkdtemp replaces the trailing X's in place, so pattern becomes the created folder's
        // path; when it fails, base stays empty and teardown removes nothing.
        char pattern[] = "/tmp/zarv-dbquery-e2e-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        base = pattern;
        std::string site = base + "/site";
        mkdir(site.c_str(), 0700);
        for (const auto& page : kPages)
            std::ofstream(site + "/" + page.name) << page.text;
        zarvtest::mapSiteRoot(server, site);
        // pg stays null when no server is available, and why then holds the reason that SetUp
        // prints.
        pg = zarvtest::pgServer(&why);
        if (pg == nullptr)
            return;
        bool ok = false;
        // t gets ids 1 to 10 named n1 to n10, except id 4 named O'Neil so a name with a quote
        // exists to match; w starts empty for the insert tests.
        zarvtest::pgRun(*pg,
                        "DROP TABLE IF EXISTS t, w;"
                        "CREATE TABLE t (id int PRIMARY KEY, name text);"
                        "INSERT INTO t SELECT g, 'n' || g FROM generate_series(1, 10) g;"
                        "UPDATE t SET name = 'O''Neil' WHERE id = 4;"
                        "CREATE TABLE w (id int, what text);",
                        &ok);
        // Only the message is set; pg stays non-null, so the tests still run and fail on their own
        // checks.
        if (!ok)
            why = "cannot create the tables";
        // EchoSQL appends the statement listing after "<HR>", which body() cuts off and the footer
        // test reads.
        server.setConfig("Log", "EchoSQL", "1");
        // Errors become exceptions, so kelTry can catch a failed statement.
        server.setConfig("Admin", "ThrowExceptionForZarvError", "1");
        server.setConfig("ODBC", "SQLDataSource1", "PG");
        server.setConfig("ODBC", "DriverDll1", "./zarv_pgsql.so");
        server.setConfig("ODBC", "DataBase1", pg->database);
        server.setConfig("ODBC", "Host1", pg->host);
        server.setConfig("ODBC", "Port1", std::to_string(pg->port));
        server.setConfig("ODBC", "SQLUserID1", pg->user);
        server.setConfig("ODBC", "SQLPassword1", pg->password);
        server.setConfig("ODBC", "SQLPreConnections1", "2");
    }
};

class PgPages : public zarvtest::SiteServerTest<PgSite> {
protected:
    static void TearDownTestSuite() {
        SiteServerTest<PgSite>::TearDownTestSuite();
        // The path is wrapped in single quotes for the shell; the mkdtemp pattern itself holds no
        // quote.
        std::string command = "rm -rf '" + PgSite::base + "'";
        // rm runs only when a folder was created; a failed removal is ignored.
        if (!PgSite::base.empty() && std::system(command.c_str()) != 0) {
        }
    }
    void SetUp() override {
        SiteServerTest<PgSite>::SetUp();
        // Each test stops here when PostgreSQL was not available, rather than dereferencing a null
        // pg in its queries.
        ASSERT_NE(PgSite::pg, nullptr) << PgSite::why;
    }
    // Builds the script request, appends the url values in the given order and returns the page
    // text.
    static std::string page(const std::string& script,
                            std::vector<std::pair<std::string, std::string>> url = {}) {
        FeRequest request = zarvtest::scriptRequest(script);
        for (auto& value : url)
            request.url.push_back(value);
        return fetch(request).page();
    }
    // pgRun output with trailing newlines and spaces removed, so results such as "10" or
    // "100|nameless\n101|named" compare exactly; rows are split by newlines and columns by "|".
    static std::string sql(const std::string& text) {
        std::string out = zarvtest::pgRun(*PgSite::pg, text);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    // The body of a page without the EchoSQL footer.
    static std::string body(const std::string& text) { return text.substr(0, text.find("<HR>")); }
};

// Same cases as the Oracle pages test: max -1 leaves the rows unlimited, start 3 gives ids 3 to 10
// with count 8, and start 11 lies past the last row and prints "[0].".
TEST_F(PgPages, MaxRowsAndStartRowChooseTheRowsTheLoopPrints) {
    struct Case {
        const char* max;
        const char* start;
        const char* printed;
    } cases[] = {
        {"5", "1", "[5]1,2,3,4,5."},
        {"-1", "3", "[8]3,4,5,6,7,8,9,10."},
        {"-1", "11", "[0]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.max) + " " + c.start);
        std::string text = page("/loop.kls", {{"max", c.max}, {"start", c.start}});
        EXPECT_TRUE(contains(body(text), c.printed)) << text;
    }
    // read_empty prints #q.id# although no row exists, so the page carries error code 10810
    // besides the count 0.
    std::string empty = page("/read_empty.kls");
    EXPECT_TRUE(contains(empty, "[0]")) << empty;
    EXPECT_TRUE(contains(empty, "Error Code = 10810")) << empty;
}

// Each value lands inside the quoted literal of by_name.kls; a count of 1 for n3 and O'Neil and 0
// for the others shows it stayed inside the literal, and the final count of t shows nothing was
// deleted.
TEST_F(PgPages, RequestValuesCannotChangeTheStatement) {
    struct Case {
        const char* value;
        const char* printed;
    } cases[] = {
        {"n3", "[1]"},
        {"O'Neil", "[1]"},
        {"x' OR '1'='1", "[0]"},
        {"x'; DELETE FROM t; --", "[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::string text = page("/by_name.kls", {{"n", c.value}});
        EXPECT_TRUE(contains(body(text), c.printed)) << text;
        EXPECT_FALSE(contains(text, "Error Code")) << text;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM t"), "10");
}

// v=100 inserts ids 100 and 101, one through a nameless query and one through a named one.
TEST_F(PgPages, NamedAndNamelessStatementsRunAndTheFooterListsThem) {
    std::string text = page("/statements.kls", {{"v", "100"}});
    EXPECT_TRUE(contains(text, "done")) << text;
    EXPECT_FALSE(contains(text, "Error Code")) << text;
    EXPECT_EQ(sql("SELECT id, what FROM w WHERE id IN (100, 101) ORDER BY id"),
              "100|nameless\n101|named");
    // footer starts at the listing heading; both statements appear with the url value put in, and
    // "(100 + 1, ...)" shows the arithmetic is left to the database.
    std::string footer = text.substr(text.find("Query SQL Statements"));
    // The listing is HTML: the quotes of the statements are escaped.
    EXPECT_TRUE(contains(footer, "INSERT INTO w VALUES (100, &#39;nameless&#39;)")) << footer;
    EXPECT_TRUE(contains(footer, "INSERT INTO w VALUES (100 + 1, &#39;named&#39;)")) << footer;
    // The nameless statement's row count is -1: no count is listed for it.
    std::string nameless = "<PRE>  SQL: INSERT INTO w VALUES (100, &#39;nameless&#39;)</PRE>\n";
    ASSERT_TRUE(contains(footer, nameless)) << footer;
    // rfind from position 0 tests whether after begins with the count line; EXPECT_NE requires
    // that it does not.
    std::string after = footer.substr(footer.find(nameless) + nameless.size());
    EXPECT_NE(after.rfind("<PRE>  Total records found", 0), 0u) << footer;
}

TEST_F(PgPages, ErrorsReachThePage) {
    std::string unknown = page("/unknown_dsn.kls");
    // An unknown datasource does not stop the page at keldbquery: "before " prints first and the
    // error comes when q is used.
    EXPECT_TRUE(contains(unknown, "before ")) << "reported at the first use: " << unknown;
    EXPECT_TRUE(contains(unknown, "Error Code = 10020")) << unknown;
    std::string missing = page("/missing_table.kls");
    // With DelayExecute 0 the query runs at its tag, inside kelTry, so kelCatch prints the error
    // code and the SQL.
    EXPECT_TRUE(contains(body(missing), "[10023|SELECT * FROM nosuch]")) << missing;
    // It ran once, failed, and is not run again: no rows, the row count
    // still unset.
    std::string deferred = page("/deferred_failure.kls");
    // "before " prints, the first use throws and is caught with 10023, and the second use prints
    // -1 with no new attempt and no error.
    EXPECT_TRUE(contains(body(deferred), "before [caught 10023 again [-1]")) << deferred;
}

// rollback=1 discards both inserts of the first block, while the page's second block still commits
// v+2, so only 202 remains.
TEST_F(PgPages, TransactionsCommitOrRollBack) {
    EXPECT_TRUE(contains(page("/tx.kls", {{"v", "200"}, {"rollback", "1"}}), "done"));
    EXPECT_EQ(sql("SELECT id FROM w WHERE id BETWEEN 200 AND 202 ORDER BY id"), "202")
        << "rolled back, and the later transaction of the page commits";
    EXPECT_TRUE(contains(page("/tx.kls", {{"v", "210"}, {"rollback", "0"}}), "done"));
    EXPECT_EQ(sql("SELECT id FROM w WHERE id BETWEEN 210 AND 212 ORDER BY id"), "210\n211\n212");

    // The innermost rollback discards 220 and also the outer insert of 221 that runs after it.
    EXPECT_TRUE(contains(page("/nested.kls", {{"v", "220"}}), "done"));
    EXPECT_EQ(sql("SELECT count(*) FROM w WHERE id BETWEEN 220 AND 221"), "0")
        << "the innermost rollback ends the whole outermost block";

    // The exception thrown inside keldbtransaction leaves its insert uncommitted, and the page
    // shows it reached kelCatch.
    std::string thrown = page("/thrown.kls", {{"v", "230"}});
    EXPECT_TRUE(contains(body(thrown), "caught")) << thrown;
    EXPECT_EQ(sql("SELECT count(*) FROM w WHERE id = 230"), "0");
}

TEST_F(PgPages, AFailedTransactionFailsAloneAndLaterOnesRunAgain) {
    // The insert into a missing table ends the page: the error code shows and the text after the
    // block is not printed.
    std::string failed = page("/tx_fails.kls");
    EXPECT_TRUE(contains(failed, "Error Code = 10023")) << failed;
    EXPECT_FALSE(contains(body(failed), "after")) << failed;
    // The failure dropped the connection's handle; the next transactions on
    // the datasource connect it again instead of failing on it.
    for (const char* v : {"240", "241"}) {
        SCOPED_TRACE(v);
        std::string text = page("/tx_after.kls", {{"v", v}});
        EXPECT_TRUE(contains(body(text), "done")) << text;
        EXPECT_FALSE(contains(text, "Error Code")) << text;
    }
    EXPECT_EQ(sql("SELECT id, what FROM w WHERE id IN (240, 241) ORDER BY id"),
              "240|after failure\n241|after failure");
}

TEST_F(PgPages, ASharedQueryIsSeenByOtherRequestsAndSurvivesConcurrentUse) {
    // max 10 stores all ten rows in shared.q; shared_walk prints the count, the first id, then one
    // period per successful MoveNext, nine for ten rows.
    EXPECT_TRUE(contains(page("/shared_set.kls", {{"max", "10"}}), "set"));
    std::string walked = page("/shared_walk.kls");
    EXPECT_TRUE(contains(body(walked), "[10]1.........end")) << walked;

    // Eight clients: half replace the shared query, half walk its cursor.
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i) {
        // Even-numbered clients set the shared query with max 3, 5, 7 or 9 and odd ones walk it,
        // five rounds each; page is static, so the threads need no fixture object.
        clients.emplace_back([i, &failures] {
            for (int round = 0; round < 5; ++round) {
                std::string text = i % 2 == 0
                                       ? page("/shared_set.kls", {{"max", std::to_string(3 + i)}})
                                       : page("/shared_walk.kls");
                // A walker may find the cursor another one moved past the end
                // (10810); anything else is a fault.
                bool other = contains(text, "Error Code") && !contains(text, "Error Code = 10810");
                // A page without the HTML start, or with any error code other than 10810, counts
                // as a failure; failures is the only state the threads share, held in an atomic.
                if (!contains(text, zarvtest::kHtmlPageStart) || other)
                    ++failures;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(failures.load(), 0);
    // A final set with max 4 must replace the query completely: the walk then prints count 4, id 1
    // and three periods.
    EXPECT_TRUE(contains(page("/shared_set.kls", {{"max", "4"}}), "set"));
    walked = page("/shared_walk.kls");
    EXPECT_TRUE(contains(body(walked), "[4]1...end")) << walked;
}

}  // namespace
