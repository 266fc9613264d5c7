// The blocks around a page, asked of a real zarvsvr through the front-end
// protocol: the about page, the logo image, the debug footer after a page
// (times, queries, shared variables, and the clients it is shown to), and
// shared variables set by one page that come back after an orderly stop and
// the next start.
//
// The fixture pages live in tests/core/sites/life, mapped to "/".

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fe_client.h"
#include "tests/core/core_e2e_kit.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_waits.h"

namespace life_pages_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

const char kHtmlStart[] = "0Content-Type: text/html\r\n\r\n";
const char kLogoStart[] = "0Content-Type: image/gif\r\n\r\n";
const char kPlainPage[] = "plain page\n";
const char kSharedHeading[] = "<BR><B>The Shared Variables:</B><BR>";

// Settings of one server: section, key, value.
using Settings = std::vector<std::vector<std::string>>;

std::string siteDir() {
    return zarvtest::sourceDir() + "/tests/core/sites/life";
}

// Binary mode keeps the GIF bytes unchanged. A file that cannot be opened yields an empty string,
// which the logo size check then rejects.
std::string readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The size test comes first so that the start offset of the compare never wraps below zero.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// True when the text is the pattern with every "<N>" standing for one or
// more decimal digits.
bool matchesWithNumbers(const std::string& text, const std::string& pattern) {
    const std::string mark = "<N>";
    size_t t = 0;
    size_t p = 0;
    // Literals and digit runs alternate along the pattern. For example, "a <N> ms" against "a 42
    // ms" matches "a " (t=2), takes the digits "42" (t=4), then matches " ms" and ends at the
    // text's end.
    for (;;) {
        size_t next = pattern.find(mark, p);
        // When no mark is left, npos as the length makes substr take the rest of the pattern.
        std::string literal =
            pattern.substr(p, next == std::string::npos ? std::string::npos : next - p);
        if (text.compare(t, literal.size(), literal) != 0)
            return false;
        t += literal.size();
        // The last literal must end exactly at the end of the text, so any extra trailing text
        // fails the match.
        if (next == std::string::npos)
            return t == text.size();
        size_t digits = t;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            ++digits;
        // An empty digit run fails, so "<N>" needs at least one digit.
        if (digits == t)
            return false;
        t = digits;
        p = next + mark.size();
    }
}

// A launcher serving the fixture pages, with the settings of the test.
void configure(ServerLauncher& server, const Settings& settings) {
    // Each setting row is read as section, key and value, so every row must hold three strings.
    // The rows are applied after the template mapping that serves the fixture folder as "/" with
    // the kls extension.
    server.setConfig("Template", "TmpLogicalPath1", "/");
    server.setConfig("Template", "TmpPhysicalPath1", siteDir());
    server.setConfig("Template", "TmpExtension", "kls");
    for (const auto& setting : settings)
        server.setConfig(setting[0], setting[1], setting[2]);
}

FeRequest pageRequest(const std::string& script, const std::string& remoteAddr = "10.1.2.3") {
    FeRequest request = simpleRequest(remoteAddr);
    request.url = {{"SCRIPT", script}};
    return request;
}

// Each call opens a new Unix-socket connection. A failed connect is only a non-fatal expectation,
// so the exchange still runs and its reply shows what went wrong.
FeReply fetch(const FeRequest& request) {
    FeClient client;
    EXPECT_TRUE(client.connectUnix());
    return client.exchange(request);
}

// ---------------------------------------------------------------- about page

const char kServerLine[] =
    "\t<B>Zarvel Server Version</B>: 5.0 Client-Server  Linux (zarvsvr Build 561)\n<BR>\n";

// One server answers both cases, and only the request's version packet differs between them.
TEST(AboutPage, ShowsTheServerAndTheFrontEndVersions) {
    ServerLauncher server;
    configure(server, {});
    START_OR_FAIL(server);
    struct Case {
        const char* what;
        bool sendVersion;
        const char* clientLine;
    };
    const Case cases[] = {
        {"a front end that names itself", true,
         "\t<B>Zarvel Client Version</B>: 5.0 Linux (Build 30)\n<BR>\n"},
        {"no version packet", false, "\t<B>Zarvel Client Version</B>: 5.0 (Build 0)\n<BR>\n"},
    };
    for (const Case& c : cases) {
        FeRequest request = simpleRequest();
        request.url = {{"ABOUT", "1"}};
        // Without the version packet, the client line falls back to "5.0 (Build 0)" with no
        // platform name.
        request.sendVersion = c.sendVersion;
        FeReply reply = fetch(request);
        std::string page = reply.page();
        EXPECT_EQ(page.rfind(kHtmlStart, 0), 0u) << c.what << "\n" << page;
        size_t server = page.find(kServerLine);
        size_t client = page.find(c.clientLine);
        size_t release = page.find("\t<B>Release Date</B>: ");
        EXPECT_NE(server, std::string::npos) << c.what << "\n" << page;
        EXPECT_NE(client, std::string::npos) << c.what << "\n" << page;
        EXPECT_NE(release, std::string::npos) << c.what << "\n" << page;
        // A missing line gives npos, the largest size_t, so it also breaks this ordering check.
        EXPECT_TRUE(server < client && client < release) << c.what << ": the lines in order\n"
                                                         << page;
        EXPECT_TRUE(endsWith(page, "</HTML>\n")) << c.what << "\n" << page;
        EXPECT_TRUE(reply.ended) << c.what;
        EXPECT_TRUE(reply.unexpected.empty()) << c.what;
    }
}

