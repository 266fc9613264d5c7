// The fields of one request (query-string variables, form fields, cookies
// and uploads together) against [Admin] MaxRequestFields, on a real zarvsvr:
// a request over it gets the refusal page and a log line, one at it is
// served, and the key raises it.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/core/core_e2e_kit.h"
#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/test_waits.h"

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

}  // namespace

}  // namespace request_fields_e2e_test
