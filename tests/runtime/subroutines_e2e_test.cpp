// Subroutines and calls through a real zarvsvr: pages of tests/runtime/
// sites/subs ("/" maps to it) requested with the front-end protocol — a
// table of page in, page or error code out; the nesting cap and the next
// request; a call on a detached thread that waits for a flag a second
// request sets.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace subroutines_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::kHtmlPageStart;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

struct SubsSite {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/runtime/sites/subs");
        server.setConfig("Log", "LogLevel", "3");
    }
};

class SubsServer : public zarvtest::SiteServerTest<SubsSite> {
protected:
    static FeReply fetch(const std::string& script,
                         std::vector<std::pair<std::string, std::string>> extra = {}) {
        FeRequest request = zarvtest::scriptRequest(script);
        for (auto& pair : extra)
            request.url.push_back(pair);
        return zarvtest::fetchOnce(request);
    }
    // Requests the page until its text is `want` (bounded: about ten
    // seconds); the last page seen.
    static std::string pollPage(const std::string& script, const std::string& want) {
        std::string page;
        for (int attempt = 0; attempt < 500; ++attempt) {
            page = fetch(script).page();
            if (page == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return page;
    }
};

TEST_F(SubsServer, PagesWithCalls) {
    const struct {
        const char* script;
        const char* page;     // the whole body after the header block, or null
        const char* present;  // else a part of the page
        const char* absent;
    } cases[] = {
        {"/byvalue.kls", "x-2", nullptr, nullptr},
        {"/byref.kls", "v=7", nullptr, nullptr},
        {"/array.kls", "in=z,b out=a", nullptr, nullptr},
        {"/return.kls", "ac", nullptr, nullptr},
        {"/short.kls", nullptr, "Error Code = 19001", "RAN"},
        {"/unknown.kls", nullptr, "Error Code = 19000", "after"},
        {"/literal.kls", nullptr, "Error Code = 16030", "RAN"},
        {"/g/page.kls", "global", nullptr, nullptr},
        {"/inc/page.kls", "page,only-included", nullptr, nullptr},
        {"/url.kls", "url,page,42", nullptr, nullptr},
        {"/urlmissing.kls", nullptr, "Error Code = 10220", "after"},
        {"/urlbad.kls", nullptr, "/lib/bad.kls:</H2>", "after"},
        {"/remote.kls", nullptr, "Error Code = 19002", "after"},
        {"/call/page.kls", "[hi]v=5", nullptr, nullptr},
        {"/call/finds.kls", "[caller's]", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        FeReply reply = fetch(c.script);
        std::string page = reply.page();
        EXPECT_EQ(page.rfind(kHtmlPageStart, 0), 0u) << c.script << "\n" << page;
        if (c.page != nullptr) {
            EXPECT_EQ(page, std::string(kHtmlPageStart) + c.page) << c.script;
        }
        if (c.present != nullptr) {
            EXPECT_TRUE(contains(page, c.present)) << c.script << "\n" << page;
        }
        if (c.absent != nullptr) {
            EXPECT_FALSE(contains(page, c.absent)) << c.script << "\n" << page;
        }
        EXPECT_TRUE(reply.ended) << c.script;
    }
    std::string log = server_->log();
    EXPECT_TRUE(contains(log, "Error: Can not find Subroutine \"g\"!")) << log;
    EXPECT_TRUE(
        contains(log, "Error: The parameters used to call \"f\" do not match the definition!"))
        << log;
}

TEST_F(SubsServer, EndlessRecursionStopsAtTheCapAndTheServerGoesOn) {
    // A subroutine calling itself, a template calling itself, and a
    // subroutine and a template calling each other.
    for (const char* script : {"/recurse.kls", "/call/self.kls", "/call/mutual.kls"}) {
        FeReply reply = fetch(script);
        EXPECT_TRUE(contains(reply.page(), "Error Code = 12141")) << script << "\n" << reply.page();
        EXPECT_FALSE(contains(reply.page(), "after")) << script;
        EXPECT_TRUE(reply.ended) << script;
        EXPECT_EQ(fetch("/byvalue.kls").page(), std::string(kHtmlPageStart) + "x-2") << script;
    }
}

// An error inside a subroutine or a called template is the one report of
// the failure: the call that failed because of it adds no 12080.
TEST_F(SubsServer, AFailureInsideACallIsReportedOnce) {
    for (const char* script : {"/failing.kls", "/call/failing.kls"}) {
        std::string page = fetch(script).page();
        EXPECT_TRUE(contains(page, "Error Code = 10810")) << script << "\n" << page;
        EXPECT_FALSE(contains(page, "12080")) << script << "\n" << page;
        EXPECT_EQ(page.find("Error Code ="), page.rfind("Error Code =")) << script << "\n" << page;
        EXPECT_FALSE(contains(page, "after")) << script;
    }
}

TEST_F(SubsServer, NewProcessRunsBesideThePage) {
    // The subroutine waits for a flag; the page's reply does not wait for it.
    FeReply started = fetch("/bg/start.kls", {{"value", "from the page"}});
    EXPECT_EQ(started.page(), std::string(kHtmlPageStart) + "started");
    EXPECT_FALSE(contains(started.page(), "SUB OUTPUT"));
    EXPECT_EQ(fetch("/bg/result.kls").page(), std::string(kHtmlPageStart) + "waiting");
    // A second request sets the flag; the subroutine then stores its argument.
    EXPECT_EQ(fetch("/bg/flag.kls").page(), std::string(kHtmlPageStart) + "flag set");
    // It read its argument and the request's URL variables, copied for it.
    EXPECT_EQ(
        pollPage("/bg/result.kls", std::string(kHtmlPageStart) + "from the page/from the page"),
        std::string(kHtmlPageStart) + "from the page/from the page");
}

TEST_F(SubsServer, FailuresOnTheBackgroundThreadNeverEndTheServer) {
    FeReply reply = fetch("/bg/boom.kls", {{"marker", "boom ran"}});
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + "page goes on");
    EXPECT_EQ(pollPage("/bg/marker.kls", std::string(kHtmlPageStart) + "boom ran"),
              std::string(kHtmlPageStart) + "boom ran");
    EXPECT_EQ(fetch("/byvalue.kls").page(), std::string(kHtmlPageStart) + "x-2");
    EXPECT_TRUE(server_->running());
}

}  // namespace

}  // namespace subroutines_e2e_test