TEST(AboutPage, SwitchedOffSaysOnlyThatItIsNotAccessible) {
    ServerLauncher server;
    configure(server, {{"Admin", "EnableAboutPage", "0"}});
    START_OR_FAIL(server);
    FeRequest request = simpleRequest();
    request.url = {{"ABOUT", "1"}};
    FeReply reply = fetch(request);
    std::string page = reply.page();
    EXPECT_EQ(page.rfind(kHtmlStart, 0), 0u) << page;
    EXPECT_TRUE(contains(page, "About page is not accessible")) << page;
    EXPECT_FALSE(contains(page, "Version")) << page;
    EXPECT_FALSE(contains(page, "Release Date")) << page;
    // The switched-off page ends with a closing CENTER after the HTML end, unlike the full about
    // page.
    EXPECT_TRUE(endsWith(page, "</HTML>\n</CENTER>\n")) << page;
    EXPECT_TRUE(reply.ended);
}

// ---------------------------------------------------------------- logo

TEST(LogoImage, TheReplyCarriesTheBytesOfTheLogoBesideTheServer) {
    ServerLauncher server;
    configure(server, {});
    // The logo is read before the start, from the path the server serves it from. The "GIF8"
    // prefix makes sure the comparison below is against real image bytes.
    std::string logo = readBinary(server.path("zarvlogo.gif"));
    ASSERT_GT(logo.size(), 6u) << "the logo shipped beside zarvsvr";
    EXPECT_EQ(logo.substr(0, 4), "GIF8");
    START_OR_FAIL(server);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> url;
    };
    const Case cases[] = {
        {"LOGO without a script", {{"LOGO", "1"}}},
        {"logo beside the empty script name", {{"template", "/.kls"}, {"logo", "1"}}},
    };
    for (const Case& c : cases) {
        FeRequest request = simpleRequest();
        request.url = c.url;
        FeReply reply = fetch(request);
        // EXPECT_TRUE over == keeps the binary bytes out of the failure message, which shows only
        // the reply size.
        EXPECT_TRUE(reply.page() == kLogoStart + logo)
            << c.what << ": " << reply.page().size() << " bytes";
        EXPECT_TRUE(reply.ended) << c.what;
    }
}

TEST(LogoImage, MissingFileIsLoggedAndSendsNoImageBytes) {
    ServerLauncher server;
    configure(server, {});
    // The logo is removed before the start, so the server never has a copy to send.
    unlink(server.path("zarvlogo.gif").c_str());
    START_OR_FAIL(server);
    FeRequest request = simpleRequest();
    request.url = {{"LOGO", "1"}};
    FeReply reply = fetch(request);
    EXPECT_EQ(reply.page(), kLogoStart);
    EXPECT_TRUE(reply.ended);
    EXPECT_TRUE(contains(server.log(), "Error: Can not find zarvel logo file: zarvlogo.gif"))
        << server.log();
}

// ---------------------------------------------------------------- footer

