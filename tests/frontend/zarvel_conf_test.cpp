// zarvel's settings file: key lookup, the server it names, and the error
// pages the program writes when it cannot go on. None of these runs touches
// a server socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include <glob.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "frontends/cgi/zarvel.h"
#include "tests/support/zarvel_run.h"

namespace zarvel_conf_test {

namespace {

// A "zarvel.conf" of its own, removed at the end.
class ConfFile {
public:
    explicit ConfFile(const std::string& text) {
        // mkstemp replaces the XXXXXX with a unique name and opens the file; the result of the
        // write is deliberately ignored.
        char name[] = "/tmp/zarvel-conf-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        (void)!write(fd, text.data(), text.size());
        close(fd);
    }
    ~ConfFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Returns "<absent>" whenever getConfValue fails. `max` is passed on as the largest value length,
// and `out` has room for up to 511 characters.
std::string lookup(const std::string& conf, const char* key, size_t max = 255) {
    ConfFile file(conf);
    char out[512] = "<absent>";
    if (!zfe::getConfValue(file.path(), key, out, max))
        return "<absent>";
    return out;
}

TEST(ConfValue, LookupTable) {
    struct Case {
        const char* conf;
        const char* key;
        const char* expected;
    };
    // A ';' comment counts only at the start of a line, even after leading spaces and tabs. Keys
    // match without regard to case. Blanks and a trailing '\r' around the value are dropped. A
    // line without '=' gives nothing. The first match wins. The value runs from the line's first
    // '='. For key "zarvserverport", the line "x=1 ; zarvserverport=7000" yields "1 ;
    // zarvserverport=7000".
    const Case cases[] = {
        {"zarvserverport=7000\n", "zarvserverport", "7000"},
        {";zarvserverport=7000\n", "zarvserverport", "<absent>"},
        {"   \t;zarvserverport=7000\nzarvserverport=7001\n", "zarvserverport", "7001"},
        {"x=1 ; zarvserverport=7000\n", "zarvserverport", "1 ; zarvserverport=7000"},
        {"ZarvServerIP = \t10.0.0.1  \r\n", "zarvserverip", "10.0.0.1"},
        {"zarvserverip\n", "zarvserverip", "<absent>"},
        {"unixsocket=1\nunixsocket=0\n", "unixsocket", "1"},
        {"a=b=c\n", "a", "b=c"},
        {"k=last line without its end", "k", "last line without its end"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, lookup(c.conf, c.key)) << c.conf;
    // A line is searched in pieces of 1023 characters: a key after a long
    // run is found in the next piece, one cut in two is not.
    EXPECT_EQ("v", lookup(std::string(1025, '#') + "key=v\n", "key"));
    // With 1021 '#' characters, the first piece ends with "ke", so the key is split across two
    // pieces and is never matched.
    EXPECT_EQ("<absent>", lookup(std::string(1021, '#') + "key=v\n", "key"));
    // A `max` of 3 cuts "abcdef" to "abc".
    EXPECT_EQ("abc", lookup("k=abcdef\n", "k", 3));
    char out[8];
    // A settings file that cannot be opened gives 0.
    EXPECT_EQ(0, zfe::getConfValue("/nonexistent/zarvel.conf", "k", out, 7));
}

TEST(ConfValue, ServerChoiceFromTheFile) {
    struct Case {
        const char* conf;
        int useUnix;
        const char* host;
        int port;
    };
    // A commented-out port leaves the default 6018. The "x=1 ; zarvserverport=7000" line matches
    // the port key and parses as 1, as in the lookup table. unixsocket=1 ignores zarvserverip and
    // gives the fixed socket path with port 0. unixsocket=0 alone leaves the host empty.
    const Case cases[] = {
        {"zarvserverip=10.1.1.1\n;zarvserverport=7000\n", 0, "10.1.1.1", 6018},
        {"zarvserverip=10.1.1.1\nx=1 ; zarvserverport=7000\n", 0, "10.1.1.1", 1},
        {"zarvserverip=10.1.1.1\nzarvserverport=7000\n", 0, "10.1.1.1", 7000},
        {"unixsocket=1\nzarvserverip=10.1.1.1\n", 1, "/tmp/zarvclient.sock", 0},
        {"unixsocket=0\n", 0, "", 6018},
    };
    for (const Case& c : cases) {
        ConfFile file(c.conf);
        zfe::SZarvServer server;
        ASSERT_EQ(1, zfe::chooseCgiServer(file.path(), "", &server));
        // alwaysOne is 1 in every case.
        EXPECT_EQ(1, server.alwaysOne);
        EXPECT_EQ(c.useUnix, server.useUnixSocket) << c.conf;
        EXPECT_STREQ(c.host, static_cast<const char*>(server.host)) << c.conf;
        EXPECT_EQ(c.port, server.port) << c.conf;
    }
    zfe::SZarvServer server;
    // A missing settings file makes chooseCgiServer return 0.
    EXPECT_EQ(0, zfe::chooseCgiServer("/nonexistent/zarvel.conf", "", &server));
}

TEST(ProgramName, NonParsedHeaderModeFromTheBaseName) {
    // Only the base name counts, cut after the last '/' or '\', and its "nph-" must be lowercase;
    // a directory called nph-dir does not count.
    EXPECT_TRUE(zfe::isNphProgramName("/cgi-bin/nph-zarvel"));
    EXPECT_TRUE(zfe::isNphProgramName("nph-zarvel"));
    EXPECT_TRUE(zfe::isNphProgramName("C:\\cgi\\nph-zarvel"));
    EXPECT_FALSE(zfe::isNphProgramName("/cgi-bin/zarvel"));
    EXPECT_FALSE(zfe::isNphProgramName("NPH-zarvel"));
    EXPECT_FALSE(zfe::isNphProgramName("/nph-dir/zarvel"));
}

// The exact page written when no 01000 texts are configured; its header has no space after
// "Content-Type:", unlike the fake server's page.
const char kBuiltInPage[] =
    "Content-Type:text/html\r\n\r\n"
    "<HR><H2> Zarvel&#153 Encountered Error(s) While Processing Request </H2><TABLE "
    "BORDER><TR><TD>\n"
    "<h3>Error Message:</h3><p>\n"
    "Error Code = 01000: The request could not be passed to the Zarvel&#153 server"
    "<h3>Explanation:</h3><p>\n"
    "The server is not running or cannot be reached where zarvel.conf says, the connection "
    "broke before the server answered, or the request could not be read."
    "<h3>Troubleshooting Information:</h3><p>\n"
    "Check that zarvsvr is running and that zarvel.conf names it (unixsocket=1, or "
    "zarvserverip and zarvserverport), then send the request again."
    "\n</TD></TR></TABLE> Please inform the site administrator</a> \n"
    "that this error has occurred (be sure to include the contents of this page in your message to "
    "the administrator). <HR>\n"
    "</html>\n";

TEST(ErrorPage, WithoutTheSettingsFile) {
    zarvtest::ZarvelRun run;
    run.writeConf = false;
    run.env = {{"REQUEST_METHOD", "GET"}};
    zarvtest::ZarvelResult result = zarvtest::runZarvel(run);
    EXPECT_EQ(0, result.exitCode);
    // Without zarvel.conf, the program writes only this short notice and still exits 0.
    EXPECT_EQ("Content-Type:text/html\r\n\r\nMissing zarvel.conf file!!!\n", result.output);
}

TEST(ErrorPage, BuiltInAndConfiguredTexts) {
    // "localhost" is no dotted address: the connection fails before any
    // attempt, so these runs need no server.
    struct Case {
        const char* conf;
        std::string expected;
    };
    // The configured page is built in this order: header, 00000c, "Error Code = 01000: ", 01000c,
    // 00000e, a newline, 01000e, 00000t, 01000t, footer, and then "</html>\n", as the expected
    // string shows.
    const Case cases[] = {
        {"zarvserverip=localhost\n", kBuiltInPage},
        {"zarvserverip=localhost\n00000header=<H1>\n00000c=[c]\n01000c=no server\n00000e=[e]\n"
         "01000e=why\n00000t=[t]\n01000t=how\n00000footer=<end>\n",
         "Content-Type:text/html\r\n\r\n<H1>[c]Error Code = 01000: no "
         "server[e]\nwhy[t]how<end></html>\n"},
    };
    for (const Case& c : cases) {
        zarvtest::ZarvelRun run;
        run.conf = c.conf;
        run.env = {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1"}};
        zarvtest::ZarvelResult result = zarvtest::runZarvel(run);
        EXPECT_EQ(0, result.exitCode);
        EXPECT_EQ(c.expected, result.output) << c.conf;
    }
}

// globfree also runs when glob finds nothing, which leaves an empty set.
std::set<std::string> uploadFiles() {
    std::set<std::string> files;
    glob_t g;
    if (glob("/tmp/upload*", 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            files.insert(g.gl_pathv[i]);
    }
    globfree(&g);
    return files;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ErrorPage, AFailedIntakeWritesTheErrorPageAndLeavesNoFile) {
    std::set<std::string> before = uploadFiles();
    zarvtest::ZarvelRun run;
    run.conf = "zarvserverip=localhost\n";
    // The first part is a complete file upload. The second part's disposition has no name, which
    // makes the intake fail after the file's data was read.
    std::string body =
        "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\ndata\r\n--b\r\n"
        "Content-Disposition: form-data; nothing\r\n\r\n";
    run.env = {{"REQUEST_METHOD", "POST"},
               {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
               {"CONTENT_LENGTH", std::to_string(body.size())}};
    run.input = body;
    zarvtest::ZarvelResult result = zarvtest::runZarvel(run);
    EXPECT_EQ(kBuiltInPage, result.output);
    // Any upload file that is new since the run must not hold the first part's "data".
    for (const std::string& path : uploadFiles()) {
        if (!before.count(path)) {
            EXPECT_NE("data", contentOf(path)) << path << " was left behind";
        }
    }
}

}  // namespace

}  // namespace zarvel_conf_test
