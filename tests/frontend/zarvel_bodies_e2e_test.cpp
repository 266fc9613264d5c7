// Request bodies through zarvel to a real zarvsvr: a body over the largest
// size either side takes is refused with a clear answer and leaves nothing in
// the server's temporary folder, one at the limit is served, and an upload
// that no page took is gone once its request has ended.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/request_limits.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/zarvel_run.h"
#include "tests/support/test_waits.h"

namespace zarvel_bodies_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::filesIn;
using zarvtest::ServerLauncher;
using zarvtest::ZarvelResult;
using zarvtest::ZarvelRun;

std::string siteDir() {
    return zarvtest::sourceDir() + "/tests/frontend/data/body_site";
}

// Waits until the folder is empty: the server removes a request's files once
// the request object is gone, which is just after the reply has left.
bool becomesEmpty(const std::string& folder) {
    return zarvtest::eventually([&] { return filesIn(folder).empty(); });
}

std::string multipartUpload(const std::string& content) {
    return "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
           content + "\r\n--b--\r\n";
}

ZarvelRun postUpload(const std::string& script, const std::string& body,
                     const std::string& confExtra = "") {
    ZarvelRun run;
    run.conf = "unixsocket=1\n" + confExtra;
    run.env = {{"REQUEST_METHOD", "POST"},
               {"QUERY_STRING", "Script=" + script},
               {"CONTENT_TYPE", "multipart/form-data; boundary=b"},
               {"CONTENT_LENGTH", std::to_string(body.size())}};
    run.input = body;
    return run;
}

class ZarvelBodies : public ::testing::Test {
protected:
    void start(int serverLimit = 0) {
        zarvtest::mapSiteRoot(server_, siteDir());
        if (serverLimit > 0)
            server_.setConfig("Admin", "MaxRequestBody", std::to_string(serverLimit));
        std::string why;
        ASSERT_TRUE(server_.start(&why)) << why;
    }
    std::string temp() const { return server_.path("temp"); }

    ServerLauncher server_;
};

TEST_F(ZarvelBodies, AnUploadIsThereForItsPageAndGoneAfterItsRequest) {
    start();
    const std::string body = multipartUpload(std::string(3000, 'u'));
    for (const char* script : {"/size.kls", "/plain.kls"}) {
        ZarvelResult result = zarvtest::runZarvel(postUpload(script, body));
        EXPECT_EQ(0, result.exitCode) << script;
        if (std::string(script) == "/size.kls")
            EXPECT_TRUE(contains(result.output, "stored=3000")) << result.output;
        else
            EXPECT_TRUE(contains(result.output, "plain page")) << result.output;
        EXPECT_TRUE(becomesEmpty(temp()))
            << script << " left " << filesIn(temp()).size() << " files";
    }
}

TEST_F(ZarvelBodies, OverTheFrontEndsLimitIsRefusedAndAtItIsServed) {
    start();
    const std::string body = multipartUpload(std::string(3000, 'u'));
    const std::string limit = "MaxRequestBody=" + std::to_string(body.size()) + "\n";
    const std::string lower = "MaxRequestBody=" + std::to_string(body.size() - 1) + "\n";

    ZarvelResult refused = zarvtest::runZarvel(postUpload("/size.kls", body, lower));
    EXPECT_EQ(0u, refused.output.rfind("Status: 413 Request Entity Too Large\r\n", 0))
        << refused.output;
    EXPECT_EQ(0, refused.inputConsumed);
    EXPECT_TRUE(filesIn(temp()).empty());

    ZarvelResult served = zarvtest::runZarvel(postUpload("/size.kls", body, limit));
    EXPECT_TRUE(contains(served.output, "stored=3000")) << served.output;
    EXPECT_TRUE(becomesEmpty(temp()));
}

// With both sides' limits left at their defaults, a body the front end
// takes at its limit is served by the server too, beside the headers and
// query string the front end sends with it: an upload and a text body.
TEST_F(ZarvelBodies, AtTheFrontEndsDefaultLimitABodyIsServed) {
    start();
    const size_t limit = static_cast<size_t>(kDefaultMaxRequestBody);
    const std::string upload = multipartUpload("");
    const size_t data = limit - upload.size();
    ZarvelResult uploaded =
        zarvtest::runZarvel(postUpload("/size.kls", multipartUpload(std::string(data, 'u'))));
    EXPECT_TRUE(contains(uploaded.output, "stored=" + std::to_string(data)))
        << uploaded.output.substr(0, 300);

    ZarvelRun run = postUpload("/plain.kls", std::string(limit, 't'));
    run.env["CONTENT_TYPE"] = "text/plain";
    run.env["HTTP_USER_AGENT"] = std::string(200, 'a');
    ZarvelResult plain = zarvtest::runZarvel(run);
    EXPECT_TRUE(contains(plain.output, "plain page")) << plain.output.substr(0, 300);
    EXPECT_TRUE(becomesEmpty(temp()));
}

TEST_F(ZarvelBodies, OverTheServersLimitIsRefusedThereAndNothingStays) {
    // The front end lets the body through (its limit is the default); the
    // server's own is lower.
    const std::string body = multipartUpload(std::string(200000, 'u'));
    start(100000);
    ZarvelResult result = zarvtest::runZarvel(postUpload("/size.kls", body));
    EXPECT_EQ(0, result.exitCode);
    EXPECT_FALSE(contains(result.output, "stored=")) << result.output;
    EXPECT_TRUE(contains(result.output, "Error Code = 12020")) << "[" << result.output << "]";
    EXPECT_TRUE(becomesEmpty(temp()));
    EXPECT_TRUE(contains(
        server_.log(),
        "Error: Refused a request carrying more than [Admin] MaxRequestBody (100000 bytes)"))
        << server_.log();

    // Just under it, the same page is served.
    ZarvelResult served =
        zarvtest::runZarvel(postUpload("/size.kls", multipartUpload(std::string(99000, 'u'))));
    EXPECT_TRUE(contains(served.output, "stored=99000")) << served.output;
    EXPECT_TRUE(becomesEmpty(temp()));
}

TEST_F(ZarvelBodies, FarOverTheServersLimitTheBrowserStillGetsTheServersPage) {
    // The server stops reading at its limit, says why and closes; with a
    // body far larger than that and the socket buffers, zarvel's send fails
    // long before the end. The refusal the server wrote before it closed is
    // what the browser must see all the same, not zarvel's own page.
    start(64 * 1024);
    ZarvelResult result = zarvtest::runZarvel(
        postUpload("/size.kls", multipartUpload(std::string(4 * 1024 * 1024, 'u'))));
    EXPECT_EQ(0, result.exitCode);
    EXPECT_TRUE(contains(result.output, "Error Code = 12020")) << "[" << result.output << "]";
    EXPECT_FALSE(contains(result.output, "Error Code = 01000"));
    EXPECT_TRUE(becomesEmpty(temp()));
}

}  // namespace

}  // namespace zarvel_bodies_e2e_test
