// The head of the reply as scripts shape it, through a real zarvsvr (TZ=UTC):
// redirects with session parameters, cookies and their expiry dates, status
// and extra headers, content types, authentication, server-push parts, the
// capture of output into files and variables, session parameters, the page's
// own error template and kelcheck.
//
// The fixture site is tests/page/sites/headers, mapped to "/".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace headers_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::scriptRequest;
using zarvtest::ServerLauncher;

// This is the fixture directory that mapSiteRoot serves as the site root.
const std::string kSite = zarvtest::sourceDir() + "/tests/page/sites/headers";

void configureSite(ServerLauncher& server) {
    zarvtest::mapSiteRoot(server, kSite);
    // With the server in UTC, the cookie dates it writes can be compared with the dates cookieDay
    // builds from gmtime.
    server.setEnv("TZ", "UTC");
    // "/ro" may be read but not written.
    mkdir(server.path("ro").c_str(), 0755);
    // Logical path 2 maps /ro to the server's own "ro" directory, with reading on and writing off;
    // capture_readonly.kls expects its write there to fail.
    server.setConfig("File IO", "FileIOLogicalPath2", "/ro");
    server.setConfig("File IO", "FileIOPhysicalPath2", server.path("ro"));
    server.setConfig("File IO", "FileRead2", "1");
    server.setConfig("File IO", "FileWrite2", "0");
}

// This is passed as the template argument of SiteServerTest; its static configure prepares the
// launched server.
struct HeadersSite {
    static void configure(ServerLauncher& server) { configureSite(server); }
};

struct PushPasswordSite {
    static void configure(ServerLauncher& server) {
        configureSite(server);
        // The same site, plus a push password; the push test sends this value, or a wrong one, as
        // the URL parameter p.
        server.setConfig("Admin", "ServerPushPassword", "push-key");
    }
};

class HeaderPages : public zarvtest::SiteServerTest<HeadersSite> {
protected:
    // Builds the request for the script and adds a single URL parameter, such as a session id or a
    // value holding CR LF.
    static FeReply fetchWith(const std::string& script, const std::string& name,
                             const std::string& value) {
        FeRequest request = scriptRequest(script);
        request.url.push_back({name, value});
        return fetch(request);
    }
};

class PushPasswordPages : public zarvtest::SiteServerTest<PushPasswordSite> {};

int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    // The search restarts one character after each match, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The cookie date of now shifted by whole days, up to the year (the seconds
// may have moved on between the page and the test).
std::string cookieDay(int days, int years = 0) {
    // days is cast to time_t before the multiplication, so large day counts are multiplied in the
    // wider type.
    time_t when = time(nullptr) + static_cast<time_t>(days) * 86400;
    struct tm utc = {};
    gmtime_r(&when, &utc);
    // Changing tm_year can produce a date that does not exist. timegm normalises it, and gmtime_r
    // reads the fields back: 29 Feb shifted back one year becomes 1 Mar.
    utc.tm_year += years;
    when = timegm(&utc);
    gmtime_r(&when, &utc);
    char text[64];
    // Only the day, month and year are written, for example "05 Jan 2004", which the tests then
    // look for after ", ".
    strftime(text, sizeof text, "%d %b %Y", &utc);
    return text;
}

// Reads the whole file unchanged. A missing file gives an empty string, which the equality check
// then reports.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Four dashes and 63 zeros. The push tests expect this exact string after "boundary=" and between
// parts, with "--" added after the last one.
const std::string kBoundary = "----" + std::string(63, '0');

// ------------------------------------------------------------------ redirects

TEST_F(HeaderPages, FirstRedirectWinsAndSessionParametersTravelWithIt) {
    std::string page = fetch("/two_locations.kls").page();
    EXPECT_TRUE(contains(page, "Location:/a\r\n")) << page;
    EXPECT_FALSE(contains(page, "/b")) << page;

    page = fetch("/location_params.kls").page();
    EXPECT_TRUE(contains(page, "Location:mypage.kls?x=1&y=a%20b\r\n")) << page;

    // The session id arrives as a URL parameter, and the redirect carries it on as a query string.
    page = fetchWith("/location_plain.kls", "ZVSESSIONID", "s1").page();
    EXPECT_TRUE(contains(page, "Location:/p.kls?ZVSESSIONID=s1\r\n")) << page;
}

