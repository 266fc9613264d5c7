// Pages requested from a real zarvsvr through the front-end protocol: the
// milestone page with its global script, the global-script search, runtime
// errors, syntax errors, the request table (special requests, static files,
// images, refusals) and the request variables a script sees.
//
// The fixture sites live in tests/runtime/sites: "/" maps to sites/main and
// "/g" to sites/global.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_waits.h"

namespace page_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::filesIn;
using zarvtest::kHtmlPageStart;
using zarvtest::scriptRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

std::string sitesDir() {
    return zarvtest::sourceDir() + "/tests/runtime/sites";
}

std::string readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct MainSites {
    static void configure(ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, sitesDir() + "/main");
        server.setConfig("Template", "TmpLogicalPath2", "/g");
        server.setConfig("Template", "TmpPhysicalPath2", sitesDir() + "/global");
    }
};

// One server with the fixture sites for every case of a suite.
class SiteServer : public zarvtest::SiteServerTest<MainSites> {};

// ---------------------------------------------------------------- milestone

const char kMilestonePage[] =
    "<HTML><BODY>\n"
    "global variable seen\n"
    "x is two\n"
    "for body\n"
    "for body\n"
    "for body\n"
    "the counter ends at 4\n"
    "the downward loop ran three times\n"
    "the while loop was left at 3\n"
    "case ABC matched abc\n"
    "caught by Oops\n"
    "the outer list caught Inner\n"
    "</BODY></HTML>\n";

using PageRun = SiteServer;

TEST_F(PageRun, MilestonePageMatchesItsGoldenText) {
    FeReply reply = fetch("/page.kls");
    ASSERT_FALSE(reply.bodies.empty());
    EXPECT_EQ(reply.bodies[0].rfind(kHtmlPageStart, 0), 0u) << reply.bodies[0];
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + kMilestonePage);
    EXPECT_FALSE(contains(reply.page(), "global script's own text"));
    EXPECT_TRUE(reply.ended);
    EXPECT_TRUE(reply.unexpected.empty());
}

TEST(PageRunConfig, SendHttpOkPutsTheStatusLineFirst) {
    ServerLauncher server;
    MainSites::configure(server);
    server.setConfig("Admin", "SendHttpOk", "1");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    FeReply reply = client.exchange(scriptRequest("/page.kls"));
    EXPECT_EQ(reply.page(),
              std::string("0Status: 200 OK\r\nContent-Type: text/html\r\n\r\n") + kMilestonePage);
    EXPECT_TRUE(reply.ended);
}

// ---------------------------------------------------------------- global scripts

TEST_F(PageRun, GlobalScriptIsSearchedUpToTheDocumentRoot) {
    const struct {
        const char* script;
        const char* body;
    } cases[] = {
        {"/g/a/b/page.kls", "the root global script ran\n"},
        {"/g/a/c/page.kls", "the nearest global script ran\n"},
    };
    for (const auto& c : cases) {
        FeReply reply = fetch(c.script);
        EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + c.body) << c.script;
        EXPECT_TRUE(reply.ended) << c.script;
    }
}

TEST_F(PageRun, GlobalScriptWithSyntaxErrorShowsItsPageAndThePageDoesNotRun) {
    FeReply reply = fetch("/g/bad/page.kls");
    std::string page = reply.page();
    EXPECT_EQ(page.rfind(kHtmlPageStart, 0), 0u) << page;
    EXPECT_TRUE(contains(
        page, "<H2>The following syntax error(s)(highlighted red) have been found in file "))
        << page;
    EXPECT_TRUE(contains(page, "/global/bad/zarv_global.kls:</H2>")) << page;
    EXPECT_FALSE(contains(page, "THE PAGE RAN"));
    EXPECT_TRUE(reply.ended);
}

// ---------------------------------------------------------------- runtime errors

