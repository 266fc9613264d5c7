// The about page, the logo reply and the debug footer, written in process
// through a request object that keeps what it is given.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "server/runtime/about_page.h"
#include "server/core/cgi_class.h"
#include "server/core/base/log.h"
#include "server/core/base/process_locks.h"
#include "server/core/base/script_value.h"
#include "server/core/settings/admin_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/objects/shared_scope.h"
#include "server/runtime/script_context.h"
#include "tests/support/test_paths.h"

namespace about_test {

namespace {

// The header-mode packet text every reply begins with.
const std::string kHeaderMode = "0";

// Stands in for a connected request. Every byte the writers pass to writeToClient is appended to
// kept, and each call returns 1, so a test can compare the whole reply, header mode text included,
// as one string.
class KeptRequest : public cgiClass {
public:
    int writeToClient(const char* data, int length) override {
        kept.append(data, static_cast<size_t>(length));
        return 1;
    }
    std::string kept;
};

// A root context whose request object keeps the page.
struct Page {
    // The request is made on the heap and set as the context's output, so writers that take only
    // the context reach it. Page keeps the typed pointer so the test can read kept, and Page does
    // not delete the request itself.
    Page() {
        request = new KeptRequest;
        context.output = request;
    }
    CScriptContext context;
    KeptRequest* request;
};

// Binary mode keeps NUL and line-end bytes unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AboutTest : public ::testing::Test {
protected:
    // Process locks are made before anything the tests call. EnableAboutPage is saved because two
    // tests change this global. mkdtemp rewrites the XXXXXX in the writable array, so after the
    // call pattern names the new directory.
    void SetUp() override {
        ASSERT_TRUE(createProcessLocks());
        saved = adminSettings.EnableAboutPage;
        char pattern[] = "/tmp/zarv-about-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // Restores every global a test may set: the about page switch, the footer echo flags, the
    // EchoIP filter, the log level and the log file. The next test then starts with the footer and
    // logging off. The error_code overload makes a failed removal show through the assertion
    // instead of throwing.
    void TearDown() override {
        adminSettings.EnableAboutPage = saved;
        logSettings.EchoIP.clear();
        logSettings.EchoTime = logSettings.EchoTimeSQL = logSettings.EchoSQL = 0;
        logSettings.EchoCGI = logSettings.EchoForm = logSettings.EchoClient =
            logSettings.EchoShared = 0;
        setLogLevel(0);
        setLogFilePath("");
        std::error_code removeError;
        std::filesystem::remove_all(dir, removeError);
        ASSERT_FALSE(removeError) << removeError.message();
    }
    // If SetUp stops at its first assertion, TearDown still runs and writes this value back.
    int saved = 1;
    std::string dir;
};

// The server line takes the name in parentheses out of the version text and puts it, with the
// build, after the platform. "5.0 Client-Server " keeps its trailing space, which gives the two
// spaces before Linux.
TEST_F(AboutTest, VersionLines) {
    EXPECT_EQ(
        serverVersionLine("5.0 Client-Server (zarvsvr)", "Linux", "561"),
        "\t<B>Zarvel Server Version</B>: 5.0 Client-Server  Linux (zarvsvr Build 561)\n<BR>\n");
    struct Case {
        const char* platform;
        int build;
        const char* line;
    };
    // A null platform and an empty platform both leave out the platform word and its space, giving
    // "5.0 (Build N)".
    const Case cases[] = {
        {"Linux", 30, "\t<B>Zarvel Client Version</B>: 5.0 Linux (Build 30)\n<BR>\n"},
        {nullptr, 0, "\t<B>Zarvel Client Version</B>: 5.0 (Build 0)\n<BR>\n"},
        {"", 7, "\t<B>Zarvel Client Version</B>: 5.0 (Build 7)\n<BR>\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clientVersionLine(c.platform, c.build), c.line);
}

TEST_F(AboutTest, AboutPageShowsBothVersions) {
    adminSettings.EnableAboutPage = 1;
    Page page;
    page.request->frontEndPlatform = strdup("Linux");
    page.request->frontEndVersion = 30;
    // writeAboutPage reads the front-end platform and version from the request it reaches through
    // the context.
    writeAboutPage(&page.context);
    const std::string& out = page.request->kept;
    // rfind with position 0 matches only at the start, so this checks that the header mode and the
    // content type come first.
    EXPECT_EQ(out.rfind(kHeaderMode + "Content-Type: text/html\r\n\r\n", 0), 0u);
    EXPECT_NE(
        out.find(
            "\t<B>Zarvel Server Version</B>: 5.0 Client-Server  Linux (zarvsvr Build 561)\n<BR>\n"),
        std::string::npos);
    EXPECT_NE(out.find("\t<B>Zarvel Client Version</B>: 5.0 Linux (Build 30)\n<BR>\n"),
              std::string::npos);
    EXPECT_NE(out.find("\t<B>Release Date</B>: 2003.12.15 10:00 PM\n"), std::string::npos);
    EXPECT_NE(out.find("charset=iso-8859-1"), std::string::npos);

    // A request with no platform or version set gives the client line for build 0, with no
    // platform word.
    Page plain;
    writeAboutPage(&plain.context);
    EXPECT_NE(plain.request->kept.find("5.0 (Build 0)"), std::string::npos);
}

TEST_F(AboutTest, DisabledAboutPageSaysOnlySo) {
    adminSettings.EnableAboutPage = 0;
    Page page;
    writeAboutPage(&page.context);
    const std::string& out = page.request->kept;
    EXPECT_EQ(out.rfind(kHeaderMode + "Content-Type: text/html\r\n\r\n", 0), 0u);
    EXPECT_NE(out.find("About page is not accessible"), std::string::npos);
    // Finding no "Version" anywhere shows that neither version line is written while the page is
    // turned off.
    EXPECT_EQ(out.find("Version"), std::string::npos);
}

TEST_F(AboutTest, LogoReplyCarriesTheFileBytes) {
    std::string logo = readAll(zarvtest::sourceDir() + "/data/zarvlogo.gif");
    // 2048u / 8 is 256 bytes, so the shipped logo must be longer than that and begin with the
    // GIF89a signature.
    ASSERT_GT(logo.size(), 2048u / 8) << "the shipped logo";
    EXPECT_EQ(logo.substr(0, 6), "GIF89a");
    // A file over several 2048-byte pieces, with NUL bytes.
    std::string big;
    // i % 251 repeats 0 to 250, so NUL bytes fall at i = 0, 251, 502 and so on. The 5000 bytes
    // make two full 2048-byte pieces plus 904 bytes.
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>(i % 251);
    for (const std::string* bytes : {&logo, &big}) {
        // The temporary ofstream is closed at the end of this statement, so the file is complete
        // before sendLogoImageFrom reads it from dir.
        std::ofstream(dir + "/zarvlogo.gif", std::ios::binary) << *bytes;
        Page page;
        EXPECT_EQ(sendLogoImageFrom(page.request, dir.c_str()), 1);
        EXPECT_EQ(page.request->kept, kHeaderMode + "Content-Type: image/gif\r\n\r\n" + *bytes);
        EXPECT_EQ(page.request->headersWritten, 1);
    }
    // With ownHeaders set, headerText replaces the Content-Type line and no blank line is added.
    // The file still holds big from the last loop pass.
    Page own;
    own.request->ownHeaders = 1;
    own.request->headerText = "X-Mine: 1\r\n";
    EXPECT_EQ(sendLogoImageFrom(own.request, dir.c_str()), 1);
    EXPECT_EQ(own.request->kept, kHeaderMode + "X-Mine: 1\r\n" + big);
}

TEST_F(AboutTest, MissingLogoIsLoggedAndSendsNoImage) {
    setLogFilePath(dir + "/zarvel.log");
    setLogLevel(3);
    Page page;
    // The fresh directory has no zarvlogo.gif, so the call returns 0. The image header block is
    // still written, and the miss is logged at level 3.
    EXPECT_EQ(sendLogoImageFrom(page.request, dir.c_str()), 0);
    EXPECT_EQ(page.request->kept, kHeaderMode + "Content-Type: image/gif\r\n\r\n");
    EXPECT_NE(
        readAll(dir + "/zarvel.log").find("Error: Can not find zarvel logo file: zarvlogo.gif"),
        std::string::npos);
}

TEST_F(AboutTest, FooterBlocks) {
    struct Case {
        const char* what;
        int time, sql, shared;
        const char* echoIp;
        long start, end, sendTicks;
        const char* expected;
    };
    const Case cases[] = {
        {"time", 1, 0, 0, "", 1000, 3999, 0,
         "<HR><BR><B>Execution Time:</B><BR> 2 milliseconds<BR>\n"},
        {"send time left out", 1, 0, 0, "", 0, 9000, 4000,
         "<HR><BR><B>Execution Time:</B><BR> 5 milliseconds<BR>\n"},
        {"client outside EchoIP", 1, 1, 0, "192.168.", 0, 9000, 0, ""},
        {"client inside EchoIP", 1, 0, 0, "10.9.|127.0.", 0, 1000, 0,
         "<HR><BR><B>Execution Time:</B><BR> 1 milliseconds<BR>\n"},
        {"queries without any query", 0, 1, 0, "", 0, 0, 0,
         "<HR><BR><B>Query SQL Statements:</B><BR>\n"},
        {"nothing on", 0, 0, 0, "", 0, 5000, 0, ""},
    };
    for (const Case& c : cases) {
        // Every case sets all four settings, because they are globals kept between loop passes.
        logSettings.EchoTime = c.time;
        logSettings.EchoSQL = c.sql;
        logSettings.EchoShared = c.shared;
        logSettings.EchoIP = c.echoIp;
        Page page;
        page.request->clientAddress = "127.0.0.1";
        page.request->sendTicks = c.sendTicks;
        writeDebugFooter(&page.context, c.start, c.end);
        EXPECT_EQ(page.request->kept, c.expected) << c.what;
    }
}

TEST_F(AboutTest, FooterListsSharedVariablesEscaped) {
    logSettings.EchoShared = 1;
    CScriptValue value;
    value.setString("<b>&");
    // GlobalScope is shared by the whole process, so the name is used by no other test and is
    // deleted right after the footer is written.
    ASSERT_TRUE(GlobalScope.setMember("zz_footer<test>", false, value, 0));
    Page page;
    page.request->clientAddress = "127.0.0.1";
    writeDebugFooter(&page.context, 0, 0);
    GlobalScope.deleteMember("zz_footer<test>");
    const std::string& out = page.request->kept;
    // With only EchoShared on, the footer starts directly with the shared block. Both the name and
    // the value have <, > and & turned into entities.
    EXPECT_EQ(out.rfind("<BR><B>The Shared Variables:</B><BR>", 0), 0u);
    EXPECT_NE(out.find("zz_footer&lt;test&gt;=&lt;b&gt;&amp;<BR>\n"), std::string::npos);
}

}  // namespace

}  // namespace about_test
