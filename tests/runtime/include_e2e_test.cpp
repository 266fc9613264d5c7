// kelinclude, kelrunscript and keleval in pages requested from a real
// zarvsvr through the front-end protocol. The fixture site lives in
// tests/runtime/sites/include ("/" maps to it, the [File IO] path "/data"
// to its data folder).

#include <gtest/gtest.h>

#include <string>

#include "server/runtime/script_nesting.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace include_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::fetchOnce;
using zarvtest::kHtmlPageStart;
using zarvtest::scriptRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

std::string siteDir() {
    return zarvtest::sourceDir() + "/tests/runtime/sites/include";
}

struct IncludeSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, siteDir());
        server.setConfig("File IO", "FileIOLogicalPath2", "/data");
        server.setConfig("File IO", "FileIOPhysicalPath2", siteDir() + "/data");
        server.setConfig("File IO", "FileRead2", "1");
    }
};

// One server with the default [Admin] MaxScriptRecursion (-1) for the suite.
class IncludePages : public zarvtest::SiteServerTest<IncludeSite> {};

struct PageCase {
    const char* script;
    const char* page;    // the whole page after the header block, or null
    const char* part;    // a text the page shows, or null
    const char* absent;  // a text it must not show, or null
};

TEST_F(IncludePages, ScriptsInAndPagesOut) {
    const PageCase cases[] = {
        {"/vars.kls", "x=5 y=2", nullptr, nullptr},
        // The text that does not compile shows its listing; the page goes on.
        {"/runscript.kls", nullptr, "a=1;b=0;c=1 w=2;end", nullptr},
        {"/runscript.kls", nullptr, "syntax error(s)", nullptr},
        {"/eval.kls", "[Total: 2][plain text][Sum 6]", nullptr, nullptr},
        {"/evalbroken.kls", nullptr, "Syntax error in an expression", "after"},
        {"/evaloutside.kls", nullptr, "The file path cannot be used", "after"},
        {"/climb.kls", nullptr, "The requested script or file /../outside.kls does not exist",
         "after"},
    };
    for (const PageCase& row : cases) {
        SCOPED_TRACE(row.script);
        FeReply reply = fetchOnce(scriptRequest(row.script));
        EXPECT_TRUE(reply.ended);
        std::string page = reply.page();
        if (row.page != nullptr) {
            EXPECT_EQ(page, std::string(kHtmlPageStart) + row.page);
        }
        if (row.part != nullptr) {
            EXPECT_TRUE(contains(page, row.part)) << page;
        }
        if (row.absent != nullptr) {
            EXPECT_FALSE(contains(page, row.absent)) << page;
        }
    }
}

TEST_F(IncludePages, ASelfIncludeStopsAtTheCapAndTheServerAnswersTheNextRequest) {
    FeReply reply = fetchOnce(scriptRequest("/self.kls"));
    EXPECT_TRUE(reply.ended);
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "[" + std::to_string(kMaxScriptNesting) + "]"));
    EXPECT_FALSE(contains(page, "[" + std::to_string(kMaxScriptNesting + 1) + "]"));
    EXPECT_TRUE(contains(page, "Scripts nested too deeply")) << page.substr(page.size() - 400);
    EXPECT_FALSE(contains(page, "after"));

    FeReply next = fetchOnce(scriptRequest("/vars.kls"));
    EXPECT_EQ(next.page(), std::string(kHtmlPageStart) + "x=5 y=2");
}

TEST_F(IncludePages, AScriptTextThatRunsItselfStopsAtTheCap) {
    FeRequest request = scriptRequest("/runself.kls");
    request.url.push_back(
        {"src", "<kelrunscript ScriptVar=#url.src# RetVar=r><kelset log=#log & r#>"});
    FeReply reply = fetchOnce(request);
    EXPECT_TRUE(reply.ended);
    std::string page = reply.page();
    // Every level, the page's own included, stored 0.
    EXPECT_TRUE(contains(page, "[" + std::string(kMaxScriptNesting + 1, '0') + "]")) << page;
    EXPECT_TRUE(contains(page, "Scripts nested too deeply"));
}

TEST(IncludePagesLimit, MaxScriptRecursionBoundsOneFilesNesting) {
    ServerLauncher server;
    IncludeSite::configure(server);
    server.setConfig("Admin", "MaxScriptRecursion", "2");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeReply reply = fetchOnce(scriptRequest("/self.kls"));
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "[1][2]")) << page;
    EXPECT_FALSE(contains(page, "[3]"));
    EXPECT_TRUE(contains(page, "Scripts nested too deeply")) << page;
    EXPECT_TRUE(reply.ended);
}

}  // namespace

}  // namespace include_e2e_test