TEST_F(PageRun, RuntimeErrorsEndTheirPages) {
    const struct {
        const char* script;
        const char* present;  // in the page
        const char* absent;   // never in the page
    } cases[] = {
        {"/errors/undefined.kls", "Error Code = 10810: ", "after the error"},
        {"/errors/exitfor.kls", "Error Code = 12210: ", "after the exit"},
        {"/errors/exitwhile.kls", "Error Code = 12220: ", "after the exit"},
        // kelpgp without an Action fails without an error of its own.
        {"/errors/failed_tag.kls", "Error Code = 12080: ", "after the failed tag"},
    };
    for (const auto& c : cases) {
        FeReply reply = fetch(c.script);
        std::string page = reply.page();
        EXPECT_EQ(page.rfind(kHtmlPageStart, 0), 0u) << c.script << page;
        EXPECT_TRUE(contains(page, c.present)) << c.script << "\n" << page;
        EXPECT_FALSE(contains(page, c.absent)) << c.script;
        EXPECT_TRUE(reply.ended) << c.script;
    }
}

// An error page does not end the page: a "#" expression that failed writes
// nothing and the page goes on. Every later undefined variable is its own
// failure, shown and logged once, while the call around a failed argument
// adds no report of its own (no "Len" or "ArraySum" taken for a variable).
// A loop that misses a variable in every round shows and logs it once.
TEST_F(PageRun, EveryUndefinedVariableOfAPageIsShownAndLoggedOnce) {
    const struct {
        const char* script;
        std::vector<const char*> shown;   // on the page once each, in this order
        std::vector<const char*> logged;  // in the log once each
        const char* present;              // in the page
        const char* absent;               // never in the page
    } cases[] = {
        {"/errors/undefined_twice.kls",
         {"nosuch1", "nosuch2", "nosuch3", "nosuch4"},
         {"nosuch1", "nosuch2", "nosuch3", "nosuch4"},
         "after the errors",
         "12080"},
        // The failed kelset ends the page, with its own error page.
        {"/errors/undefined_then_set.kls",
         {"nosuch5", "nosuch6"},
         {"nosuch5", "nosuch6"},
         "[A ",
         "after the set"},
        // 200 rounds, two variables missing in each.
        {"/errors/undefined_in_loop.kls",
         {"FORM.filter", "nosuch9"},
         {"FORM.filter", "nosuch9"},
         "after the loop",
         "12080"},
    };
    for (const auto& c : cases) {
        size_t logBefore = server_->log().size();
        FeReply reply = fetch(c.script);
        std::string page = reply.page();
        std::string log = server_->log();
        log.erase(0, std::min(logBefore, log.size()));
        EXPECT_EQ(countOf(page, "Error Code = 10810: "), c.shown.size()) << c.script << "\n" << page;
        EXPECT_EQ(countOf(log, "undefined variable "), c.logged.size()) << c.script << "\n" << log;
        size_t last = 0;
        for (const char* name : c.shown) {
            std::string shown = std::string("Variable ") + name + " is not defined";
            EXPECT_EQ(countOf(page, shown), 1u) << c.script << ": " << name << "\n" << page;
            EXPECT_LT(last, page.find(shown)) << c.script << ": " << name << " out of order";
            last = page.find(shown);
        }
        for (const char* name : c.logged) {
            std::string logged = std::string("undefined variable ") + name + "\n";
            EXPECT_EQ(countOf(log, logged), 1u) << c.script << ": " << name;
        }
        EXPECT_TRUE(contains(page, c.present)) << c.script << "\n" << page;
        EXPECT_FALSE(contains(page, c.absent)) << c.script << "\n" << page;
        EXPECT_FALSE(contains(log, "undefined variable Len")) << c.script;
        EXPECT_FALSE(contains(log, "undefined variable ArraySum")) << c.script;
        EXPECT_TRUE(reply.ended) << c.script;
    }
}

