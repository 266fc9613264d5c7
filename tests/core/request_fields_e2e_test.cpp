// The fields of one request (query-string variables, form fields, cookies
// and uploads together) against [Admin] MaxRequestFields, on a real zarvsvr:
// a request over it gets the refusal page and a log line, one at it is
// served, the key raises it; the bytes of every variable of a request
// against [Admin] MaxRequestBody, the same way; and the memory a large
// request took, or several read at once, is handed back to the system once
// they have ended.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/core_e2e_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/sanitized_allocator.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_waits.h"
#include "tests/support/zarvel_run.h"

namespace request_fields_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::ServerLauncher;
using Fields = std::vector<std::pair<std::string, std::string>>;

Fields manyFields(const char* prefix, int count) {
    Fields fields;
    fields.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        fields.emplace_back(prefix + std::to_string(i), std::to_string(i % 10));
    return fields;
}

// The count page, with `form` form fields and `cookies` cookies; the page's
// name is one query-string variable more.
FeRequest countRequest(int form, int cookies) {
    FeRequest request = zarvtest::scriptRequest("/count.kls");
    request.form = manyFields("f", form);
    request.cookies = manyFields("c", cookies);
    return request;
}

// Sends the whole request even when the server refuses it part way (the
// sends then fail), and reads what came back.
FeReply post(const FeRequest& request) {
    FeClient client;
    FeReply reply;
    if (!client.connectUnix())
        return reply;
    client.sendInBatches(true);
    client.sendRequest(request, &reply);
    client.readReply(&reply);
    return reply;
}

void startServer(ServerLauncher& server, const std::string& maxFields = "") {
    zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/core/sites/fields");
    if (!maxFields.empty())
        server.setConfig("Admin", "MaxRequestFields", maxFields);
    START_OR_FAIL(server);
}

const char kRefusalLine[] =
    "Error: Refused a request carrying more than [Admin] MaxRequestFields (10000 fields)";

TEST(RequestFields, OverTheDefaultIsRefusedWithTheRefusalPageAndAtItIsServed) {
    ServerLauncher server;
    startServer(server);
    struct Case {
        const char* what;
        int form, cookies;
        const char* page;  // what the page shows
    };
    const Case cases[] = {
        {"form fields at the limit", 9999, 0, "fields=10000"},
        {"form fields one over", 10000, 0, "Error Code = 12020"},
        {"with cookies at the limit", 5000, 4999, "fields=5001"},
        {"with cookies one over", 5000, 5000, "Error Code = 12020"},
    };
    for (const Case& c : cases) {
        FeReply reply = post(countRequest(c.form, c.cookies));
        EXPECT_TRUE(contains(reply.page(), c.page))
            << c.what << ": " << reply.page().substr(0, 300);
        EXPECT_TRUE(reply.ended) << c.what;
    }
    EXPECT_TRUE(contains(server.log(), kRefusalLine)) << server.log();
}

TEST(RequestFields, TheKeyRaisesTheLimit) {
    ServerLauncher server;
    startServer(server, "20000");
    FeReply reply = post(countRequest(10000, 0));
    EXPECT_TRUE(contains(reply.page(), "fields=10001")) << reply.page().substr(0, 300);
    EXPECT_FALSE(contains(server.log(), "MaxRequestFields")) << server.log();
}

// Query-string values, cookies and CGI values count against MaxRequestBody
// as form fields and bodies do: a request over it gets the refusal page and
// the log line naming the limit (and no other), also when one value alone
// is far over it, or when it is made of packets that carry next to nothing
// (CGI ids without values, upload chunks without data); one just under it
// is served.
TEST(RequestBytes, EveryVariableCountsAgainstMaxRequestBody) {
    ServerLauncher server;
    zarvtest::mapSiteRoot(server, zarvtest::sourceDir() + "/tests/core/sites/fields");
    server.setConfig("Admin", "MaxRequestBody", "1000000");
    START_OR_FAIL(server);
    const std::string half(600000, 'v');
    struct Case {
        const char* what;
        Fields url, cookies;
        std::vector<std::pair<int, std::string>> cgi;
        std::vector<zarvtest::UploadSpec> uploads;
        bool served;
    };
    // 1.2 MB of ids; 1 MB of chunks of nothing, sent as 5 MB.
    const std::vector<std::pair<int, std::string>> idsAlone(400000, {99, ""});
    const zarvtest::UploadSpec emptyChunks{"u", "", std::vector<std::string>(1000001)};
    const Case cases[] = {
        {"one query-string value under the limit", {{"q", half}}, {}, {}, {}, true},
        {"two query-string values over it", {{"q", half}, {"r", half}}, {}, {}, {}, false},
        {"a query-string value and a cookie over it", {{"q", half}}, {{"c", half}}, {}, {}, false},
        {"two CGI values over it", {}, {}, {{21, half}, {22, half}}, {}, false},
        {"a CGI value of an unknown id far over it",
         {},
         {},
         {{99, std::string(8 << 20, 'x')}},
         {},
         false},
        {"CGI packets of ids alone over it", {}, {}, idsAlone, {}, false},
        {"upload chunks without data over it", {}, {}, {}, {emptyChunks}, false},
    };
    for (const Case& c : cases) {
        FeRequest request = zarvtest::scriptRequest("/count.kls");
        request.url.insert(request.url.end(), c.url.begin(), c.url.end());
        request.cookies = c.cookies;
        request.cgi.insert(request.cgi.end(), c.cgi.begin(), c.cgi.end());
        request.uploads = c.uploads;
        FeReply reply = post(request);
        EXPECT_EQ(contains(reply.page(), "Error Code = 12020"), !c.served)
            << c.what << ": " << reply.page().substr(0, 300);
        EXPECT_EQ(contains(reply.page(), "fields="), c.served) << c.what;
    }
    EXPECT_TRUE(contains(server.log(),
                         "Error: Refused a request carrying more than [Admin] MaxRequestBody "
                         "(1000000 bytes)"))
        << server.log();
    // MaxPacketSize (256 MB) refused none of them.
    EXPECT_FALSE(contains(server.log(), "Packet too large")) << server.log();
}

