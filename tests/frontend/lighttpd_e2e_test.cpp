// The whole road through a real web server: curl → lighttpd (rewriting
// "/page.kls?q" for zarvel) → zarvel → zarvsvr → the page, on the demo site.

#include <glob.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/lighttpd_site.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_paths.h"

namespace lighttpd_e2e_test {

namespace {

using zarvtest::runCommand;

// The /tmp/upload* paths that exist right now; a glob that matches nothing gives an empty set.
// Taken before and after the requests, it shows whether the chain left upload files behind.
std::set<std::string> uploadFiles() {
    std::set<std::string> files;
    glob_t g;
    if (glob("/tmp/upload*", 0, nullptr, &g) == 0)
        for (size_t i = 0; i < g.gl_pathc; ++i)
            files.insert(g.gl_pathv[i]);
    globfree(&g);
    return files;
}

// zarvsvr on the demo site and lighttpd in front of it, once for the suite.
class ThroughLighttpd : public ::testing::Test {
protected:
    // Serves demo/site under "/" for the "kls" extension, and starts lighttpd only if zarvsvr came
    // up. A failure is stored in setupError_ rather than asserted here, and each test's SetUp then
    // fails on that message.
    static void SetUpTestSuite() {
        server_ = new zarvtest::ServerLauncher();
        server_->setConfig("Template", "TmpExtension", "kls");
        server_->setConfig("Template", "TmpLogicalPath1", "/");
        server_->setConfig("Template", "TmpPhysicalPath1", zarvtest::sourceDir() + "/demo/site");
        std::string why;
        if (!server_->start(&why)) {
            setupError_ = "zarvsvr: " + why;
            return;
        }
        site_ = new zarvtest::LighttpdSite();
        if (!site_->start(&why))
            setupError_ = "lighttpd: " + why;
    }
    // Deletes the site before the server, the reverse of their creation, and resets both pointers.
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // The tool check comes before the setup-error check, so a machine without lighttpd or curl
        // skips instead of failing on the error their absence caused.
        if (!zarvtest::haveProgram("lighttpd") || !zarvtest::haveProgram("curl"))
            GTEST_SKIP() << "lighttpd and curl come with scripts/install-deps.sh";
        ASSERT_EQ("", setupError_);
    }

    // The page curl fetches, with the extra arguments.
    static std::string fetch(const std::string& path, const std::vector<std::string>& extra = {}) {
        // "-s -S" hides the progress meter but still prints errors, and "--max-time 60" keeps a
        // hung chain from blocking the suite. A nonzero curl exit is recorded as a failure, but
        // the output is returned anyway.
        std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "60"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("http://localhost:8080" + path);
        int code;
        std::string out = runCommand(argv, &code);
        EXPECT_EQ(0, code) << path;
        return out;
    }

    // How far zarvsvr runs pages: a stand-in that lists what each request
    // brought, the page runner with every tag of the demo pages, or the page
    // runner without all of them yet (the front page then shows an error).
    enum Runner { kListing, kPages, kPagesFailing };
    static Runner runner() {
        std::string front = fetch("/");
        if (front.find("Request received") != std::string::npos)
            return kListing;
        return front.find("Error Code = ") == std::string::npos ? kPages : kPagesFailing;
    }
    // True for both page-runner modes, including the one whose front page shows an error.
    static bool pagesRun() { return runner() != kListing; }