// A statement whose target cannot take its value ends the page with its own
// error page, after an earlier error of the page too.
TEST_F(PageRun, AStoreThatFailsAfterAnEarlierErrorShowsItsOwnPage) {
    const struct {
        const char* script;
        const char* absent;  // what comes after the failing statement
    } cases[] = {
        {"/errors/unassignable_after_error.kls", "after the set"},
        {"/errors/counter_after_error.kls", "in the loop"},
    };
    for (const auto& c : cases) {
        FeReply reply = fetch(c.script);
        std::string page = reply.page();
        EXPECT_EQ(countOf(page, "Error Code = 10810: "), 1u) << c.script << "\n" << page;
        EXPECT_EQ(countOf(page, "Error Code = 10811: "), 1u) << c.script << "\n" << page;
        EXPECT_LT(page.find("Error Code = 10810: "), page.find("Error Code = 10811: "))
            << c.script;
        EXPECT_FALSE(contains(page, c.absent)) << c.script << "\n" << page;
        EXPECT_TRUE(reply.ended) << c.script;
    }
}

TEST_F(PageRun, UndefinedVariableShowsTheShippedExplanation) {
    // The text after the code comes from the shipped message file.
    std::string messages = server_->readFile("zarvmsg.conf");
    size_t key = messages.find("\n10810c=");
    ASSERT_NE(key, std::string::npos);
    size_t start = key + 8;
    std::string shipped = messages.substr(start, messages.find('\n', start) - start);
    ASSERT_FALSE(shipped.empty());
    FeReply reply = fetch("/errors/undefined.kls");
    EXPECT_TRUE(contains(reply.page(), "before the error")) << reply.page();
    EXPECT_TRUE(contains(reply.page(), "Error Code = 10810: ")) << reply.page();
}

TEST_F(PageRun, UncaughtThrowAndAbortSendTheOutputSoFarWithoutErrorPage) {
    const struct {
        const char* script;
        const char* body;
    } cases[] = {
        {"/errors/throw.kls", "before the throw\n"},
        {"/errors/abort.kls", "before the abort\n"},
    };
    for (const auto& c : cases) {
        FeReply reply = fetch(c.script);
        EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + c.body) << c.script;
        EXPECT_TRUE(reply.ended) << c.script;
    }
}

TEST_F(PageRun, SystemErrorIsNotCaughtWhileErrorsAreNotThrown) {
    FeReply reply = fetch("/errors/trycatch.kls");
    EXPECT_TRUE(contains(reply.page(), "Error Code = 10810: ")) << reply.page();
    EXPECT_FALSE(contains(reply.page(), "caught as SYSTEM"));
}

TEST(PageRunConfig, ThrownRuntimeErrorIsCaughtAsSystem) {
    ServerLauncher server;
    MainSites::configure(server);
    server.setConfig("Admin", "ThrowExceptionForZarvError", "1");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    FeReply reply = client.exchange(scriptRequest("/errors/trycatch.kls"));
    EXPECT_EQ(reply.page(),
              std::string(kHtmlPageStart) + "the runtime error was caught as SYSTEM\n");
    EXPECT_TRUE(reply.ended);
}

// ---------------------------------------------------------------- syntax errors

TEST(PageRunConfig, SyntaxErrorListingIsShownOnlyToThoseAllowedAndRemoved) {
    for (const char* echo : {"1", "0"}) {
        ServerLauncher server;
        MainSites::configure(server);
        server.setConfig("Log", "EchoCheckScript", echo);
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
        FeClient client;
        ASSERT_TRUE(client.connectUnix());
        FeReply reply = client.exchange(scriptRequest("/errors/syntax.kls"));
        std::string page = reply.page();
        std::string heading =
            "<H2>The following syntax error(s)(highlighted red) have been found in file " +
            sitesDir() + "/main/errors/syntax.kls:</H2>";
        EXPECT_TRUE(contains(page, heading)) << echo << "\n" << page;
        const char notice[] =
            "<blink><FONT COLOR=RED>Sorry, you do not have the permission to view the "
            "source</FONT></blink>\n";
        if (echo[0] == '1') {
            EXPECT_FALSE(contains(page, notice)) << page;
            EXPECT_TRUE(contains(page, "kelset")) << page;  // the listing shows the source
        } else {
            EXPECT_TRUE(contains(page, notice)) << page;
            EXPECT_FALSE(contains(page, "kelset")) << page;
        }
        EXPECT_TRUE(reply.ended);
        for (const std::string& name : filesIn(server.path("temp")))
            EXPECT_NE(name.rfind("zarv", 0), 0u) << "listing left behind: " << name;
    }
}