// ------------------------------------------------------------------ cookies

TEST_F(HeaderPages, CookieLineIsEncodedAndTheRequestCookieFollows) {
    std::string page = fetch("/cookie.kls").page();
    EXPECT_TRUE(contains(page, "Set-Cookie:user=a%20b;path=/\r\n")) << page;
    EXPECT_TRUE(contains(page, "read [a b]")) << page;

    page = fetch("/cookie_domain.kls").page();
    EXPECT_TRUE(contains(page, "Set-Cookie:c0=v;path=/;domain=d;\r\n")) << page;
    EXPECT_TRUE(contains(page, "Set-Cookie:c1=v;path=/;domain=d;secure\r\n")) << page;
}

TEST_F(HeaderPages, ExpiryDatesAndTheExpiredCookieLeavesTheRequest) {
    FeRequest request = scriptRequest("/cookie_now.kls");
    // The request brings the cookie user=old. The page prints it before the expiring cookie tag
    // but not after it, and the date written is one year back.
    request.cookies.push_back({"user", "old"});
    std::string page = fetch(request).page();
    EXPECT_TRUE(contains(page, "before [old]")) << page;
    EXPECT_FALSE(contains(page, "after [old]")) << page;
    EXPECT_FALSE(contains(page, "Error Code")) << page;
    EXPECT_TRUE(contains(page, ", " + cookieDay(0, -1) + " ")) << page;  // a year back

    page = fetch("/cookie_never.kls").page();
    EXPECT_TRUE(contains(page, "Set-Cookie:n=x;expires=")) << page;
    // An expiry of "Never" is written in the year 2035.
    EXPECT_TRUE(contains(page, " 2035 ")) << page;

    page = fetch("/cookie_days.kls").page();
    // cookieDay(30) is also added to the failure message, so a mismatch shows the date that was
    // expected.
    EXPECT_TRUE(contains(page, ", " + cookieDay(30) + " ")) << page << cookieDay(30);
    EXPECT_TRUE(contains(page, " GMT;path=/\r\n")) << page;

    page = fetch("/cookie_soon.kls").page();
    EXPECT_FALSE(contains(page, "Set-Cookie")) << page;
    EXPECT_FALSE(contains(page, "after")) << page;
}

// ------------------------------------------------------------------ headers

TEST_F(HeaderPages, StatusContentTypeAndAuthentication) {
    std::string page = fetch("/status.kls").page();
    EXPECT_TRUE(contains(page, "Status: 404 Not Found\r\n")) << page;

    // The script writes its own header block: the type joins the extra
    // lines at once and no default type is written.
    page = fetch("/custom_header.kls").page();
    // rfind with a start position of 0 only tests whether the page starts with "1".
    EXPECT_EQ(page.rfind("1", 0), 0u) << page;
    EXPECT_TRUE(contains(page, "X-A: 1\r\nContent-Type: text/plain\r\n")) << page;
    EXPECT_FALSE(contains(page, "text/html")) << page;

    page = fetch("/content_cleared.kls").page();
    EXPECT_TRUE(contains(page, "Content-Type: text/html\r\n")) << page;
    EXPECT_FALSE(contains(page, "text/plain")) << page;

    page = fetch("/authenticate.kls").page();
    EXPECT_TRUE(contains(page, "Status: 401 Unauthorized to access the document\r\n")) << page;
    EXPECT_TRUE(contains(page, "WWW-Authenticate: Basic realm=\"Zarvel Reply\"\r\n")) << page;
    EXPECT_TRUE(contains(page, "<H1>You clicked cancel</H1>")) << page;
}

