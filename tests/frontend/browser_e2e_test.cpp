// A real browser on the demo site: headless chromium takes a screenshot of
// the front page through lighttpd, zarvel and zarvsvr, and its DOM holds the
// page's heading; then it walks the whole site as a user would (every link,
// both forms with a non-ASCII name and a file, the cookie) and meets no error
// page other than the one the demo shows on purpose.

#include <gtest/gtest.h>

#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/lighttpd_site.h"
#include "tests/support/server_launcher.h"
#include "tests/support/test_paths.h"

namespace {

using zarvtest::runCommand;

struct PngFacts {
    bool valid = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t imageDataBytes = 0;  // compressed size of every IDAT chunk
};

uint32_t bigEndian(const std::string& s, size_t pos) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(s[pos])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[pos + 3]));
}

PngFacts readPng(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string png = s.str();
    PngFacts facts;
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0)
        return facts;
    facts.width = bigEndian(png, 16);
    facts.height = bigEndian(png, 20);
    for (size_t pos = 8; pos + 8 <= png.size();) {
        uint32_t length = bigEndian(png, pos);
        if (png.compare(pos + 4, 4, "IDAT") == 0)
            facts.imageDataBytes += length;
        pos += 12 + static_cast<size_t>(length);
    }
    facts.valid = true;
    return facts;
}

