// Built-ins on real pages: requested from a zarvsvr through the front-end
// protocol, so the dispatcher, the error page and the log are the server's.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/fe_client.h"
#include "tests/support/server_launcher.h"
#include "tests/support/site_server.h"
#include "tests/support/test_paths.h"

namespace pages_e2e_test {

namespace {

using zarvtest::contains;
using zarvtest::FeClient;
using zarvtest::FeReply;
using zarvtest::FeRequest;
using zarvtest::kHtmlPageStart;
using zarvtest::ServerLauncher;
using zarvtest::simpleRequest;

class BuiltinPages : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the server's site root at the pages under tests/builtins/site in the source tree.
        // This is set before start() is called, together with the log level below.
        zarvtest::mapSiteRoot(server_, zarvtest::sourceDir() + "/tests/builtins/site");
        // Sets LogLevel to 1 in the Log section. The encryption test later reads server_.log() and
        // searches it.
        server_.setConfig("Log", "LogLevel", "1");
        std::string why;
        // A fatal failure in SetUp stops gtest from running the test body. On failure, why holds
        // the launcher's reason and is printed.
        ASSERT_TRUE(server_.start(&why)) << why;
    }

    // Builds a script request, appends each URL pair in the given order and sends it as one
    // request. For example, fetch("/encrypt.kls", {{"t", "card 4111"}}) adds the single pair
    // t=card 4111.
    FeReply fetch(const std::string& script,
                  std::vector<std::pair<std::string, std::string>> url = {}) {
        FeRequest request = zarvtest::scriptRequest(script);
        for (auto& pair : url)
            request.url.push_back(pair);
        return zarvtest::fetchOnce(request);
    }

    ServerLauncher server_;
};

TEST_F(BuiltinPages, DateNumberAndStringBuiltinsFormatThePage) {
    FeReply reply = fetch("/formats.kls");
    // The whole page is compared, so any extra or missing output fails, not just a wrong value.
    EXPECT_EQ(reply.page(), std::string(kHtmlPageStart) +
                                "date=Monday, January 5, 2004\n"
                                "number=1,234,568\n"
                                "length=6\n");
    EXPECT_TRUE(reply.ended);
}

TEST_F(BuiltinPages, ABadDateGivesTheErrorPageAndTheNextRequestIsServed) {
    FeReply bad = fetch("/baddate.kls");
    EXPECT_TRUE(contains(bad.page(), "Error Code = 10310")) << bad.page();
    EXPECT_TRUE(bad.ended);
    // A second request on the same server after the error page shows the server still serves
    // requests.
    FeReply good = fetch("/formats.kls");
    EXPECT_TRUE(contains(good.page(), "length=6")) << good.page();
}

// Extracts the text between the first "[" and the next "]".
std::string bracketed(const std::string& page, size_t from = 0) {
    // If there is no '[', open is npos and find(']', npos) also returns npos, so one check covers
    // both cases. For "x[ab]y", open=1 and close=4, which gives substr(2, 2) = "ab".
    size_t open = page.find('[', from);
    size_t close = page.find(']', open);
    if (open == std::string::npos || close == std::string::npos)
        return "";
    return page.substr(open + 1, close - open - 1);
}

TEST_F(BuiltinPages, EncryptedTextComesBackOnALaterRequestAndNoSecretIsLogged) {
    FeReply encrypted = fetch("/encrypt.kls", {{"t", "card 4111"}});
    std::string cipher = bracketed(encrypted.page());
    // Together with the two checks below, this requires the cipher to be a non-empty run of
    // uppercase hex digits of even length.
    ASSERT_EQ(cipher.size() % 2, 0u) << encrypted.page();
    ASSERT_FALSE(cipher.empty()) << encrypted.page();
    EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cipher;

    FeReply decrypted = fetch("/decrypt.kls", {{"c", cipher}});
    EXPECT_EQ(bracketed(decrypted.page()), "card 4111") << decrypted.page();
    EXPECT_TRUE(contains(decrypted.page(), "$1$qorbl$")) << decrypted.page();

    // The log is read after both requests, so neither token string may appear anywhere in what
    // they logged.
    std::string log = server_.log();
    EXPECT_FALSE(contains(log, "Qv7pass-phrase-token"));
    EXPECT_FALSE(contains(log, "Qv7pwd-token"));
}

}  // namespace

}  // namespace pages_e2e_test