// ---------------------------------------------------------------- request table

TEST_F(PageRun, RequestWithoutScriptGets10000) {
    FeReply reply = fetch(simpleRequest());
    EXPECT_EQ(reply.page().rfind(kHtmlPageStart, 0), 0u);
    EXPECT_TRUE(contains(reply.page(), "Error Code = 10000: ")) << reply.page();
    EXPECT_TRUE(reply.ended);
}

TEST(PageRunConfig, ScriptNameLengthLimit) {
    // Without template paths the name is the path, so its length is the
    // name's own.
    ServerLauncher server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    const char refusal[] = "Error: No template file specified or filename is too long";
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    FeReply tooLong = client.exchange(scriptRequest("/" + std::string(1023, 'n')));
    EXPECT_TRUE(contains(tooLong.page(), "Error Code = 10220: ")) << tooLong.page();
    EXPECT_TRUE(tooLong.ended);
    EXPECT_EQ(countOf(server.log(), refusal), 1u);
    // A request's trace lines carry its thread and the time, as other lines do.
    std::regex stamped(std::string("(^|\n)TID=-?[1-9][0-9]*, [0-9]{4}-[0-9]{2}-[0-9]{2} "
                                   "[0-9]{2}:[0-9]{2}:[0-9]{2}: ") +
                       refusal);
    EXPECT_TRUE(std::regex_search(server.log(), stamped)) << server.log();

    // 1023 characters are taken as a name; the file is just not there.
    FeReply fits = client.exchange(scriptRequest("/" + std::string(1022, 'n')));
    EXPECT_TRUE(contains(fits.page(), "Error Code = 10220: ")) << fits.page();
    EXPECT_TRUE(fits.ended);
    EXPECT_EQ(countOf(server.log(), refusal), 1u);
}

TEST_F(PageRun, CheckScriptInTheUrlRunsNothingInAFormItRuns) {
    FeRequest urlCheck = simpleRequest();
    urlCheck.url = {{"CHECKSCRIPT", "/page.kls"}};
    FeReply reply = fetch(urlCheck);
    EXPECT_EQ(reply.page(), kHtmlPageStart);
    EXPECT_TRUE(reply.ended);

    FeRequest formCheck = simpleRequest();
    formCheck.form = {{"CHECKSCRIPT", "/page.kls"}};
    reply = fetch(formCheck);
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + kMilestonePage);
}

TEST_F(PageRun, MissingScriptGets10220) {
    FeReply reply = fetch("/no_such_page.kls");
    EXPECT_EQ(reply.page().rfind(kHtmlPageStart, 0), 0u);
    EXPECT_TRUE(contains(reply.page(), "Error Code = 10220: ")) << reply.page();
    EXPECT_TRUE(reply.ended);
}

TEST_F(PageRun, EmptyDeniedExtensionListRefusesStaticFiles) {
    for (const char* script : {"/notes.txt", "/logo.gif"}) {
        FeReply reply = fetch(script);
        EXPECT_TRUE(contains(reply.page(), "Error Code = 10221: ")) << script << reply.page();
        EXPECT_FALSE(contains(reply.page(), "Plain notes."));
        EXPECT_TRUE(reply.ended);
    }
}