std::vector<std::string> chromium(const std::string& profile,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"timeout",
                                     "300",
                                     "chromium",
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--user-data-dir=" + profile};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The text of the first <H1> or <H2> of a page ("" when there is none).
// A plain search: std::regex trips false warnings of g++ 12 in the
// sanitizer build.
std::string firstHeadingText(const std::string& page) {
    for (size_t at = page.find('<'); at != std::string::npos; at = page.find('<', at + 1)) {
        if (at + 4 > page.size() || (page[at + 1] != 'H' && page[at + 1] != 'h') ||
            (page[at + 2] != '1' && page[at + 2] != '2') || page[at + 3] != '>')
            continue;
        size_t end = page.find('<', at + 4);
        if (end == std::string::npos || end == at + 4)
            continue;
        return page.substr(at + 4, end - at - 4);
    }
    return "";
}

// Replaces every "@NAME@" of the text by its value.
std::string fillIn(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values)
        for (size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// Gives the launcher every key of demo/zarvsvr.conf.in, filled in for its
// folder, so that the test serves the demo site as scripts/demo.sh does.
bool useDemoSettings(zarvtest::ServerLauncher& server, std::string* why) {
    std::ifstream in(zarvtest::sourceDir() + "/demo/zarvsvr.conf.in");
    if (!in) {
        *why = "no demo/zarvsvr.conf.in";
        return false;
    }
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        server.setConfig(
            section, line.substr(0, equals),
            fillIn(line.substr(equals + 1), {{"@DEMO_DIR@", server.folder()},
                                             {"@SITE_DIR@", zarvtest::sourceDir() + "/demo/site"},
                                             {"@ODBC_DRIVER@", server.path("zarv_odbc.so")}}));
    }
    return true;
}

// The installed SQLite ODBC driver library, or "".
std::string sqliteOdbcDriver() {
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/odbc/libsqlite3odbc.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        path = found.gl_pathv[0];
    globfree(&found);
    return path;
}

// The guest book's database made from demo/demo.sql, and the driver
// manager's files naming it, in the server's folder (as scripts/demo.sh
// makes them in build/demo).
bool makeDemoDatabase(zarvtest::ServerLauncher& server, std::string* why) {
    const std::string odbc = server.path("odbc");
    mkdir(odbc.c_str(), 0700);
    int code;
    std::string out = runCommand(
        {"sqlite3", server.path("demo.db"), ".read " + zarvtest::sourceDir() + "/demo/demo.sql"},
        &code);
    if (code != 0) {
        *why = "sqlite3 failed: " + out;
        return false;
    }
    std::ofstream(odbc + "/odbcinst.ini") << "[SQLite3]\nDriver=" << sqliteOdbcDriver() << "\n";
    std::ofstream(odbc + "/odbc.ini")
        << "[zarveldemo]\nDriver=SQLite3\nDatabase=" << server.path("demo.db") << "\n";
    server.setEnv("ODBCSYSINI", odbc);
    server.setEnv("ODBCINI", odbc + "/odbc.ini");
    return true;
}

// zarvsvr serving the demo site's pages with the demo's settings.
bool startOnDemoSite(zarvtest::ServerLauncher& server, std::string* why) {
    for (const char* folder : {"mail", "Client", "digits"})
        mkdir(server.path(folder).c_str(), 0700);
    return useDemoSettings(server, why) && makeDemoDatabase(server, why) && server.start(why);
}

bool haveBrowserTools() {
    for (const char* program : {"lighttpd", "chromium", "curl", "sqlite3"})
        if (!zarvtest::haveProgram(program))
            return false;
    return true;
}

TEST(Browser, TheFrontPageRendersInHeadlessChromium) {
    if (!haveBrowserTools())
        GTEST_SKIP() << "lighttpd, chromium, curl and sqlite3 come with scripts/install-deps.sh";

    zarvtest::ServerLauncher server;
    std::string why;
    ASSERT_TRUE(startOnDemoSite(server, &why)) << why;
    zarvtest::LighttpdSite site;
    ASSERT_TRUE(site.start(&why)) << why;

    // The heading the server gives the front page, as curl sees it.
    int code;
    std::string page =
        runCommand({"curl", "-s", "--max-time", "60", "http://localhost:8080/"}, &code);
    const std::string heading = firstHeadingText(page);
    ASSERT_FALSE(heading.empty()) << page;

    std::string profile = site.folder() + "/profile";
    std::string shot = site.folder() + "/front.png";
    std::string blank = site.folder() + "/blank.png";
    // One browser start takes the screenshot and dumps the DOM of the same
    // load: each start costs seconds of CPU, most of this test's.
    std::string dom =
        runCommand(chromium(profile, {"--window-size=1024,768", "--screenshot=" + shot,
                                      "--dump-dom", "http://localhost:8080/"}),
                   &code);
    ASSERT_EQ(0, code);
    runCommand(
        chromium(profile, {"--window-size=1024,768", "--screenshot=" + blank, "about:blank"}),
        &code);
    ASSERT_EQ(0, code);

    PngFacts front = readPng(shot);
    PngFacts empty = readPng(blank);
    ASSERT_TRUE(front.valid);
    ASSERT_TRUE(empty.valid);
    EXPECT_EQ(1024u, front.width);
    EXPECT_EQ(768u, front.height);
    // A picture of one colour compresses to almost nothing; a page with text
    // on it takes far more than the empty page of the same size.
    EXPECT_GT(front.imageDataBytes, 2 * empty.imageDataBytes)
        << "front page " << front.imageDataBytes << " bytes, empty page " << empty.imageDataBytes;

    EXPECT_NE(std::string::npos, dom.find(heading)) << dom;
}

TEST(Browser, EveryLinkAndFormOfTheDemoWorksInHeadlessChromium) {
    if (!haveBrowserTools())
        GTEST_SKIP() << "lighttpd, chromium, curl and sqlite3 come with scripts/install-deps.sh";

    zarvtest::ServerLauncher server;
    std::string why;
    ASSERT_TRUE(startOnDemoSite(server, &why)) << why;

    // lighttpd serves the walking page as a plain file from a folder of its
    // own; every .kls request still goes to zarvel and the demo site.
    char pattern[] = "/tmp/demo-walk-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string walkDir = pattern;
    {
        std::ifstream in(zarvtest::sourceDir() + "/tests/frontend/data/demo_walk.html",
                         std::ios::binary);
        std::ofstream out(walkDir + "/demo_walk.html", std::ios::binary);
        out << in.rdbuf();
    }
    zarvtest::LighttpdSite site;
    site.setSiteDir(walkDir);
    ASSERT_TRUE(site.start(&why)) << why;

    // The page's script runs in virtual time, which waits for each request.
    int code;
    std::string dom = runCommand(
        chromium(site.folder() + "/profile", {"--virtual-time-budget=60000", "--dump-dom",
                                              "http://localhost:8080/demo_walk.html"}),
        &code);
    EXPECT_EQ(0, code);
    size_t from = dom.find("<pre id=\"result\">");
    size_t to = dom.find("</pre>", from);
    ASSERT_NE(std::string::npos, from) << dom;
    std::string steps = dom.substr(from, to - from);
    EXPECT_NE(std::string::npos, steps.find("\nDONE")) << steps;
    EXPECT_NE(std::string::npos, steps.find("LINKS 16")) << steps;
    EXPECT_EQ(std::string::npos, steps.find("FAIL")) << steps;
    // Every step must have run: a walk that stops early reports no FAIL.
    for (const char* step : {"link A guest book",
                             "link Client variables",
                             "link A session counter",
                             "link A checked form",
                             "link Includes and subroutines",
                             "link XML and a schema",
                             "link A mail",
                             "link URL variables",
                             "link A form",
                             "link An upload",
                             "link Cookies",
                             "link An error page",
                             "link A page that does not compile",
                             "link source",
                             "link Source of this page",
                             "link Back to the front page",
                             "source guestbook.kls",
                             "source error.kls",
                             "source refused",
                             "guest book insert",
                             "guest book without a name",
                             "client variables",
                             "client count",
                             "session next",
                             "session third",
                             "session new",
                             "check 3",
                             "check empty",
                             "check many",
                             "check 12",
                             "mail",
                             "form",
                             "upload",
                             "upload without a file",
                             "cookie read"})
        EXPECT_NE(std::string::npos, steps.find(std::string("OK ") + step + "\n")) << step << "\n"
                                                                                   << steps;

    // The upload page removes what the server stored for it.
    EXPECT_TRUE(std::filesystem::is_empty(server.path("temp")))
        << "a file was left in the server's /temp folder";
    std::remove((walkDir + "/demo_walk.html").c_str());
    rmdir(walkDir.c_str());
}

}  // namespace
