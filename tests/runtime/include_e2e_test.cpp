// kelinclude, kelrunscript and keleval in pages requested from a real
// zarvsvr through the front-end protocol. The fixture site lives in
// tests/runtime/sites/include ("/" maps to it, the [File IO] path "/data"
// to its data folder).

#include <gtest/gtest.h>

#include <string>

#include "server/runtime/script_nesting.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"

namespace {

using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

const char kHtmlStart[] = "0Content-Type: text/html\r\n\r\n";

std::string siteDir() {
    return std::string(ZARV_SOURCE_DIR) + "/tests/runtime/sites/include";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void configureSite(ServerLauncher& server) {
    server.setConfig("Template", "TmpLogicalPath1", "/");
    server.setConfig("Template", "TmpPhysicalPath1", siteDir());
    server.setConfig("Template", "TmpExtension", "kls");
    server.setConfig("File IO", "FileIOLogicalPath2", "/data");
    server.setConfig("File IO", "FileIOPhysicalPath2", siteDir() + "/data");
    server.setConfig("File IO", "FileRead2", "1");
}

FeRequest scriptRequest(const std::string& script) {
    FeRequest request = simpleRequest("10.1.2.3");
    request.url = {{"SCRIPT", script}};
    return request;
}

FeReply fetchFrom(const FeRequest& request) {
    FeClient client;
    EXPECT_TRUE(client.connectUnix());
    return client.exchange(request);
}

// One server with the default [Admin] MaxScriptRecursion (-1) for the suite.
class IncludePages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new ServerLauncher;
        configureSite(*server_);
        std::string why;
        started_ = server_->start(&why);
        why_ = why;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started_) << why_; }

    static ServerLauncher* server_;
    static bool started_;
    static std::string why_;
};

ServerLauncher* IncludePages::server_ = nullptr;
bool IncludePages::started_ = false;
std::string IncludePages::why_;

struct PageCase {
    const char* script;
    const char* page;  // the whole page after the header block, or null
    const char* part;  // a text the page shows, or null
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
    };
    for (const PageCase& row : cases) {
        SCOPED_TRACE(row.script);
        FeReply reply = fetchFrom(scriptRequest(row.script));
        EXPECT_TRUE(reply.ended);
        std::string page = reply.page();
        if (row.page != nullptr) {
            EXPECT_EQ(page, std::string(kHtmlStart) + row.page);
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
    FeReply reply = fetchFrom(scriptRequest("/self.kls"));
    EXPECT_TRUE(reply.ended);
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "[" + std::to_string(kMaxScriptNesting) + "]"));
    EXPECT_FALSE(contains(page, "[" + std::to_string(kMaxScriptNesting + 1) + "]"));
    EXPECT_TRUE(contains(page, "Scripts nested too deeply")) << page.substr(page.size() - 400);
    EXPECT_FALSE(contains(page, "after"));

    FeReply next = fetchFrom(scriptRequest("/vars.kls"));
    EXPECT_EQ(next.page(), std::string(kHtmlStart) + "x=5 y=2");
}

TEST_F(IncludePages, AScriptTextThatRunsItselfStopsAtTheCap) {
    FeRequest request = scriptRequest("/runself.kls");
    request.url.push_back({"src", "<kelrunscript ScriptVar=#url.src# RetVar=r><kelset log=#log & r#>"});
    FeReply reply = fetchFrom(request);
    EXPECT_TRUE(reply.ended);
    std::string page = reply.page();
    // Every level, the page's own included, stored 0.
    EXPECT_TRUE(contains(page, "[" + std::string(kMaxScriptNesting + 1, '0') + "]")) << page;
    EXPECT_TRUE(contains(page, "Scripts nested too deeply"));
}

TEST(IncludePagesLimit, MaxScriptRecursionBoundsOneFilesNesting) {
    ServerLauncher server;
    configureSite(server);
    server.setConfig("Admin", "MaxScriptRecursion", "2");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeReply reply = fetchFrom(scriptRequest("/self.kls"));
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "[1][2]")) << page;
    EXPECT_FALSE(contains(page, "[3]"));
    EXPECT_TRUE(contains(page, "Scripts nested too deeply")) << page;
    EXPECT_TRUE(reply.ended);
}

}  // namespace