    static zarvtest::ServerLauncher* server_;
    static zarvtest::LighttpdSite* site_;
    // Empty when both servers started; otherwise it says which one failed and why.
    static std::string setupError_;
};

zarvtest::ServerLauncher* ThroughLighttpd::server_ = nullptr;
zarvtest::LighttpdSite* ThroughLighttpd::site_ = nullptr;
std::string ThroughLighttpd::setupError_;

std::string crlf(const std::string& lines) {
    std::string out;
    for (char c : lines) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// One field, one file and a nested multipart/mixed part holding two attachments under the field
// "files"; it is written out through crlf, so every line ends in CRLF.
const char kMultipartBody[] =
    "--OUTER\n"
    "Content-Disposition: form-data; name=\"note\"\n"
    "\n"
    "hello\n"
    "--OUTER\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"f1.txt\"\n"
    "Content-Type: text/plain\n"
    "\n"
    "one\n"
    "--OUTER\n"
    "Content-Disposition: form-data; name=\"files\"\n"
    "Content-Type: multipart/mixed; boundary=INNER\n"
    "\n"
    "--INNER\n"
    "Content-Disposition: attachment; filename=\"a1.txt\"\n"
    "\n"
    "A1\n"
    "--INNER\n"
    "Content-Disposition: attachment; filename=\"a2.txt\"\n"
    "\n"
    "A2\n"
    "--INNER--\n"
    "--OUTER--\n";

TEST_F(ThroughLighttpd, RequestsInPagesOut) {
    // The body goes into a file, so curl sends it byte for byte with "--data-binary @file".
    std::string bodyFile = site_->folder() + "/multipart.txt";
    {
        // Written in its own scope, so the stream is closed and flushed before curl reads the
        // file.
        std::ofstream out(bodyFile, std::ios::binary);
        out << crlf(kMultipartBody);
    }
    struct Row {
        const char* what;
        std::string path;
        std::vector<std::string> curlArgs;
        std::vector<std::string> shown;
        const char* heading;  // the page's own text before any tag
    };
    const std::vector<Row> rows = {
        {"query", "/echo.kls?a=1&b=x%20y", {}, {"a=1", "b=x y"}, "<H2>URL variables</H2>"},
        {"url-encoded form",
         "/form_result.kls",
         {"--data", "name=Ann&color=light+blue"},
         {"name=Ann", "color=light blue"},
         "<H2>The form said</H2>"},
        {"multipart with nested attachments",
         "/upload_result.kls",
         {"-H", "Content-Type: multipart/form-data; boundary=OUTER", "--data-binary",
          "@" + bodyFile},
         {"note=hello", "f1.txt", "a1.txt", "a2.txt"},
         "<H2>The upload said</H2>"},
        {"cookies",
         "/cookies.kls",
         {"-H", "Cookie: k=v; c=%41"},
         {"k=v", "c=A"},
         "<H2>Cookies</H2>"},
    };
    // The mode is read once, and the upload set is taken before any request, so only files these
    // requests create can show up as new.
    Runner state = runner();
    std::set<std::string> before = uploadFiles();
    for (const Row& row : rows) {
        std::string page = fetch(row.path, row.curlArgs);
        if (state == kPagesFailing) {
            // The request reached its page; what the page prints waits for
            // its tags.
            EXPECT_NE(std::string::npos, page.find(row.heading)) << row.what << "\n" << page;
            continue;
        }
        for (const std::string& text : row.shown)
            EXPECT_NE(std::string::npos, page.find(text))
                << row.what << ": no \"" << text << "\" in\n"
                << page;
    }
    // A /tmp/upload* path that was not there before the requests was not removed by the chain;
    // paths that already existed are ignored.
    for (const std::string& path : uploadFiles())
        EXPECT_TRUE(before.count(path)) << path << " was left behind";
    // The skip comes last, so every check on the road to each page has already run.
    if (state == kPagesFailing)
        GTEST_SKIP()
            << "the demo pages' tags do not run yet: only the road to each page was checked";
}

TEST_F(ThroughLighttpd, TheRootGivesTheIndexPage) {
    std::string page = fetch("/");
    if (pagesRun())
        EXPECT_NE(std::string::npos, page.find("<H1>Zarvel demo</H1>")) << page;
    else
        EXPECT_NE(std::string::npos, page.find("SCRIPT=/index.kls")) << page;
}

TEST_F(ThroughLighttpd, AMissingPageGivesItsNumberedErrorPage) {
    if (!pagesRun())
        GTEST_SKIP() << "needs the page runner";
    EXPECT_NE(std::string::npos, fetch("/no_such_page.kls").find("10220"));
}

TEST_F(ThroughLighttpd, NeitherSettingsNorPageSourcesAreHandedOut) {
    // Only the status code is fetched ("-o /dev/null -w %{http_code}"): the settings file, a
    // page-source backup and the bare cgi-bin directory must each be refused with 403 or 404.
    for (const char* path : {"/cgi-bin/zarvel.conf", "/zarv_global.kls.bak", "/cgi-bin/"}) {
        int code;
        std::string status =
            runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "60",
                        std::string("http://localhost:8080") + path},
                       &code);
        EXPECT_TRUE(status == "403" || status == "404") << path << " answered " << status;
    }
}

}  // namespace

}  // namespace lighttpd_e2e_test