// Request data holding CR LF cannot start a header line of its own.
TEST_F(HeaderPages, LineBreaksInHeaderValuesCannotAddHeaders) {
    const char* scripts[] = {"/evil_location.kls", "/evil_cookie.kls", "/evil_content.kls",
                             "/evil_header.kls", "/evil_push.kls"};
    for (const char* script : scripts) {
        // The value puts CR LF in front of a header line. "X-Evil:" must still appear as part of
        // the value, but never directly after a CR or LF, and each reply must still end.
        FeReply reply = fetchWith(script, "e", "\r\nX-Evil: 1");
        std::string page = reply.page();
        EXPECT_TRUE(contains(page, "X-Evil:")) << script << " shows the value\n" << page;
        EXPECT_FALSE(contains(page, "\nX-Evil")) << script << "\n" << page;
        EXPECT_FALSE(contains(page, "\rX-Evil")) << script << "\n" << page;
        EXPECT_TRUE(reply.ended) << script;
    }
}

// ------------------------------------------------------------------ server push

TEST_F(HeaderPages, PushPartsEachEndWithADumpAndExitClosesThePage) {
    FeReply reply = fetch("/push.kls");
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "Content-Type: multipart/x-mixed-replace;boundary=" + kBoundary +
                                   "\r\n\r\n" + kBoundary + "\r\n"))
        << page;
    // dumps counts the parts pushed out; this page pushes two, "one" and "two".
    EXPECT_EQ(reply.dumps, 2) << page;
    EXPECT_TRUE(contains(page, "Content-Type: text/html\r\n\r\none\r\n" + kBoundary + "\r\n"))
        << page;
    EXPECT_TRUE(contains(page, "two\r\n" + kBoundary + "--\r\n")) << page;
    // Exactly one closing boundary is written even though the script calls Exit.
    EXPECT_EQ(countOf(page, kBoundary + "--"), 1) << page;
    EXPECT_TRUE(reply.ended);

    // Without Exit the request handler closes the push page.
    reply = fetch("/push_open.kls");
    page = reply.page();
    EXPECT_EQ(reply.dumps, 2) << page;
    EXPECT_EQ(countOf(page, kBoundary + "--"), 1) << page;
    // The distance from the last closing boundary to the end equals the boundary length plus
    // "--\r\n", so nothing follows it.
    EXPECT_EQ(page.size() - page.rfind(kBoundary + "--\r\n"), kBoundary.size() + 4) << page;
}

TEST_F(PushPasswordPages, WrongPasswordIsRefusedWithoutTracingIt) {
    FeRequest request = scriptRequest("/push_password.kls");
    request.url.push_back({"p", "guessed-secret"});
    std::string page = fetch(request).page();
    // With the wrong password the page shows 10622 and none of the pushed text. The log reports
    // the refusal without the password that was sent.
    EXPECT_TRUE(contains(page, "10622")) << page;
    EXPECT_FALSE(contains(page, "pushed")) << page;
    std::string log = server_->log();
    EXPECT_TRUE(contains(log, "you provide the wrong Password to invoke Server Push")) << log;
    EXPECT_FALSE(contains(log, "guessed-secret")) << log;

    request = scriptRequest("/push_password.kls");
    request.url.push_back({"p", "push-key"});
    FeReply reply = fetch(request);
    EXPECT_TRUE(contains(reply.page(), "pushed")) << reply.page();
    // The right password lets the push run and produce one part.
    EXPECT_EQ(reply.dumps, 1);
}

// ------------------------------------------------------------------ capture