// A line of /proc/<pid>/status, in kB ("VmRSS", "VmHWM"); -1 when absent.
long statusKb(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

constexpr bool kSanitized = zarvtest::kSanitizedAllocator;

TEST(RequestFields, ALargeRequestsMemoryIsHandedBackWhenItEnds) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' allocators keep freed memory their own way";
    ServerLauncher server;
    startServer(server, "400000");
    const pid_t pid = server.daemonPid();
    ASSERT_TRUE(contains(post(countRequest(10, 0)).page(), "fields=11"));
    const long before = statusKb(pid, "VmRSS");
    ASSERT_GT(before, 0);
    // Some 190 bytes of maps a field: about 57 MB while the request lives.
    FeReply reply = post(countRequest(300000, 0));
    ASSERT_TRUE(contains(reply.page(), "fields=300001")) << reply.page().substr(0, 300);
    ASSERT_GT(statusKb(pid, "VmHWM") - before, 40000) << "the request took less than it should";
    // The worker frees the request just after the reply's end has left.
    long after = 0;
    bool handedBack = zarvtest::eventually(
        [&] {
            after = statusKb(pid, "VmRSS");
            return after - before < 16000;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(handedBack) << "VmRSS " << before << " kB before, " << after << " kB after";
}


// A url-encoded form of `count` long fields (names and values of 1,600
// bytes), as zarvel posts it, to a page that takes a second.
zarvtest::ZarvelRun longFieldForm(int count) {
    zarvtest::ZarvelRun run;
    std::string& body = run.input;
    body.reserve(static_cast<size_t>(count) * 3210);
    for (int i = 0; i < count; ++i) {
        std::string name = "f" + std::to_string(i);
        name.resize(1600, 'n');
        body += (i == 0 ? "" : "&") + name + "=" + std::string(1600, 'v');
    }
    run.env = {{"REQUEST_METHOD", "POST"},
               {"QUERY_STRING", "Script=/hold.kls"},
               {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
               {"CONTENT_LENGTH", std::to_string(body.size())}};
    return run;
}

// Several large forms at once, each read by its own worker into its own
// heap arena: all of it goes back once they have ended, also after a
// request whose one value was large enough for glibc to stop giving
// arenas back on its own.
TEST(RequestFields, TheMemoryOfLargeFormsReadAtOnceIsHandedBackWhenTheyEnd) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' allocators keep freed memory their own way";
    ServerLauncher server;
    startServer(server);
    const pid_t pid = server.daemonPid();
    FeRequest oneLargeValue = zarvtest::scriptRequest("/count.kls");
    oneLargeValue.form = {{"v", std::string(12 << 20, 'v')}};
    ASSERT_TRUE(contains(post(oneLargeValue).page(), "fields=2"));
    const long before = statusKb(pid, "VmRSS");
    ASSERT_GT(before, 0);
    // Four forms of 16 MB.
    const zarvtest::ZarvelRun form = longFieldForm(5000);
    std::vector<std::string> pages(4);
    std::vector<std::thread> posts;
    for (size_t i = 0; i < pages.size(); ++i)
        posts.emplace_back([&, i] { pages[i] = zarvtest::runZarvel(form).output; });
    for (std::thread& post : posts)
        post.join();
    for (const std::string& page : pages)
        ASSERT_TRUE(contains(page, "fields=5001")) << page.substr(0, 300);
    ASSERT_GT(statusKb(pid, "VmHWM") - before, 32000) << "the forms took less than they should";
    long after = 0;
    bool handedBack = zarvtest::eventually(
        [&] {
            after = statusKb(pid, "VmRSS");
            return after - before < 8000;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(handedBack) << "VmRSS " << before << " kB before, " << after << " kB after";
}

}  // namespace

}  // namespace request_fields_e2e_test