TEST(DebugFooter, BlocksFollowThePageForTheClientsEchoIpSelects) {
    // Each case starts its own server, because the echo settings differ from case to case.
    struct Case {
        const char* what;
        Settings settings;
        const char* remoteAddr;
        std::string footer;  // "<N>": a number
    };
    const std::string time = "<HR><BR><B>Execution Time:</B><BR> <N> milliseconds<BR>\n";
    const std::string queries = "<HR><BR><B>Query SQL Statements:</B><BR>\n";
    // The fixture page runs no queries, so the SQL time is always the literal 0 and needs no
    // "<N>".
    const std::string sqlTime = "<HR><BR><B>SQL Execution Time:</B><BR> 0 milliseconds<BR>\n";
    const Case cases[] = {
        {"nothing switched on", {}, "10.1.2.3", ""},
        {"execution time", {{"Log", "EchoTime", "1"}}, "10.1.2.3", time},
        {"queries on a page without any", {{"Log", "EchoSQL", "1"}}, "10.1.2.3", queries},
        {"query time on a page without queries",
         {{"Log", "EchoTimeSQL", "1"}},
         "10.1.2.3",
         sqlTime},
        {"a client EchoIP selects",
         {{"Log", "EchoTime", "1"}, {"Log", "EchoSQL", "1"}, {"Log", "EchoIP", "192.168.|10.1."}},
         "10.1.2.3",
         time + queries},
        {"a client outside EchoIP",
         {{"Log", "EchoTime", "1"}, {"Log", "EchoSQL", "1"}, {"Log", "EchoIP", "192.168.|10.1."}},
         "10.2.1.1",
         ""},
    };
    for (const Case& c : cases) {
        ServerLauncher server;
        configure(server, c.settings);
        START_OR_FAIL(server);
        FeReply reply = fetch(pageRequest("/plain.kls", c.remoteAddr));
        std::string expected = std::string(kHtmlStart) + kPlainPage + c.footer;
        EXPECT_TRUE(matchesWithNumbers(reply.page(), expected))
            << c.what << "\nexpected: " << expected << "\ngot: " << reply.page();
        EXPECT_TRUE(reply.ended) << c.what;
    }
}

TEST(DebugFooter, SharedVariablesAreListedEscaped) {
    ServerLauncher server;
    configure(server, {{"Log", "EchoShared", "1"}});
    START_OR_FAIL(server);
    // The characters <, > and & in the stored value come back as entities.
    const std::string listing =
        std::string(kSharedHeading) + "zz_life_note=&lt;b&gt;one &amp; two&lt;/b&gt;<BR>\n";
    // The page that sets the variable lists it, and so does the next page.
    const struct {
        const char* script;
        const char* body;
    } cases[] = {
        {"/setshared.kls", "shared note set\n"},
        {"/plain.kls", kPlainPage},
    };
    // Both pages go to the same running server, so the variable set by the first page is still
    // there for the second.
    for (const auto& c : cases) {
        FeReply reply = fetch(pageRequest(c.script));
        EXPECT_EQ(reply.page(), std::string(kHtmlStart) + c.body + listing) << c.script;
        EXPECT_TRUE(reply.ended) << c.script;
    }
}

// ---------------------------------------------------------------- shared variables across a stop

TEST(SharedAcrossStop, SetByAPageAndListedAfterTheNextStartAsTheSettingSays) {
    struct Case {
        const char* what;
        const char* loadSetting;  // null: the default
        bool comesBack;
    };
    const Case cases[] = {
        {"loaded by default", nullptr, true},
        {"not loaded", "0", false},
    };
    for (const Case& c : cases) {
        std::string saved;
        {
            ServerLauncher first;
            configure(first, {});
            first.setPassword("pw");
            START_OR_FAIL(first);
            FeRequest request = pageRequest("/keepshared.kls");
            request.password = "pw";
            FeReply reply = fetch(request);
            EXPECT_EQ(reply.page(), std::string(kHtmlStart) + "kept for the next start\n")
                << c.what;
            // The value -2 is a sentinel that shows whether stopOrderly wrote a status at all. An
            // orderly stop is expected to report 1.
            int status = -2;
            ASSERT_TRUE(first.stopOrderly(&status)) << c.what;
            EXPECT_EQ(status, 1) << c.what;
            saved = first.readFile("shared.data");
        }
        // An empty file would mean nothing was saved, and the second half of the case would prove
        // nothing.
        ASSERT_FALSE(saved.empty()) << c.what;

        ServerLauncher next;
        configure(next, {{"Log", "EchoShared", "1"}});
        next.setPassword("pw");
        if (c.loadSetting)
            next.setConfig("Admin", "LoadSavedSharedVar", c.loadSetting);
        // The saved data is written into the next server's folder before it starts, where
        // LoadSavedSharedVar decides whether it is loaded.
        std::ofstream(next.path("shared.data"), std::ios::binary) << saved;
        START_OR_FAIL(next);
        FeRequest request = pageRequest("/plain.kls");
        request.password = "pw";
        FeReply reply = fetch(request);
        // With EchoShared on, the heading is shown even when no variable is listed, as in the "not
        // loaded" case.
        std::string listing = kSharedHeading;
        if (c.comesBack)
            listing += "zz_life_kept=across the stop<BR>\n";
        EXPECT_EQ(reply.page(), std::string(kHtmlStart) + kPlainPage + listing) << c.what;
        EXPECT_TRUE(reply.ended) << c.what;
    }
}

}  // namespace

}  // namespace life_pages_e2e_test