TEST_F(HeaderPages, CaptureIntoAVariableOrAFile) {
    std::string page = fetch("/capture_var.kls").page();
    EXPECT_TRUE(contains(page, "[hidden 7]")) << page;
    // "hidden" appears only once, so the captured text reaches the page only where the script
    // prints the variable.
    EXPECT_EQ(countOf(page, "hidden"), 1) << page;

    page = fetch("/capture_file.kls").page();
    EXPECT_TRUE(contains(page, "filed text")) << page;
    // The capture file is written under the server's temp directory with exactly the captured
    // text.
    EXPECT_EQ(readFile(server_->path("temp/out.html")), "filed text");

    page = fetch("/capture_readonly.kls").page();
    // The capture target lies under the read-only /ro path. The page shows error 105, and neither
    // the body nor the text after it runs.
    EXPECT_TRUE(contains(page, "Error Code = 105")) << page;
    EXPECT_FALSE(contains(page, "BODYRAN")) << page;
    EXPECT_FALSE(contains(page, "after")) << page;

    // Output switched off reaches neither the page nor the capture.
    page = fetch("/capture_nooutput.kls").page();
    EXPECT_TRUE(contains(page, "ac[ac]")) << page;
    // Only the failure message is cut down to the body; the check itself covers the whole page,
    // header included.
    EXPECT_FALSE(contains(page, "b")) << page.substr(page.find("\r\n\r\n"));
}

TEST_F(HeaderPages, NestedCapturesKeepTheOuterOne) {
    std::string page = fetch("/capture_nested.kls").page();
    // Without an echo, the inner capture's text goes only to b. In the echo variant it also
    // reaches the outer capture, between outer1 and outer2.
    EXPECT_TRUE(contains(page, "[a=outer1outer2][b=inner]")) << page;
    page = fetch("/capture_nested_echo.kls").page();
    EXPECT_TRUE(contains(page, "[a=outer1innerouter2][b=inner]")) << page;
}

TEST_F(HeaderPages, AbortInsideACaptureLeavesNoCaptureBehind) {
    FeReply reply = fetch("/capture_abort.kls");
    std::string page = reply.page();
    EXPECT_TRUE(contains(page, "shown")) << page;
    EXPECT_FALSE(contains(page, "captured")) << page;
    EXPECT_FALSE(contains(page, "never")) << page;
    EXPECT_TRUE(reply.ended);
    // A later request to /check.kls still gives [1] after the aborted capture.
    EXPECT_TRUE(contains(fetch("/check.kls").page(), "[1]"));
}

// The header countdown ends inside a capture that takes all output (two
// calls of a subroutine holding a cookie): the header block still leads the
// reply, and the capture holds the body's own output only.
TEST_F(HeaderPages, AHeaderBlockSentInsideACaptureGoesToTheReply) {
    std::string page = fetch("/capture_countdown.kls").page();
    // The page must start with "0" followed at once by the header block, and not with captured
    // text.
    EXPECT_EQ(page.rfind("0Content-Type: text/html\r\n", 0), 0u) << page;
    size_t head = page.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << page;
    // Cutting at head + 2 keeps the CR LF that ends the last header line, so the cookie line can
    // match in full.
    EXPECT_TRUE(contains(page.substr(0, head + 2), "Set-Cookie:k=v;path=/\r\n")) << page;
    // Everything after the blank line must be exactly this text.
    EXPECT_EQ(page.substr(head + 4), "before [inside]") << page;
}

// ------------------------------------------------------------------ administration

TEST_F(HeaderPages, SessionParametersErrorTemplateAndCheck) {
    std::string page = fetch("/session_params.kls").page();
    // The parameter's value is rendered URL-encoded, with the blank written as %20.
    EXPECT_TRUE(contains(page, "[x=a%20b]")) << page;
    EXPECT_FALSE(contains(page, "Error Code")) << page;

    page = fetch("/error_template.kls").page();
    EXPECT_TRUE(contains(page, "custom error page")) << page;
    EXPECT_FALSE(contains(page, "after")) << page;

    page = fetch("/check.kls").page();
    EXPECT_TRUE(contains(page, "[1]")) << page;

    // Rendering the parameters leaves the page's quiet lookups as they were.
    page = fetch("/varexist_session.kls").page();
    EXPECT_TRUE(contains(page, "[y=1]")) << page;
    EXPECT_FALSE(contains(page, "Error Code")) << page;
    EXPECT_FALSE(contains(page, "after")) << page;
}

}  // namespace

}  // namespace headers_e2e_test