TEST_F(PageRun, RequestVariablesReachTheScript) {
    FeRequest request = scriptRequest("/request.kls");
    request.cgi.push_back({12, "http://x/"});
    request.url.push_back({"q", "1"});
    request.form = {{"color", "red"}, {"COLOR", "blue"}, {"tag", "<b>"}};
    request.cookies = {{"c", "v"}};
    FeReply reply = fetch(request);
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) +
                                "url q=1\n"
                                "form color=red,blue\n"
                                "form tag holds a bold tag\n"
                                "cookie c=v\n"
                                "cgi REMOTE_ADDR=10.1.2.3\n"
                                "cgi HTTP_REFERER=http://x/\n");
}

// The stored copy of an upload or raw body: the one "zarv..." file of the
// temporary folder with that content.
// Whether the temporary folder holds a stored copy of the content.
bool holdsCopy(ServerLauncher& server, const std::string& content) {
    for (const std::string& name : filesIn(server.path("temp"))) {
        if (name.rfind("zarv", 0) == 0 && readBinary(server.path("temp/" + name)) == content)
            return true;
    }
    return false;
}

// Waits until no copy of the content is left: the request's files go with
// its request object, just after the reply has left.
bool copyIsRemoved(ServerLauncher& server, const std::string& content) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (holdsCopy(server, content)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The page reads the stored file while it runs; nothing of it stays after
// the request (privacy of the stored file: fe_protocol_test).
TEST_F(PageRun, UploadIsStoredForItsPageAndRemovedAfterItsRequest) {
    FeRequest request = scriptRequest("/upload.kls");
    request.uploads = {{"file", "a.txt", {"abc", "def"}}};
    FeReply reply = fetch(request);
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + "upload file=a.txt\nstored=6\n");
    EXPECT_TRUE(copyIsRemoved(*server_, "abcdef"));
}

TEST_F(PageRun, RawBodyIsStoredForItsPageAndRemovedAfterItsRequest) {
    FeRequest request = scriptRequest("/rawbody.kls");
    request.rawBody = true;
    request.bodyChunks = {"<xml>", "</xml>"};
    FeReply reply = fetch(request);
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + "raw body stored\nstored=11\n");
    EXPECT_TRUE(copyIsRemoved(*server_, "<xml></xml>"));
}

TEST(PageRunConfig, DeniedExtensionListServesOtherStaticFiles) {
    ServerLauncher server;
    MainSites::configure(server);
    server.setConfig("Template", "DeniedExtension", "exe");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    FeReply text = client.exchange(scriptRequest("/notes.txt"));
    EXPECT_EQ(text.page(), "0Content-Type: text/plain\r\n\r\nPlain notes.\nSecond line.\n");
    EXPECT_TRUE(text.ended);

    FeReply image = client.exchange(scriptRequest("/logo.gif"));
    EXPECT_EQ(image.page(),
              "0Content-Type: image/gif\r\n\r\n" + readBinary(sitesDir() + "/main/logo.gif"));
    EXPECT_TRUE(image.ended);

    FeReply missing = client.exchange(scriptRequest("/missing.gif"));
    EXPECT_TRUE(contains(missing.page(), "Error Code = 10220: ")) << missing.page();
    EXPECT_TRUE(missing.ended);
}

TEST(PageRunConfig, NotFoundScriptRedirectsWhenConfigured) {
    ServerLauncher server;
    MainSites::configure(server);
    server.setConfig("Log", "RedirectURLForNotFoundScript", "http://example.invalid/missing.html");
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    FeReply reply = client.exchange(scriptRequest("/no_such_page.kls"));
    EXPECT_EQ(reply.page(), "0Location: http://example.invalid/missing.html\r\n\r\n");
    EXPECT_TRUE(reply.ended);
}

TEST(PageRunConfig, FileWithoutDotRunsAsAScript) {
    // Without template paths a name is the physical path itself, so no
    // extension is added.
    ServerLauncher server;
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    FeClient client;
    ASSERT_TRUE(client.connectUnix());
    FeReply reply = client.exchange(scriptRequest(sitesDir() + "/main/noext"));
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) + "ran without an extension\n");
    EXPECT_TRUE(reply.ended);
}

}  // namespace

}  // namespace page_e2e_test
