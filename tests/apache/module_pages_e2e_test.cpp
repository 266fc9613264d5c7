// The Apache module in the test host against a real zarvsvr: requests in,
// pages out, through the web server's status and header tables.

#include <glob.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/apache/apache_host_kit.h"
#include "tests/support/site_server.h"

namespace module_pages_e2e_test {

namespace {

using zarvtest::ApacheModuleHost;

// The same password goes to the server in PagesSite and to the module as zarvserverpassword in
// SetUp, so both sides are configured with one value.
const char kPassword[] = "apache-test";

// Site hook for SiteServerTest: it maps the site root to tests/apache/data, where the .kls pages
// requested below are read from, and sets the server's password.
struct PagesSite {
    static void configure(zarvtest::ServerLauncher& server) {
        zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/apache/data");
        server.setPassword(kPassword);
    }
};

// Snapshot of every path matching /tmp/upload*. When glob returns nonzero, including when nothing
// matches, the set is empty. Tests compare the set before and after a request to find upload files
// that were left behind.
std::set<std::string> uploadFiles() {
    std::set<std::string> files;
    glob_t g;
    if (glob("/tmp/upload*", 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i)
            files.insert(g.gl_pathv[i]);
    globfree(&g);
    return files;
}

// The module in the test host, set up for the site's server.
template <typename Site>
class ModuleOnSite : public zarvtest::SiteServerTest<Site> {
protected:
    // The base fixture's SetUp runs first, so the site's server is configured before the module
    // is. A module that failed to load stops the test, and host_.why() is printed as the reason.
    void SetUp() override {
        zarvtest::SiteServerTest<Site>::SetUp();
        ASSERT_TRUE(host_.loaded()) << host_.why();
        // Newline-separated key=value lines. TmpExtension=kls matches the .kls pages the tests
        // request.
        host_.configure(std::string("unixsocket=1\nTmpExtension=kls\nzarvserverpassword=") +
                        kPassword + "\n");
    }
    // Each test gets a fresh host, and only SetUp configures it.
    ApacheModuleHost host_;
};

using ApacheModulePages = ModuleOnSite<PagesSite>;

// Every row must pass the same response checks: handler OK, status 200, text/html, head sent. Each
// fragment in shown must also appear in the body, so only what a row lists is checked.
TEST_F(ApacheModulePages, RequestsReachThePageAndItComesBack) {
    // One plain field and one file whose content "one" is 3 bytes, which is where "[file=f1.txt, 3
    // bytes]" comes from.
    const std::string multipart =
        "--OUTER\r\n"
        "Content-Disposition: form-data; name=\"note\"\r\n"
        "\r\n"
        "hello\r\n"
        "--OUTER\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"f1.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "one\r\n"
        "--OUTER--\r\n";
    // Built apart from the rows so its headers can be set. "%41" in the cookie must come back
    // decoded as "[c=A]".
    aphost::Request cookies = zarvtest::hostRequest("/site/echo.kls");
    cookies.headers = {{"Cookie", "k=v; c=%41"}};
    struct Row {
        const char* what;
        aphost::Request request;
        std::vector<std::string> shown;
    };
    // The query row shows that the echoed query starts with Script=<page> ahead of the request's
    // own parameters.
    const std::vector<Row> rows = {
        {"query",
         zarvtest::hostRequest("/site/echo.kls?a=1"),
         {"[a=1]", "[query=Script=/site/echo.kls&a=1]"}},
        {"url-encoded form",
         zarvtest::postRequest("/site/echo.kls", "application/x-www-form-urlencoded",
                               "name=Ann&color=light+blue"),
         {"[name=Ann]", "[color=light blue]", "[query=Script=/site/echo.kls]"}},
        {"multipart with a field and a file",
         zarvtest::postRequest("/site/echo.kls", "multipart/form-data; boundary=OUTER", multipart),
         {"[note=hello]", "[file=f1.txt, 3 bytes]"}},
        {"cookies", cookies, {"[k=v]", "[c=A]"}},
    };
    // Files already present before the requests are not blamed on them.
    std::set<std::string> before = uploadFiles();
    for (const Row& row : rows) {
        aphost::Response response = host_.run(row.request);
        EXPECT_EQ(OK, response.handlerResult) << row.what;
        EXPECT_EQ(200, response.status) << row.what;
        EXPECT_EQ("text/html", response.contentType) << row.what;
        EXPECT_TRUE(response.headSent) << row.what;
        for (const std::string& text : row.shown)
            EXPECT_NE(std::string::npos, response.body.find(text))
                << row.what << ": no \"" << text << "\" in\n"
                << response.body;
    }
    // Any upload file present now but not in the earlier snapshot fails the test.
    for (const std::string& path : uploadFiles())
        EXPECT_TRUE(before.count(path)) << path << " was left behind";
}

// The about page comes through a special URI rather than a .kls page. It passes only if the body
// is non-empty and holds no "Error Code" text.
TEST_F(ApacheModulePages, TheServersAboutPageComesThroughTheSpecialUri) {
    aphost::Response response = host_.get("/zarvel.exe?about");
    EXPECT_EQ(OK, response.handlerResult);
    EXPECT_EQ(200, response.status);
    EXPECT_EQ(std::string::npos, response.body.find("Error Code")) << response.body;
    EXPECT_FALSE(response.body.empty());
}

// The same site behind a server that takes far smaller bodies than the
// module lets through.
struct SmallBodySite {
    // 64 * 1024 = 65536 bytes, far below the 4 MiB upload sent below.
    static constexpr int kServerLimit = 64 * 1024;
    static void configure(zarvtest::ServerLauncher& server) {
        PagesSite::configure(server);
        // The limit is set in the server's Admin section, so it is the server that refuses the
        // body, not the module.
        server.setConfig("Admin", "MaxRequestBody", std::to_string(kServerLimit));
    }
};

using ApacheModuleSmallServerLimit = ModuleOnSite<SmallBodySite>;

TEST_F(ApacheModuleSmallServerLimit, TheServersRefusalPageReachesTheBrowser) {
    // Far over the server's limit: the server stops reading long before the
    // end of the body and closes, so the module's send fails; the refusal
    // the server wrote before it closed is still the response.
    const std::string multipart =
        "--OUTER\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
        "\r\n" +
        std::string(4 * 1024 * 1024, 'u') + "\r\n--OUTER--\r\n";
    // Snapshot taken so a refused upload that leaves a temporary file behind is caught.
    std::set<std::string> before = uploadFiles();
    aphost::Response response = host_.run(
        zarvtest::postRequest("/site/echo.kls", "multipart/form-data; boundary=OUTER", multipart));
    EXPECT_EQ(OK, response.handlerResult);
    EXPECT_EQ(200, response.status);
    // The server's refusal page, with code 12020, is what the browser gets. Status 200 shows the
    // module passes it through as a page.
    EXPECT_NE(std::string::npos, response.body.find("Error Code = 12020")) << response.body;
    // No 10010 report: the failed send must not replace the server's page with one of the module's
    // own.
    EXPECT_EQ(std::string::npos, response.body.find("10010")) << response.body;
    // The page never ran, so no file echo appears.
    EXPECT_EQ(std::string::npos, response.body.find("[file=")) << response.body;
    for (const std::string& path : uploadFiles())
        EXPECT_TRUE(before.count(path)) << path << " was left behind";
}

}  // namespace

}  // namespace module_pages_e2e_test
